// The spinner: the refresh icon turning endlessly, for work whose end is not
// known. UI thread only.
#pragma once

class QWidget;

namespace tavrik_desktop::components {

// Logical pixels, and one turn in milliseconds.
inline constexpr int SPINNER_SIZE = 16;
inline constexpr int SPINNER_TURN_MS = 800;

// A SPINNER_SIZE square (object name "spinner") drawing "icons/refresh-cw.svg"
// in the theme's muted foreground, turned by an endless animation from 0 to
// 360 degrees per SPINNER_TURN_MS; its "angle" property is the current turn.
QWidget* spinner(QWidget* parent = nullptr);

} // namespace tavrik_desktop::components
