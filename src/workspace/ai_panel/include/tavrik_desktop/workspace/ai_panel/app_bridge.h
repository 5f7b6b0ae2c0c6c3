// The window's end of the assistant's app bridge: starting and stopping the
// local MCP server from a window, the poll that takes the server's commands
// on the UI thread, and the answers to them. UI thread only.
#pragma once

#include "tavrik_common/json.h"
#include "tavrik_common/result.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace tavrik_core::ai::bridge {
class AppBridge;
}

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::ai_panel {

using tavrik_common::Json;

// The poll looks for commands once per interval and takes every waiting one,
// in turn between the clients, up to POLL_BATCH of them or until it has
// spent POLL_BUDGET on the UI thread; the rest wait for the next tick.
inline constexpr std::chrono::milliseconds POLL_INTERVAL { 110 };
inline constexpr std::size_t POLL_BATCH = 128;
inline constexpr std::chrono::milliseconds POLL_BUDGET { 8 };

// Refusals and failures the window answers with, word for word.
inline constexpr std::string_view DIALOG_OPEN = "Close the active Tavrik dialog before continuing.";
inline constexpr std::string_view NO_NOTEBOOK = "Open a notebook first.";
inline constexpr std::string_view OTHER_NOTEBOOK = "Only the active notebook is available.";
inline constexpr std::string_view READ_ONLY = "The active notebook is read-only.";
inline constexpr std::string_view BAD_PATH = "Provide a relative Markdown path.";
inline constexpr std::string_view UNAVAILABLE_ACTION = "This application action is unavailable.";
inline constexpr std::string_view NOT_SAVED = "Save or resolve changes in Tavrik first.";

// Starts the server through the start_mcp_server port unless this window
// runs one: enables its bridge, starts the poll, redraws. The start's error
// unchanged (nothing stored) when it fails.
tavrik_common::VoidResult start_ai(Workspace& workspace);
// Ends the poll (a command taken but not answered is lost), then stops the
// server, which fails its waiting requests and joins its thread. Never call
// it holding the notebook I/O lock.
void stop_ai(Workspace& workspace);
// Whether `workspace` exists and runs a server.
bool ai_running(const Workspace* workspace);

// Answers one command record {"id", "command": {"action", "parameters"}}
// through `bridge`, at once or after the editor snapshot gate; a record
// without a non-negative integer id gets no answer. The poll answers the
// commands of one tick the same way, but passes the gate once for all of
// them: the gate takes one request at a time.
void answer_ai(Workspace& workspace, std::shared_ptr<tavrik_core::ai::bridge::AppBridge> bridge, Json record);

// {"id": "active", "root", "name", "writable"} of the window's notebook;
// none without a session or for a document opened on its own.
std::optional<Json> active_notebook_entry(const Workspace& workspace);

} // namespace tavrik_desktop::workspace::ai_panel
