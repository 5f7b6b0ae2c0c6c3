// Ending the run on SIGINT, SIGTERM and SIGHUP (Ctrl+C in the terminal, a
// session logging out) the way Quit does, so that windows save and the demo
// folder is removed instead of the process dying where it stands.
#pragma once

class QObject;

namespace tavrik_desktop::app {

// From here on the three signals are held for the UI loop; one that comes
// before the loop runs is acted on once it does. Once per process.
void hold_termination_signals();

// Acts on held signals while `application` lives: the first closes every
// window through its own close handler and quits once none is left; the
// next one ends the UI loop at once. UI thread, after the QApplication.
void end_on_termination_signals(QObject* application);

} // namespace tavrik_desktop::app
