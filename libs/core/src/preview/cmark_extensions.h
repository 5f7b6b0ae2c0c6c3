// What the sources linked with cmark-gfm share (see preview.cmake): only
// they may include cmark-gfm's headers.
#pragma once

namespace tavrik_core::preview {

// Fills cmark-gfm's process-wide extension registry once; safe to call from
// any thread, as often as wanted.
void ensure_cmark_extensions();

} // namespace tavrik_core::preview
