// The list layout as a Qt Test data column, declared once for the tests of
// this folder (they may share a unit).
#pragma once

#include "tavrik_desktop/workspace/task_board/board.h"

#include <QMetaType>

Q_DECLARE_METATYPE(tavrik_desktop::workspace::task_board::TaskListLayout)
