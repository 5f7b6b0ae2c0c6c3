// Desktop notifications under the application's own identity, through the
// freedesktop notification service on the session bus: the identity of the
// process, the desktop entry that carries it, whether a notification service
// answers, and sending one notification. Keeps no state between calls.
//
// Every function may run on any thread once the QCoreApplication exists
// (the reminder scan calls them from a background thread). Failures are
// errors of kind other with the reason as the message.
#pragma once

#include "tavrik_common/result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace tavrik_desktop::notify {

using tavrik_common::Result;
using tavrik_common::VoidResult;

// The application's identity: the desktop file name of the process, the
// name of its desktop entry and the entry named in every notification.
inline constexpr std::string_view APPLICATION_ID = "app.tavrik.Tavrik";
// The name the notification service shows as the sender.
inline constexpr std::string_view APPLICATION_NAME = "Tavrik";
// Why check and send refuse when no notification service answers (the
// desktop has no switch of its own for one application's notifications).
inline constexpr std::string_view UNAVAILABLE = "Notifications are unavailable for Tavrik.";

// Makes APPLICATION_ID the process's desktop file name. Before or after the
// application object exists; UI thread.
VoidResult set_process_identity();

// Writes the desktop entry "<APPLICATION_ID>.desktop" in the applications
// folder of $XDG_DATA_HOME (else ~/.local/share), starting the running
// executable, replacing an entry of that name in one step. Errors: no data
// folder, no executable path, a path that is not UTF-8, or the file's.
// ("register" itself is a reserved word.)
VoidResult register_desktop_entry();

// The text of that entry for `executable` (exposed for its tests).
Result<std::string> desktop_entry(const std::filesystem::path& executable);

// Success when a notification service answers on the session bus;
// otherwise UNAVAILABLE.
VoidResult check();

// Shows one notification: `title` as the summary, `body` as the body
// (escaped with xml_text when the service reads markup in bodies). Nothing
// is sent when check fails; a refused send gives the service's error text.
VoidResult send(std::string_view title, std::string_view body);

// The text made safe as XML element content: control characters other than
// tab, line feed and carriage return dropped (C0, DEL, C1), then "&", "<"
// and ">" escaped; quotes are kept. Expects UTF-8.
std::string xml_text(std::string_view text);

} // namespace tavrik_desktop::notify
