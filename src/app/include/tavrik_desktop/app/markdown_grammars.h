// The start-up step of the plain editor's Markdown highlighting: its
// grammars, registered once before the first window.
#pragma once

namespace tavrik_desktop::app {

// Registers the Markdown grammars of the plain editor's highlighter.
void configure_markdown();

} // namespace tavrik_desktop::app
