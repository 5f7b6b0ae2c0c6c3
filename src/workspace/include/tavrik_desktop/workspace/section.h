// The non-document views of a notebook, in their stored order.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrik_desktop::workspace {

enum class Section : std::uint8_t { Tasks, Search, Calendar };

// "tasks", "search", "calendar": the words of workspace.json.
std::string_view word(Section section);
// Exactly one of the three words; nothing otherwise.
std::optional<Section> section_from_word(std::string_view word);

} // namespace tavrik_desktop::workspace
