// The queries published with the Markdown grammars, as the package ships
// them. Internal to this library.
#pragma once

namespace tavrik_desktop::workspace::view::markdown::detail {

extern const char* const BLOCK_HIGHLIGHTS;
extern const char* const BLOCK_INJECTIONS;
extern const char* const INLINE_HIGHLIGHTS;
extern const char* const INLINE_INJECTIONS;

} // namespace tavrik_desktop::workspace::view::markdown::detail
