// A short plain-text preview of a note: its visible text, as a CommonMark
// parser with tables, strikethrough and task lists reads it, with white
// space collapsed. Pure text work, callable from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrik_core::preview {

// Characters of a preview; a longer text gets "…" after them.
inline constexpr std::size_t PREVIEW_CHARACTERS = 180;

// The text of text runs, inline code and code blocks (link texts and image
// descriptions included), a blank after every line break and every
// paragraph, heading, code block, list item, table row and cell; nothing of
// HTML (metadata comments included), checkboxes or rules. Runs of white
// space become one blank, none at either end. Never fails.
std::string note_preview(std::string_view text);

} // namespace tavrik_core::preview
