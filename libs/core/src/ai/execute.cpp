// The tool execution frame.
#include "tavrik_core/ai/execute.h"

#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavrik_core::ai {

namespace {

using tavrik_common::Error;
using tavrik_common::ErrorKind;

// Pairs a tool that can run over several notebooks with the key of the array in its result, which
// discover merges.
struct Discovery {
    std::string_view tool;
    std::string_view key;
};

constexpr std::array DISCOVERY = {
    Discovery { "list_notes", "notes" },
    Discovery { "search_notes", "notes" },
    Discovery { "list_tree", "entries" },
    Discovery { "list_trash", "entries" },
    Discovery { "list_tasks", "tasks" },
    Discovery { "list_assets", "assets" },
};

// Returns a shared null for a missing key or a value that is no object, so callers can look up
// nested members without checks. Otherwise the reference points into `value`, which must outlive
// it.
const Json& member(const Json& value, std::string_view key)
{
    static const Json none;
    if (!value.is_object())
        return none;
    auto found = value.find(key);
    return found == value.end() ? none : *found;
}

Error internal(std::string_view what)
{
    return Error { ErrorKind::Other, "Internal error: " + std::string(what) };
}

// Opens the notebook at `root` (closed again on return) and runs the tool.
Result<Json> open_and_run(const std::string& root, const Json& params, const ToolRunner& run)
{
    auto notebook = TAVRIK_TRY(Notebook::open(root));
    return run(params, notebook);
}

// The body's outcome, or an escaping exception as a failure: a throwing tool
// must not end the server thread, and with it the application.
Result<Json> guarded(const std::function<Result<Json>()>& body)
{
    try {
        return body();
    } catch (const std::exception& error) {
        return internal(error.what());
    } catch (...) {
        return internal("unknown exception");
    }
}

struct Locked {
    Result<Json> outcome;
    // The lock was taken over poisoned: `outcome` is the refusal and the
    // body never ran.
    bool poisoned;
};

// The body under `local_io` (when there is one), guarded.
Locked locked(tavrik_common::LocalIo* local_io, const std::function<Result<Json>()>& body)
{
    bool poisoned = false;
    // The guard lives inside the try, so an exception from the tool unwinds
    // it (marking the lock) before it is caught and reported.
    Result<Json> outcome = guarded([&]() -> Result<Json> {
        std::unique_ptr<tavrik_common::LocalIo::Guard> hold;
        if (local_io) {
            // The guard stays in `hold` until this lambda ends, so it covers the whole body.
            // Without a `local_io` the body runs unlocked.
            hold = local_io->lock();
            if (hold->took_over_poisoned()) {
                poisoned = true;
                return invalid(std::string(LOCK_POISONED));
            }
        }
        return body();
    });
    return { std::move(outcome), poisoned };
}

// Runs one tool over every listed notebook and merges the arrays found under `key`. A notebook
// that fails adds an entry to "errors" and the others still count: with two notebooks, one lacking
// a root, the result holds the items of the first and one error.
Result<Json> discover(std::string_view key, const Json& notebooks, const Json& params, const ToolRunner& run)
{
    Json items = Json::array();
    Json listed = Json::array();
    Json errors = Json::array();
    bool truncated = false;
    for (const Json& entry : notebooks) {
        const Json& id = member(entry, "id");
        listed.push_back(Json::object({ { "id", id }, { "name", member(entry, "name") } }));
        const Json& root = member(entry, "root");
        // Guarded for each notebook, so an exception costs only that notebook's items and not
        // those already gathered.
        Result<Json> outcome = root.is_string()
            ? guarded([&] { return open_and_run(root.get_ref<const std::string&>(), params, run); })
            : Result<Json>(invalid(std::string(MISSING_ROOT)));
        if (!outcome) {
            errors.push_back(Json::object({ { "notebook", id }, { "error", outcome.error().message } }));
            continue;
        }
        const Json& value = *outcome;
        const Json& more = member(value, "truncated");
        // One truncated notebook marks the merged result as truncated; a later complete one does
        // not clear the flag.
        if (more.is_boolean())
            truncated = truncated || more.get<bool>();
        const Json& found = member(value, key);
        if (!found.is_array())
            continue;
        for (const Json& element : found) {
            // The notebook's id can only be attached to an object, so a bare element is wrapped
            // first: "a.md" becomes an object with "path" set to "a.md", then gets "notebook".
            Json item = element.is_object() ? element : Json::object({ { "path", element } });
            item["notebook"] = id;
            items.push_back(std::move(item));
        }
    }
    Json result = Json::object();
    result[std::string(key)] = std::move(items);
    result["notebooks"] = std::move(listed);
    result["truncated"] = truncated;
    result["errors"] = std::move(errors);
    return result;
}

// Picks where a call runs. The two app tools go straight to the bridge, even when it is not
// enabled. Otherwise a disabled bridge means the fixed notebook, and an enabled one is asked
// through "prepare_content" which notebooks the call concerns.
Result<Json> frame(const Json& params, const std::shared_ptr<const Notebook>& fixed, bridge::AppBridge& bridge,
    const ToolRunner& run)
{
    const Json& name_value = member(params, "name");
    // A name that is not a string becomes empty, which matches neither the app tools nor the
    // discovery table.
    const std::string name = name_value.is_string() ? name_value.get<std::string>() : std::string();
    const Json& arguments = member(params, "arguments");

    if (name == "app_action")
        return bridge.request(Json::object(
            { { "action", member(arguments, "action") }, { "parameters", member(arguments, "parameters") } }));
    if (name == "get_app_state")
        return bridge.request(Json::object({ { "action", "get_state" } }));

    if (!bridge.enabled()) {
        if (!fixed)
            return invalid(std::string(NO_CONNECTION));
        // Calls are served side by side: writers of the fixed notebook take
        // turns under the lock, as on a window's notebook.
        if (tools::read_only(name))
            return guarded([&] { return run(params, *fixed); });
        return locked(bridge.local_io(), [&] { return run(params, *fixed); }).outcome;
    }

    const bool read_only = tools::read_only(name);
    Json prepare = Json::object();
    prepare["action"] = "prepare_content";
    prepare["parameters"] = Json::object({ { "notebook", member(arguments, "notebook") },
        { "root", fixed ? Json(fixed->root().string()) : Json() }, { "write", !read_only } });
    // A failed request ends the call here, before a notebook is opened or the lock taken.
    const Json answer = TAVRIK_TRY(bridge.request(std::move(prepare)));

    const Json& notebooks = member(answer, "notebooks");
    if (!notebooks.is_array())
        return invalid(std::string(MISSING_NOTEBOOKS));
    auto discovery
        = std::find_if(DISCOVERY.begin(), DISCOVERY.end(), [&](const Discovery& entry) { return entry.tool == name; });
    // A missing "notebook" and an explicit null count the same here, since member gives null for
    // both. A discovery tool that does name a notebook goes on as an ordinary call below.
    if (discovery != DISCOVERY.end() && member(arguments, "notebook").is_null())
        return discover(discovery->key, notebooks, params, run);
    // From here on the tool runs in exactly one notebook; none or several is an error, not a
    // reason to pick the first.
    if (notebooks.size() != 1)
        return invalid(std::string(SPECIFY_NOTEBOOK));
    const Json& root_value = member(notebooks[0], "root");
    if (!root_value.is_string())
        return invalid(std::string(MISSING_ROOT));
    const std::string root = root_value.get<std::string>();

    if (read_only)
        return guarded([&] { return open_and_run(root, params, run); });

    auto [outcome, poisoned] = locked(bridge.local_io(), [&] { return open_and_run(root, params, run); });
    // The body never ran, so there is no change to announce.
    if (poisoned)
        return std::move(outcome);

    // Sent even when the tool failed, because a failed write may already have changed files. The
    // guard ended with locked, so this request does not wait on the app while holding the lock.
    auto refreshed = bridge.request(Json::object(
        { { "action", "content_changed" }, { "parameters", Json::object({ { "root", root } }) } }));
    if (!outcome)
        return outcome;
    // The write has already happened, so a failed refresh is added to the result as a warning and
    // does not turn success into failure.
    if (!refreshed && outcome->is_object())
        (*outcome)["app_refresh_warning"] = refreshed.error().message;
    return outcome;
}

} // namespace

// The outer guard catches what the inner ones do not cover, such as an exception from a bridge
// request or from building the JSON.
Result<Json> execute(const Json& params, const std::shared_ptr<const Notebook>& fixed, bridge::AppBridge& bridge,
    const ToolRunner& run)
{
    return guarded([&] { return frame(params, fixed, bridge, run); });
}

} // namespace tavrik_core::ai
