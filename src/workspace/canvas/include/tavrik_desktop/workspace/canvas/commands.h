// The canvas toolbar's commands, the formatting commands of the card being
// edited and the insertion of a picked image. Every toolbar button reaches
// run_canvas_tool with its element id; most commands first take the card
// editor page's text and end the card's editing (after_canvas_text), so that
// what was typed lands in the board before the board changes again.
//
// UI thread only. Failures go to the window's error line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class QWidget;

namespace tavrik_desktop::preferences {
enum class ImageCompression : std::uint8_t;
}

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::canvas {

// ----- Toolbar.

// One button of the toolbar: its element id, whether its command waits for
// the card editor page's text and the end of editing, and the command.
struct CanvasTool {
    std::string_view id;
    bool ends_editing = false;
    void (*run)(Workspace& workspace, QWidget* window) = nullptr;
};

// The seventeen buttons, in the toolbar's order.
std::span<const CanvasTool> canvas_tools();

// The toolbar's click entry: the command of the button `id` (nothing for an
// unknown id). `window` owns the image picker.
void run_canvas_tool(Workspace& workspace, QWidget& window, std::string_view id);

// Ends the card's editing (forgets it, hides the page, focuses the surface,
// redraws) when a card is edited, then runs `command`.
void after_canvas_text(Workspace& workspace, const std::function<void(Workspace&)>& command);

// With one topic card selected: a child topic to its right, below the
// children it has, linked by an arrow, fitted and opened. Otherwise a free
// topic at the view's centre, opened.
void add_canvas_branch(Workspace& workspace);
// Pen on when no drawing tool is on; off otherwise (the eraser too). Ends
// the marquee and closes the arrangement panel.
void toggle_canvas_drawing(Workspace& workspace);
// Sets the arrow source to the single selected card, or clears a set one.
void toggle_canvas_connect(Workspace& workspace);
// Opens the arrangement panel (ending the marquee and drawing) or closes it.
void toggle_canvas_arrange(Workspace& workspace);
// A new task "Nowe zadanie" in a task file and its card, shown in the
// inspector. Nothing unless the canvas may change.
void add_canvas_task(Workspace& workspace);

// ----- Card text formatting.

// Sends a formatting command ("bold", "italic", "strike", "inlineCode") to
// the card editor page, opening the selected card first when none is
// edited. Before the page holds the card the command waits in
// `pending_format`; with a snapshot request pending it is dropped.
void format_canvas_text(Workspace& workspace, std::string_view command);

// ----- Images.

// What reading and storing a picked file gave: the link of the stored
// picture or the error's text, and how many bytes were read.
struct PickedImage {
    std::optional<std::string> link;
    std::string error;
    std::size_t bytes_read = 0;
};

// The background step of the image command: reads the picked file (a
// regular file only, at most web_editor::MAX_COVER_READ bytes) and stores
// it in the notebook at `root`. Blocks: never on the UI thread.
PickedImage store_picked_image(const std::filesystem::path& picked, const std::filesystem::path& root,
    preferences::ImageCompression compression);

// Asks for an image file on `window` and, once it is read and stored in
// the background, inserts an image card into the canvas that was shown at
// the click, if it is still shown and may change. Nothing on a canvas that
// may not change.
void choose_canvas_image(Workspace& workspace, QWidget& window);

// ----- Tests.

// Told of every toolbar command run_canvas_tool starts, for the view's tests.
using ToolObserver = std::function<void(std::string_view id)>;
void set_tool_observer(ToolObserver observer);

} // namespace tavrik_desktop::workspace::canvas
