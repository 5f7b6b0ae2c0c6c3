/*
 * Maps each section to the word kept in the state file and back; the reverse lookup tries the
 * forward one over its own list, so a new section belongs in both.
 */
#include "tavrik_desktop/workspace/section.h"

namespace tavrik_desktop::workspace {

std::string_view section_word(Section section)
{
    switch (section) {
    case Section::Tasks:
        return "tasks";
    case Section::Search:
        return "search";
    case Section::Calendar:
        return "calendar";
    }
    return "tasks";
}

std::optional<Section> section_from_word(std::string_view word)
{
    for (auto section : { Section::Tasks, Section::Search, Section::Calendar })
        if (section_word(section) == word)
            return section;
    return std::nullopt;
}

} // namespace tavrik_desktop::workspace
