/*
 * Carries out the AI panel's clicks and leaves their outcome in the AiPanelState passed in. The
 * switch goes through the window's weak pointer to start_ai or stop_ai, while the copy clicks need
 * no window, just a clipboard to write to. Failures end up as text in `error`, which a later
 * success of the switch or of a setup copy clears.
 */
#include "tavrik_desktop/workspace/ai_panel/panel.h"

#include "tavrik_desktop/workspace/ai_panel/app_bridge.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "tavrik_core/ai/endpoint.h"
#include "tavrik_core/ai/setup.h"

namespace tavrik_desktop::workspace::ai_panel {

// The header keeps its own copy to stay light; it must be the server's address.
static_assert(ENDPOINT == tavrik_core::ai::ENDPOINT);

bool running(const AiPanelState& panel) { return ai_running(panel.workspace.data()); }

void switch_server(AiPanelState& panel, const std::optional<std::string>& unreachable)
{
    if (unreachable) {
        panel.error = *unreachable;
        return;
    }
    Workspace* workspace = panel.workspace.data();
    if (!workspace) {
        panel.error = std::string(WINDOW_GONE);
        return;
    }
    // Asked of the window at each click, so a server started or stopped elsewhere turns the switch
    // too.
    if (workspace->mcp_server) {
        stop_ai(*workspace);
        panel.error.reset();
        return;
    }
    auto started = start_ai(*workspace);
    if (started)
        panel.error.reset();
    else
        panel.error = started.error().message;
}

void copy_endpoint(AiPanelState& panel, const Clipboard& clipboard)
{
    clipboard(std::string(ENDPOINT));
    panel.copied = COPIED_ENDPOINT;
}

void copy_setup_command(AiPanelState& panel, std::string_view id, const Clipboard& clipboard)
{
    auto script = tavrik_core::ai::setup_command(id);
    if (!script) {
        // The clipboard and `copied` stay as they were, so an earlier mark remains.
        panel.error = script.error().message;
        return;
    }
    clipboard(script.value());
    // The mark points at the constant id, not at the caller's text.
    for (const Client& client : CLIENTS)
        if (client.id == id)
            panel.copied = client.id;
    panel.error.reset();
}

} // namespace tavrik_desktop::workspace::ai_panel
