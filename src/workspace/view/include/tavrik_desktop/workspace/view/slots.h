// The parts of the window other views fill: each is a factory that builds a
// widget for the window, called again only when what the slot shows changes
// (another document, section or task). A slot widget that also derives from
// FrameView is handed every new frame. UI thread only.
#pragma once

#include "tavrik_desktop/workspace/view/frame.h"

#include <functional>

class QWidget;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::view {

class WorkspaceWindow;

class FrameView {
public:
    virtual ~FrameView() = default;
    // Called once per refresh, after the frame is derived.
    virtual void apply_frame(const Frame& frame) = 0;
};

struct SlotContext {
    Workspace& workspace;
    const Frame& frame;
    WorkspaceWindow& window;
};
using SlotFactory = std::function<QWidget*(const SlotContext&)>;

struct ContentSlots {
    // Built once; the window moves it between the docked and the floating
    // place (frame.floating tells which).
    SlotFactory sidebar;
    SlotFactory header_bar;
    SlotFactory tab_strip;
    // Rebuilt per open document: the note, canvas or task-list view.
    SlotFactory document_view;
    SlotFactory task_board;
    SlotFactory search_results;
    SlotFactory calendar;
    SlotFactory setup_screen;
    // The Tasks or Calendar introduction (frame.content tells which).
    SlotFactory feature_intro;
    SlotFactory wizard;
    // The single-task window's inspector, per selected task.
    SlotFactory inspector;
};

// The window's own simple views for every slot, until their views land.
ContentSlots default_slots();

} // namespace tavrik_desktop::workspace::view
