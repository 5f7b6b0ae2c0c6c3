// What a workspace window shows: the workspace's own target (the main
// window, a single-note or a single-task window), which the window code
// passes on as it is; the session moves along with it.
#pragma once

#include "tavrik_desktop/workspace/types.h"

namespace tavrik_desktop::app {

using WindowTarget = workspace::WindowTarget;

} // namespace tavrik_desktop::app
