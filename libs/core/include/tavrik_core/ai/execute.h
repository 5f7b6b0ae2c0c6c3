// One MCP tools/call: the application tools go to the window through the
// bridge; every other tool runs on a notebook that the window names (after
// saving), or on the server's fixed notebook when no window is attached.
// Writing tools run under the notebook I/O lock (on the fixed notebook too:
// calls run side by side) and, on a window's notebook, are followed by a
// refresh request; discovery tools without a notebook run on every open
// notebook and merge their results.
#pragma once

#include "tavrik_common/json.h"
#include "tavrik_common/result.h"
#include "tavrik_core/ai/bridge.h"
#include "tavrik_core/ai/tools.h"
#include "tavrik_notebook/notebook.h"

#include <functional>
#include <memory>
#include <string_view>

namespace tavrik_core::ai {

inline constexpr std::string_view NO_CONNECTION = "No application connection";
inline constexpr std::string_view MISSING_NOTEBOOKS = "Missing open notebooks";
inline constexpr std::string_view SPECIFY_NOTEBOOK = "Specify a notebook ID from get_app_state for this operation";
inline constexpr std::string_view MISSING_ROOT = "Missing notebook root";
inline constexpr std::string_view LOCK_POISONED = "Notebook access lock was poisoned";

// What runs one tool on an open notebook (tools::call in production).
using ToolRunner = std::function<Result<Json>(const Json& params, const Notebook& notebook)>;

// Performs the tools/call with `params` ({"name", "arguments"}, any value)
// and gives the tool's result or the error whose message the client sees.
// `fixed` is the server's own notebook (may be null). Blocks the calling
// thread (a worker of the server) while the window answers, up to the bridge's wait
// per request. An exception that leaves the runner (or anything else here)
// fails the call with "Internal error: " and its message; the lock, if it
// was held, is marked poisoned by the unwinding.
Result<Json> execute(const Json& params, const std::shared_ptr<const Notebook>& fixed, bridge::AppBridge& bridge,
    const ToolRunner& run = tools::call);

} // namespace tavrik_core::ai
