// Ending the run on SIGINT, SIGTERM and SIGHUP (Ctrl+C in the terminal, a
// session logging out, a terminal closed) the way Quit does, so that windows
// save and the demo folder is removed instead of the process dying where it
// stands; but unlike Quit a window that cannot save does not keep the
// process alive: its unsaved text goes to the recovery drafts and the run
// ends anyway.
#pragma once

#include <chrono>

class QObject;

namespace tavrik_desktop::app {

// The longest a signal waits for the windows' own saves (a page that does
// not answer is given up by the snapshot gate after three seconds), and how
// often it looks.
inline constexpr std::chrono::milliseconds TERMINATION_GRACE { 3500 };
inline constexpr std::chrono::milliseconds TERMINATION_POLL { 50 };

// From here on the three signals are held for the UI loop; one that comes
// before the loop runs is acted on once it does. Once per process.
void hold_termination_signals();

// Acts on held signals while `application` lives. The first closes every
// window through its own close handler, which saves; the loop ends as soon
// as none is left, or once no window waits for a page any more (those left
// refused to close), or after TERMINATION_GRACE, whichever comes first. A
// loop that ends with windows left first writes their unsaved text as
// recovery drafts. A second signal ends it that way at once. UI thread,
// after the QApplication.
void end_on_termination_signals(QObject* application);

} // namespace tavrik_desktop::app
