#include "shared_editor_text.h"

#include "tavrik_core/session.h"
#include "tavrik_desktop/workspace/workspace.h"

namespace tavrik_desktop::workspace::detail {

std::shared_ptr<const std::string> shared_editor_text(Workspace& workspace)
{
    if (!workspace.session || !workspace.session->editor())
        return std::make_shared<const std::string>();
    return workspace.session->editor()->shared_text();
}

std::shared_ptr<const std::string> shared_editor_bytes(Workspace& workspace)
{
    if (!workspace.session || !workspace.session->editor())
        return std::make_shared<const std::string>();
    return workspace.session->editor()->shared_bytes();
}

} // namespace tavrik_desktop::workspace::detail
