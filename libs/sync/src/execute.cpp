/*
 * Runs one JSON request and gives its answer as compact JSON text. The entry point parses the
 * request, answers "configuration" by itself, and for other actions builds an Api from the request
 * and passes both to a dispatcher that goes by the action's name. Parameters are fetched one at a
 * time, and the first that is absent or not a string ends the request with an error naming it. No
 * state is kept here between calls: each makes its own client, and a replica is open for one run
 * only.
 */
#include "tavrik_sync/execute.h"

#include "tavrik_common/json.h"
#include "tavrik_sync/api.h"
#include "tavrik_sync/profile.h"
#include "tavrik_sync/replica.h"

#include <optional>
#include <vector>

namespace tavrik_sync {

namespace {

using api::Account;
using api::Api;
using tavrik_common::Json;

Error missing(std::string_view key) { return Error(std::string(texts::MISSING_PARAMETER) + std::string(key)); }

// The request's text member `key`; anything but a string counts as missing.
Result<std::string> text(const Json& request, std::string_view key)
{
    if (request.is_object()) {
        auto it = request.find(key);
        if (it != request.end() && it->is_string())
            return it->get<std::string>();
    }
    return missing(key);
}

// An "account" object takes precedence over "server". If it cannot be read the request fails and
// does not fall back to an anonymous client; an "account" that is null or not an object counts as
// absent.
Result<Api> client(const Json& request)
{
    auto account = request.find("account");
    if (account != request.end() && account->is_object())
        return Api::create(TAVRIK_TRY(Account::from_json(*account)));
    const std::string server = TAVRIK_TRY(text(request, "server"));
    return Api::anonymous(server);
}

template<typename T>
Json array_of(const std::vector<T>& items)
{
    // Made an array from the start, so an empty list is written as [] and not null.
    Json out = Json::array();
    for (const T& item : items)
        out.push_back(item.to_json());
    return out;
}

struct Place {
    std::string root;
    std::string state;
    std::string notebook_id;
    std::string role;
};

// The order of reading decides which parameter an error names: with both "root" and "state"
// absent, it is "root".
Result<Place> place(const Json& request)
{
    Place out;
    out.root = TAVRIK_TRY(text(request, "root"));
    out.state = TAVRIK_TRY(text(request, "state"));
    out.notebook_id = TAVRIK_TRY(text(request, "notebook_id"));
    out.role = TAVRIK_TRY(text(request, "role"));
    return out;
}

// One run on the replica; the replica and its lock file go with the scope.
Result<replica::SyncReport> synchronise(const Place& at, Api& api, tavrik_common::LocalIo* local_io)
{
    // `local_io` may be null, as it is for calls through execute().
    auto opened = TAVRIK_TRY(replica::Replica::open_with_local_io(at.root, at.state, api, at.notebook_id, at.role,
        local_io));
    return opened.sync(api);
}

// Except in "invite", a branch reads its parameters before it uses the Api, so an incomplete
// request fails without a call to the server. TAVRIK_TRY leaves this function at the first error.
Result<Json> run(const std::string& action, const Json& request, Api& api, tavrik_common::LocalIo* local_io)
{
    if (action == "health") {
        TAVRIK_TRY(api.health());
        return Json { { "status", "ok" } };
    }
    if (action == "me")
        return api.request_with_timeout<Json>("GET", "me", std::nullopt, api::DEFAULT_TIMEOUT);
    if (action == "begin_login")
        return api.begin_login();
    if (action == "poll_login") {
        const std::string id = TAVRIK_TRY(text(request, "id"));
        const std::string secret = TAVRIK_TRY(text(request, "secret"));
        const std::string device_name = TAVRIK_TRY(text(request, "device_name"));
        // A poll that succeeds without an account yet answers JSON null, which callers must tell
        // apart from an error.
        const std::optional<Account> account = TAVRIK_TRY(api.poll_login(id, secret, device_name));
        return account ? account->to_json() : Json(nullptr);
    }
    if (action == "request_code") {
        const std::string email = TAVRIK_TRY(text(request, "email"));
        return api.request_code(email);
    }
    if (action == "verify_code") {
        const std::string challenge = TAVRIK_TRY(text(request, "challenge"));
        const std::string code = TAVRIK_TRY(text(request, "code"));
        const std::string device_name = TAVRIK_TRY(text(request, "device_name"));
        return TAVRIK_TRY(api.verify_code(challenge, code, device_name)).to_json();
    }
    if (action == "logout")
        return api.logout();
    if (action == "notebooks")
        return array_of(TAVRIK_TRY(api.notebooks()));
    if (action == "create_notebook") {
        const std::string name = TAVRIK_TRY(text(request, "name"));
        return TAVRIK_TRY(api.create_notebook(name)).to_json();
    }
    if (action == "delete_notebook") {
        const std::string id = TAVRIK_TRY(text(request, "notebook_id"));
        return api.delete_notebook(id);
    }
    if (action == "accept") {
        const std::string token = TAVRIK_TRY(text(request, "token"));
        return api.accept(token);
    }
    if (action == "storage_usage")
        return TAVRIK_TRY(api.storage_usage()).to_json();
    if (action == "profile_get")
        return TAVRIK_TRY(api.profile()).to_json();
    if (action == "profile_update") {
        auto member = request.find("changes");
        // Absent "changes" are handed on as null, leaving it to from_json to accept or refuse
        // them.
        const Json changes_value = member != request.end() ? *member : Json(nullptr);
        auto changes = profile::ProfileChanges::from_json(changes_value);
        if (!changes)
            return Error::from(changes.error());
        const std::string base_revision = TAVRIK_TRY(text(request, "base_revision"));
        return TAVRIK_TRY(api.update_profile(base_revision, *changes)).to_json();
    }
    if (action == "sync") {
        const Place at = TAVRIK_TRY(place(request));
        return TAVRIK_TRY(synchronise(at, api, local_io)).to_json();
    }
    if (action == "invite") {
        const Place at = TAVRIK_TRY(place(request));
        // Inviting synchronises first and then goes by the role in the report, not the one in the
        // request. An owner whose notebook is published but has one change pending is refused,
        // with the same error as someone who is not the owner.
        const replica::SyncReport report = TAVRIK_TRY(synchronise(at, api, local_io));
        if (!report.published || report.pending != 0 || report.role != "owner")
            return Error(texts::OWNER_ONLY_INVITES);
        // The invited person's role has its own name because "role" is already the caller's. As it
        // is read after the run, a request without it has still synchronised.
        const std::string role = TAVRIK_TRY(text(request, "invite_role"));
        if (role != "viewer" && role != "editor")
            return Error(texts::INVALID_INVITATION_ROLE);
        const std::string email = TAVRIK_TRY(text(request, "email"));
        return api.invite(at.notebook_id, email, role);
    }
    return Error(texts::UNKNOWN_COMMAND);
}

} // namespace

Result<std::string> execute_with_local_io(std::string_view request_text, tavrik_common::LocalIo* local_io)
{
    auto parsed = tavrik_common::parse_json(request_text);
    if (!parsed)
        return Error::from(parsed.error());
    const Json& request = *parsed;
    const std::string action = TAVRIK_TRY(text(request, "action"));
    // Answered before a client is made, so it needs neither account nor server.
    if (action == "configuration")
        return tavrik_common::write_compact(Json { { "server", std::string(api::DEFAULT_SERVER) } });
    // Comes before the action's name is checked: an unknown action with no account or server
    // reports the missing "server", not an unknown command.
    Api api = TAVRIK_TRY(client(request));
    const Json result = TAVRIK_TRY(run(action, request, api, local_io));
    return tavrik_common::write_compact(result);
}

Result<std::string> execute(std::string_view request) { return execute_with_local_io(request, nullptr); }

} // namespace tavrik_sync
