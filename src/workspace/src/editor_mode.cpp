#include "tavrik_desktop/workspace/editor_mode.h"

#include "tavrik_desktop/workspace/workspace.h"

#include <system_error>

namespace tavrik_desktop::workspace {

tavrik_common::VoidResult save_editor_mode(const std::filesystem::path& path,
                                           const preferences::Preferences& copy, preferences::EditorMode mode)
{
    // Other windows and processes save the whole record too: start from
    // what is on disk now, so that only the mode is this window's word.
    std::error_code error;
    const bool exists = std::filesystem::exists(path, error);
    preferences::Preferences record = copy;
    if (exists) {
        if (auto current = preferences::Preferences::load(path))
            record = std::move(*current);
    }
    record.editor_mode = mode;
    return record.save(path);
}

void select_editor_mode(Workspace& workspace, preferences::EditorMode mode)
{
    workspace.pages.mode = mode;
    workspace.preferences.editor_mode = mode;
    if (workspace.preferences_path) {
        auto saved = save_editor_mode(*workspace.preferences_path, workspace.preferences, mode);
        if (!saved)
            workspace.error = saved.error().message;
    }
    workspace.notify();
}

} // namespace tavrik_desktop::workspace
