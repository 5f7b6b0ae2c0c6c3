// What one window's features install for it. Each feature folder has a
// setup function over this record (web_editor::setup_placing,
// setup_sidebar, ...) that fills its own members; the window's composition
// root calls them in order, then builds the Workspace with the result,
// which keeps it for the window's life. A member left empty keeps its
// feature's quiet default, so a test builds a window with just the parts it
// replaces and resets nothing afterwards.
//
// UI thread only, apart from notebook_opener (see there).
#pragma once

#include "tavrik_desktop/workspace/ports.h"
#include "tavrik_notebook/notebook.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tavrik_desktop::workspace {

class Workspace;

namespace web_editor {
class PlacingPorts;
class PageMessagePorts;
class PageMessageHandler;
} // namespace web_editor

namespace view {
struct WindowOptions;
} // namespace view

// Runs `action` once the editor pages' text is in the session (see
// with_web_snapshot).
using WebSnapshotGate = void (*)(Workspace& workspace, std::function<void(Workspace&)> action);

// Hands the document navigation moved to to the window's note page.
using PageSync = void (*)(Workspace& workspace);

// Gives up the window's note page, whose render process ended.
using PageEnded = void (*)(Workspace& workspace);

// Opens a notebook folder (Notebook::open by default); called under the
// notebook I/O lock, on whichever thread reads the notebook.
using NotebookOpener
    = std::function<tavrik_notebook::Result<tavrik_notebook::Notebook>(const std::filesystem::path& folder)>;

struct WindowWiring {
    // What the workspace asks of its window and the platform.
    WorkspacePorts ports;
    // The window view's content slots, services and commands (view::setup_*);
    // the view takes them when it is built.
    std::shared_ptr<view::WindowOptions> view;

    // The snapshot gate of the editor pages; none runs gated actions at once.
    WebSnapshotGate snapshot_gate = nullptr;
    // The gate of a switch from one note to another: the switch need not
    // wait for the note page's text, which is saved as the note left's when
    // it comes; none goes through snapshot_gate.
    WebSnapshotGate switch_gate = nullptr;
    // How the sidebar, search and inspector open other notebooks.
    NotebookOpener notebook_opener;
    // The editor pages: what placing asks of the window, what the pages'
    // message handlers ask of it, the handler of the pages' messages and
    // where a canvas card's text goes.
    std::shared_ptr<const web_editor::PlacingPorts> placing;
    std::shared_ptr<const web_editor::PageMessagePorts> page_message_ports;
    std::shared_ptr<web_editor::PageMessageHandler> page_handler;
    // What navigation does last, before the window redraws: the new
    // document goes to the note page (web_editor::sync_page); none leaves
    // it to the next placing.
    PageSync sync_page = nullptr;
    // What the window does once its note page's render process ended: the
    // plain editor takes over and the action the page was asked for goes
    // on there (web_editor::setup_snapshot); none only gives the page up
    // for the plain editor.
    PageEnded note_page_ended = nullptr;
    std::function<void(Workspace& workspace, const std::string& text)> canvas_text_store;
};

} // namespace tavrik_desktop::workspace
