// The start-up step of a module that is thin here: the Markdown highlighting
// set-up.
#pragma once

namespace tavrik_desktop::app {

// Registers the Markdown grammars of the plain editor's highlighter.
void configure_markdown();

} // namespace tavrik_desktop::app
