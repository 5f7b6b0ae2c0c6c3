// STAND-INS for the theme, the Markdown highlighting set-up and the update
// gate, until those modules land. Each keeps the real one's call shape.
#pragma once

#include <functional>

class QWidget;

namespace tavrik_desktop::preferences {
struct Preferences;
}

namespace tavrik_desktop::app {

// Makes the palette of the preferences' theme and accent the application's
// palette and the window's. UI thread.
void apply_theme(const preferences::Preferences& preferences, QWidget* window);

// Registers the Markdown grammars of the plain editor's highlighter.
void configure_markdown();

// The update gate at start-up: with no updater there is nothing staged, so
// start-up goes on at once.
void launch_update_gate(std::function<void()> continuation);

} // namespace tavrik_desktop::app
