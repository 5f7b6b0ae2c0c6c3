// The AI panel's state and its three clicks: the switch that starts and
// stops a window's server, the endpoint row and the client rows that copy
// their text. The panel widget (view/) draws it and forwards its clicks.
// UI thread only.
#pragma once

#include <QtCore/QPointer>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::ai_panel {

// The address the panel shows and copies: the server's fixed endpoint.
inline constexpr std::string_view ENDPOINT = "http://127.0.0.1:47831/mcp";
// What `copied` holds after the endpoint row was clicked.
inline constexpr std::string_view COPIED_ENDPOINT = "endpoint";
// Why a click did nothing: the panel's window has gone.
inline constexpr std::string_view WINDOW_GONE = "window not found";

struct Client {
    std::string_view id;
    std::string_view label;
    std::string_view icon;
};
// In display order; the labels are names, never translated.
inline constexpr std::array<Client, 2> CLIENTS { {
    { "codex", "Codex", "code" },
    { "claude", "Claude Code", "sparkles" },
} };

// Writes a text item to the system clipboard.
using Clipboard = std::function<void(const std::string& text)>;

struct AiPanelState {
    // Weak: the panel never keeps a closed window alive.
    QPointer<Workspace> workspace;
    // The last failure of the switch or of a setup command.
    std::optional<std::string> error;
    // What was copied last: COPIED_ENDPOINT or a client id (a view of a
    // constant text).
    std::optional<std::string_view> copied;
};

// The server runs: the workspace exists and holds one.
bool running(const AiPanelState& panel);

// The switch: stops a running server, else starts one. `unreachable`: the
// owner window could not be reached (its failure's text), so nothing runs.
// The error is set to the failure's text, or cleared on success.
void switch_server(AiPanelState& panel, const std::optional<std::string>& unreachable = std::nullopt);
// Copies ENDPOINT; the error is left as it was.
void copy_endpoint(AiPanelState& panel, const Clipboard& clipboard);
// Copies the setup script of client `id`; on failure only the error is set.
void copy_setup_command(AiPanelState& panel, std::string_view id, const Clipboard& clipboard);

} // namespace tavrik_desktop::workspace::ai_panel
