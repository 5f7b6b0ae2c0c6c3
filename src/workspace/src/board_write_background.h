// The default executor of WorkspacePorts::run_board_write.
#pragma once

#include "tavrik_desktop/workspace/ports.h"

namespace tavrik_desktop::workspace {

// As qt_background, on a pool of one thread of its own (one_thread_pool). A
// board write ends in a flush that a busy disk holds for tens of
// milliseconds or more, and the writes wait for each other: on the global
// pool, layouts picked in a row held one of its threads each, and Qt's
// painting, which splits large fills over that pool, waited on the UI
// thread for a free one.
void board_write_background(BackgroundJob job);

} // namespace tavrik_desktop::workspace
