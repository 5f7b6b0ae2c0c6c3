#include "shared_editor_text.h"

#include "tavrik_core/session.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QObject>

namespace tavrik_desktop::workspace::detail {

namespace {

// The kept copies: a child of the workspace, so they go with it.
class SharedEditorTextCache final : public QObject {
public:
    explicit SharedEditorTextCache(QObject* parent) : QObject(parent)
    {
        setObjectName(QStringLiteral("shared-editor-text"));
    }

    std::shared_ptr<const std::string> text;
    std::shared_ptr<const std::string> bytes;
};

SharedEditorTextCache& shared_editor_text_cache(Workspace& workspace)
{
    auto* found = workspace.findChild<QObject*>(QStringLiteral("shared-editor-text"), Qt::FindDirectChildrenOnly);
    if (auto* cache = dynamic_cast<SharedEditorTextCache*>(found))
        return *cache;
    return *new SharedEditorTextCache(&workspace);
}

// The kept copy when it still holds `now` (a comparison of sizes first,
// and without a copy's allocation), else a new one.
const std::shared_ptr<const std::string>& kept_editor_copy(std::shared_ptr<const std::string>& kept, const std::string& now)
{
    if (!kept || *kept != now)
        kept = std::make_shared<const std::string>(now);
    return kept;
}

} // namespace

std::shared_ptr<const std::string> shared_editor_text(Workspace& workspace)
{
    auto& cache = shared_editor_text_cache(workspace);
    if (!workspace.session || !workspace.session->editor()) {
        cache.text.reset();
        return std::make_shared<const std::string>();
    }
    return kept_editor_copy(cache.text, workspace.session->editor()->text);
}

std::shared_ptr<const std::string> shared_editor_bytes(Workspace& workspace)
{
    auto& cache = shared_editor_text_cache(workspace);
    if (!workspace.session || !workspace.session->editor()) {
        cache.bytes.reset();
        return std::make_shared<const std::string>();
    }
    return kept_editor_copy(cache.bytes, workspace.session->editor()->document.bytes());
}

} // namespace tavrik_desktop::workspace::detail
