// The sections a window shows when no document is open. Shared by the
// workspace core, its tabs and the desktop state file.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrik_desktop::workspace {

enum class Section : std::uint8_t { Tasks, Search, Calendar };

// "tasks", "search" or "calendar": the word state files store.
std::string_view section_word(Section section);
// The section of one of those words, exactly as written; none otherwise.
std::optional<Section> section_from_word(std::string_view word);

} // namespace tavrik_desktop::workspace
