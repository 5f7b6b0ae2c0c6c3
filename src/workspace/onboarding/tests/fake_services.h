// Fakes of the wizard's sync ports that record their calls and answer what
// the test sets, on whichever thread the wizard's executor runs them.
#pragma once

#include "tavrik_desktop/workspace/onboarding/services.h"

#include <QtCore/QObject>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace tavrik_desktop::workspace::onboarding::fakes {

// A running browser sign-in: the fake finishes it by hand.
class FakeBrowserTask final : public QObject {
public:
    // The callback stays public so a test can call it with an account or an error whenever it
    // wants; nothing in the task itself calls it.
    explicit FakeBrowserTask(std::function<void(Outcome<Account>)> done) : done(std::move(done)) {}
    std::function<void(Outcome<Account>)> done;
};

// Plain fields with no lock: the closures made by services() write the records on the thread that
// runs them, so a test reads them once that job has ended. The answers are looked up at call time,
// so they can be changed between two calls.
struct FakeServer {
    // The answers, in order of the calls; the last one repeats.
    std::deque<Outcome<Challenge>> challenges { Challenge { "ch-1", 30, 600 } };
    // Starts empty, and next() reads the front without a check, so a test puts at least one answer
    // here before a code is submitted. The same holds for updates.
    std::deque<Outcome<Account>> sign_ins;
    // A success that holds no account, which is different from a failed load.
    Outcome<std::optional<Account>> saved_account = std::optional<Account>();
    Outcome<tavrik_sync::profile::AccountProfile> profile = tavrik_sync::profile::AccountProfile {
        "u1", "Ala", "blue", "hammer", "3", std::nullopt };
    Outcome<std::vector<RemoteNotebook>> notebooks = std::vector<RemoteNotebook>();
    std::deque<Outcome<tavrik_sync::profile::ProfileUpdate>> updates;
    // Answered whatever id and name were asked for; the requested pair is found in creates. A test
    // that compares ids has to set this itself.
    Outcome<RemoteNotebook> created = RemoteNotebook { "new-1", "Moje notatki", "owner" };
    // The fake transfer: the folder it answers for a notebook id, or an
    // error text; by default <download location>/<name>, made on disk.
    std::function<Outcome<std::filesystem::path>(const RemoteNotebook&, const std::optional<std::filesystem::path>&,
        const std::optional<std::filesystem::path>&)>
        transfer;

    std::vector<std::string> requested; // addresses
    std::vector<std::pair<std::string, std::string>> codes; // challenge, code
    std::vector<Account> saved;
    int loads = 0;
    int profiles = 0;
    std::vector<std::pair<std::string, tavrik_sync::profile::ProfileChanges>> update_calls;
    std::vector<std::pair<std::string, std::string>> creates; // id, name
    std::vector<std::string> transfers; // notebook ids
    std::vector<SignInProvider> browser_starts;
    // Becomes null when the owner destroys the task, so a test can tell a dropped sign-in from a
    // running one.
    QPointer<FakeBrowserTask> browser;

    // With answers A, B the calls give A, B, B and so on, because the last element is not popped.
    // The deque must not be empty.
    template<typename T>
    static T next(std::deque<T>& answers)
    {
        // Copied out before the pop, which destroys the front element.
        T answer = answers.front();
        if (answers.size() > 1)
            answers.pop_front();
        return answer;
    }

    // The closures hold self and not this, so the fake lives as long as a copy of the services
    // does. Pass the pointer that owns this same object, or the calls are recorded elsewhere.
    Services services(std::shared_ptr<FakeServer> self)
    {
        Services s;
        s.account.request_challenge = [self](const std::string& email) {
            self->requested.push_back(email);
            return next(self->challenges);
        };
        s.account.sign_in = [self](const std::string& id, const std::string& code) {
            self->codes.emplace_back(id, code);
            return next(self->sign_ins);
        };
        s.account.browser_sign_in = [self](SignInProvider provider, SignInWindow,
                                        std::function<void(Outcome<Account>)> done) -> std::unique_ptr<QObject> {
            self->browser_starts.push_back(provider);
            auto task = std::make_unique<FakeBrowserTask>(std::move(done));
            // Noted before the return hands the ownership to the caller; the fake keeps no
            // ownership.
            self->browser = task.get();
            return task;
        };
        // Leaves saved_account as it was, so a later load still answers what the test set and not
        // the account saved here.
        s.account.save_account = [self](const Account& account) -> Outcome<Account> {
            self->saved.push_back(account);
            return account;
        };
        s.account.load_account = [self] {
            ++self->loads;
            return self->saved_account;
        };
        s.api.profile = [self](const Account&) {
            ++self->profiles;
            return self->profile;
        };
        s.api.notebooks = [self](const Account&) { return self->notebooks; };
        s.api.update_profile = [self](const Account&, const std::string& base,
                                   const tavrik_sync::profile::ProfileChanges& changes) {
            self->update_calls.emplace_back(base, changes);
            return next(self->updates);
        };
        s.api.create_notebook_with_id = [self](const Account&, const std::string& id, const std::string& name) {
            self->creates.emplace_back(id, name);
            return self->created;
        };
        s.transfer = [self](const std::filesystem::path&, const Account&, const RemoteNotebook& notebook,
                         const std::optional<std::filesystem::path>& location,
                         const std::optional<std::filesystem::path>& target) -> Outcome<std::filesystem::path> {
            // Recorded ahead of the answer, so refused transfers are counted too.
            self->transfers.push_back(notebook.id);
            if (self->transfer)
                return self->transfer(notebook, location, target);
            // A target folder wins over the location. Without one the location is dereferenced, so
            // one of the two must be given: location /docs and name "Praca" give /docs/Praca.
            std::filesystem::path folder = target ? *target : *location / notebook.name;
            // A folder that already exists is accepted, so the same notebook can be transferred
            // twice.
            std::filesystem::create_directories(folder);
            return folder;
        };
        return s;
    }
};

// Accounts made here differ in the user id alone, which makes it the part that tells them apart in
// a comparison.
inline Account account_of(std::string user)
{
    Account a;
    a.server = "https://sync.example";
    a.token = "token";
    a.user_id = std::move(user);
    a.device_id = "d1";
    return a;
}

} // namespace tavrik_desktop::workspace::onboarding::fakes
