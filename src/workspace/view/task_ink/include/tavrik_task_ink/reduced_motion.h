// The system's preference for reduced motion, which the animated views
// follow: fading rows only fade, ticked tasks do not sweep.
//
// On Linux it is the desktop's "enable-animations" setting
// (org.gnome.desktop.interface), read through the XDG settings portal on the
// session bus. Reduced motion is asked for when that setting is false; no
// bus, no portal, no such setting, an answer that is not a boolean, or no
// answer in time all mean motion is not reduced.
#pragma once

#include <chrono>
#include <optional>

class QDBusConnection;

namespace tavrik_desktop::workspace::view::task_ink {

// Whether motion is reduced. The portal is asked on the first call only; the
// answer holds for the rest of the process. Any thread; the first call blocks
// for at most READ_TIMEOUT, so the composition root makes it early.
bool reduced_motion();

// For tests: the answer reduced_motion() gives from now on; none goes back to
// the system's.
void override_reduced_motion(std::optional<bool> reduced);

inline constexpr std::chrono::milliseconds READ_TIMEOUT{300};

// One read of the setting on `bus`: its value, or none for every failure
// listed above.
std::optional<bool> read_enable_animations(const QDBusConnection& bus,
                                           std::chrono::milliseconds timeout = READ_TIMEOUT);

} // namespace tavrik_desktop::workspace::view::task_ink
