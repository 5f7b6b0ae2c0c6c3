// The start-up steps of modules that are thin here: the Markdown highlighting
// set-up, and the update gate, a stand-in until the updater lands.
#pragma once

#include <functional>

namespace tavrik_desktop::app {

// Registers the Markdown grammars of the plain editor's highlighter.
void configure_markdown();

// The update gate at start-up: with no updater there is nothing staged, so
// start-up goes on at once.
void launch_update_gate(std::function<void()> continuation);

} // namespace tavrik_desktop::app
