// Internal to the notebook library: the text rewrite of the legacy migration.
#pragma once

#include <string>
#include <string_view>

namespace tavrik_notebook::detail {

// Rewrites one note's text line by line: outside fenced code, "<!-- bexand:"
// becomes "<!-- tavrik:", and on lines that hold a link, an image source or a
// metadata comment ".bexand/" becomes ".tavrik/". Fence lines and fenced
// lines are copied unchanged. Expects valid UTF-8.
std::string rewrite_legacy_note(std::string_view text);

} // namespace tavrik_notebook::detail
