/*
 * Forwards to the Markdown view's own setup, so callers need not include its header.
 */
#include "tavrik_desktop/app/markdown_grammars.h"

#include "tavrik_desktop/workspace/view/markdown/languages.h"

namespace tavrik_desktop::app {

void configure_markdown() { workspace::view::markdown::configure_markdown(); }

} // namespace tavrik_desktop::app
