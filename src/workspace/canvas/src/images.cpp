#include "tavrik_desktop/workspace/canvas/commands.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/workspace/canvas/canvas.h"
#include "tavrik_desktop/workspace/setup/path_picker.h"
#include "tavrik_desktop/workspace/web_editor/images.h"
#include "tavrik_desktop/workspace/web_editor/snapshot.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QPointer>

#include <memory>
#include <utility>

namespace tavrik_desktop::workspace::canvas {

namespace {

// The canvas shown at the click is still shown and may change.
bool still_shown(const Workspace& workspace, const CanvasKey& key)
{
    return workspace.canvas.key && workspace.canvas.key->same(key) && canvas_editable(workspace);
}

void insert_image(Workspace& workspace, const CanvasKey& key, const std::string& link)
{
    if (!still_shown(workspace, key))
        return;
    if (insert_canvas_block(workspace, NodeKind::Image, std::nullopt, link))
        workspace.error.reset();
}

// Back on the UI thread: the picture is stored (or refused); a card whose
// text was opened meanwhile is stored and closed before the image card.
void image_stored(Workspace& workspace, const CanvasKey& key, const PickedImage& picked)
{
    // A file already stored for a canvas no longer shown stays in the images
    // folder, as any unreferenced picture does.
    if (!still_shown(workspace, key))
        return;
    if (!picked.link) {
        workspace.error = picked.error;
        workspace.notify();
        return;
    }
    web_editor::with_canvas_editor_snapshot(workspace, true, [key, link = *picked.link](Workspace& w) {
        after_canvas_text(w, [&key, &link](Workspace& w) { insert_image(w, key, link); });
    });
}

} // namespace

PickedImage store_picked_image(const std::filesystem::path& picked, const std::filesystem::path& root,
    preferences::ImageCompression compression)
{
    PickedImage result;
    auto bytes = web_editor::read_image_file(picked);
    if (!bytes) {
        result.error = bytes.error().message;
        return result;
    }
    result.bytes_read = bytes->size();
    auto stored = web_editor::store_image(root, *bytes, compression);
    if (stored)
        result.link = std::move(*stored);
    else
        result.error = stored.error().message;
    return result;
}

void choose_canvas_image(Workspace& workspace, QWidget& window)
{
    if (!canvas_editable(workspace) || !workspace.canvas.key)
        return;
    const CanvasKey key = *workspace.canvas.key;
    const std::filesystem::path root = workspace.session->notebook().root();
    const preferences::ImageCompression compression = workspace.preferences.image_compression;
    setup::PathRequest request;
    request.kind = setup::PathRequest::Kind::Files;
    request.prompt = qt(locale::tr("Wybierz obraz"));
    request.start = root;
    request.filter = setup::image_filter();
    QPointer<Workspace> weak(&workspace);
    setup::path_picker().ask(window, request, [weak, key, root, compression](setup::PathAnswer answer) {
        // A dialog cancelled, failing or answering no file ends the command.
        const auto* paths = std::get_if<setup::PathAnswer::Paths>(&answer.value);
        if (!weak || !paths || paths->paths.empty())
            return;
        weak->ports().run_in_background(
            [weak, key, root, compression, picked = paths->paths.front()]() -> std::function<void()> {
                auto result = std::make_shared<const PickedImage>(store_picked_image(picked, root, compression));
                return [weak, key, result] {
                    if (weak)
                        image_stored(*weak, key, *result);
                };
            });
    });
}

} // namespace tavrik_desktop::workspace::canvas
