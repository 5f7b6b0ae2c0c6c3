// The task inspector: the details panel of the selected task, "task-inspector".
// It shows and edits the inspector's draft in the workspace (completion,
// title, deadline, custom fields, description) and sends the workspace its
// commands; it is built once per selected task and follows the workspace in
// place on every change (and every frame). UI thread only.
#pragma once

#include "tavrik_paper_dust/clock.h"

#include <QtCore/QRect>

#include <functional>
#include <optional>

class QWidget;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::view::task_inspector {

struct InspectorPorts {
    // The snapshot gates: the task page's (deadline), and the one that
    // finishes the page's editing first (delete, mode, save). Default: the
    // action at once.
    std::function<void(Workspace&, std::function<void(Workspace&)>)> gate;
    std::function<void(Workspace&, std::function<void(Workspace&)>)> gate_finishing;
    // Places the task description page at `bounds` (window coordinates), or
    // hides it without. Default: nothing.
    std::function<void(Workspace&, const std::optional<QRect>& bounds, QWidget& window)> place_task_page;
    // The removal prompt of the selected task, once the inspector has seen
    // that no modal is open and the draft may be left. Default: nothing.
    std::function<void(Workspace&, QWidget& window)> confirm_task_removal;
    // The clock of the completion ink; default the fading rows' clock.
    const paper_dust::MonotonicClock* clock = nullptr;
};

// The inspector of the workspace's selected task. `show_task_page`: the
// native description page may be shown over the panel (the window's frame
// passes it again with every frame).
QWidget* task_inspector(Workspace& workspace, bool show_task_page, InspectorPorts ports = {});

// Runs one in-place update of an inspector now (benchmarks, tests).
void refresh_inspector(QWidget* inspector);

} // namespace tavrik_desktop::workspace::view::task_inspector
