// The switch toggle: an outer frame that takes the focus and the clicks, and
// the switch inside it that paints the track and the thumb. UI thread only.
#pragma once

#include "tavrik_desktop/components/element_id.h"

class QAbstractButton;
class QWidget;

namespace tavrik_desktop::components::toggle {

// Switch track and thumb, logical pixels.
inline constexpr int TRACK_WIDTH = 36;
inline constexpr int TRACK_HEIGHT = 20;
inline constexpr int THUMB = 16;
// The frame: 4 px padding and a 1 px border around the switch.
inline constexpr int FRAME_INSET = 5;

// The frame (object name `id`): checkable, on when `checked`, hand cursor,
// 4 px padding, fully rounded, a 1 px border that is transparent except
// while focused (`primary`). Its child switch has the object name "switch"
// and shows the frame's checked state. A click flips the state and emits
// clicked(bool) and toggled(bool); the caller connects its handler.
QAbstractButton* toggle(const ElementId& id, bool checked, QWidget* parent = nullptr);

} // namespace tavrik_desktop::components::toggle
