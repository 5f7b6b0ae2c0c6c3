/*
 * Fills the wizard's table of services with the real account, API and transfer functions. Results
 * of the sync library are turned into Outcome, so the wizard sees either a value or an error text.
 * API calls go through with_client, which makes a client, runs one call on it and drops it, so no
 * client is shared between calls.
 */
#include "tavrik_desktop/workspace/onboarding/services.h"

#include "tavrik_desktop/workspace/onboarding/restore/transfer.h"
#include "tavrik_desktop/workspace/sync/account.h"
#include "tavrik_desktop/workspace/sync/error_text.h"

namespace tavrik_desktop::workspace::onboarding {

namespace {

namespace account = tavrik_desktop::workspace::sync::account;
using tavrik_sync::api::Api;

// Moves the value or the error out of the Result, which is spent afterwards.
template<typename T>
Outcome<T> outcome(tavrik_sync::Result<T> result)
{
    if (!result)
        return sync::string(std::move(result).error());
    return std::move(result).value();
}

// One call on a client made for the account.
template<typename F>
auto with_client(const Account& signed_in, F call) -> decltype(outcome(call(std::declval<Api&>())))
{
    // A client that cannot be made is reported in the same form as a failed call, so callers have
    // one error path.
    auto client = Api::create(signed_in);
    if (!client)
        return sync::string(std::move(client).error());
    return outcome(call(client.value()));
}

} // namespace

Services real_services()
{
    Services s;
    s.account.request_challenge = [](const std::string& email) { return outcome(account::request_challenge(email)); };
    s.account.sign_in = [](const std::string& challenge_id, const std::string& code) {
        return outcome(account::sign_in(challenge_id, code));
    };
    s.account.browser_sign_in = [](SignInProvider provider, SignInWindow window,
                                    std::function<void(Outcome<Account>)> done) -> std::unique_ptr<QObject> {
        // The adapter owns done and converts the Result before passing it on. The returned object
        // is the running task, and it belongs to the caller.
        return account::browser_sign_in(provider, std::move(window),
            [done = std::move(done)](tavrik_sync::Result<Account> result) { done(outcome(std::move(result))); });
    };
    s.account.save_account = [](const Account& signed_in) { return outcome(account::save_account(signed_in)); };
    s.account.load_account = [] { return outcome(account::load_account()); };
    s.api.profile = [](const Account& signed_in) { return with_client(signed_in, [](Api& api) { return api.profile(); }); };
    s.api.notebooks
        = [](const Account& signed_in) { return with_client(signed_in, [](Api& api) { return api.notebooks(); }); };
    s.api.update_profile = [](const Account& signed_in, const std::string& base,
                               const tavrik_sync::profile::ProfileChanges& changes) {
        // The references stay valid because with_client runs the lambda before it returns.
        return with_client(signed_in, [&](Api& api) { return api.update_profile(base, changes); });
    };
    s.api.create_notebook_with_id = [](const Account& signed_in, const std::string& id, const std::string& name) {
        return with_client(signed_in, [&](Api& api) { return api.create_notebook_with_id(id, name); });
    };
    s.transfer = [](const std::filesystem::path& config, const Account& signed_in, const RemoteNotebook& notebook,
                     const std::optional<std::filesystem::path>& location,
                     const std::optional<std::filesystem::path>& target) {
        // Already answers in the form the table wants, so it needs no outcome around it.
        return restore::transfer(config, signed_in, notebook, location, target);
    };
    return s;
}

} // namespace tavrik_desktop::workspace::onboarding
