/*
 * Signs the user in, lists and binds server notebooks, syncs bound folders, creates and accepts
 * invitations, and turns each outcome into dialog state plus a redraw. Most commands check their
 * preconditions, copy what the worker needs and go through run() to run_erased(), where busy lets
 * one command in at a time. Browser sign-in, the folder picker and the storage query take their
 * own paths beside it. Binding changes go through persist(), which saves them and publishes them
 * back to published(). A sync needs its binding in config first, so enable() and picked() persist
 * before they call sync_root().
 */
#include "tavrik_desktop/workspace/sync/dialog.h"

#include "tavrik_common/unicode.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/desktop_state/paths.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/sync/download.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "tavrik_desktop/workspace/setup/path_picker.h"
#include "tavrik_desktop/workspace/sync/error_text.h"
#include "tavrik_desktop/workspace/sync/profile.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_sync/execute.h"
#include "tavrik_sync/invitation.h"

#include <algorithm>
#include <system_error>

namespace tavrik_desktop::workspace::sync {

using tavrik_sync::Error;
using tavrik_sync::api::Api;
using tavrik_sync::replica::SyncReport;
using desktop_state::same_path;
namespace fs = std::filesystem;

namespace {

// These texts, apart from the two protocol strings UNAUTHORIZED and INVITE_LINK, go through
// locale::tr where they are shown, so the Polish wording is also what gets looked up.
constexpr std::string_view ENTER_EMAIL = "Wpisz adres e-mail.";
constexpr std::string_view ENTER_CODE = "Wpisz kod z e-maila.";
constexpr std::string_view PASTE_INVITATION = "Wklej poprawny link z zaproszeniem do Tavrik.";
// Matched as a prefix in logout() against the raw error message, before sync::string turns it into
// the user's wording.
constexpr std::string_view UNAUTHORIZED = "HTTP 401:";
constexpr std::string_view ENTER_INVITEE = "Wpisz e-mail osoby zapraszanej.";
constexpr std::string_view NO_INVITATION_LINK = "Nie udało się odczytać linku zaproszenia.";
// finish_sync() replaces {count} in the translated text, so a translation may move the
// placeholder; one that drops it shows no number.
constexpr std::string_view PENDING = "Zmiany oczekujące na wysłanie: {count}";
constexpr std::string_view SYNCHRONIZED = "Zeszyt zsynchronizowany.";
constexpr std::string_view PICK_DOWNLOAD_FOLDER = "Wybierz folder dla pobranego zeszytu";
constexpr std::string_view INVITE_LINK = "tavrik://invite?token=";

// Strips the surrounding whitespace, so a field holding only blanks counts as empty in the
// commands' checks.
std::string trimmed(const std::unique_ptr<TextInput>& input) { return input->text().trimmed().toStdString(); }

std::unique_ptr<TextInput> input(const char* placeholder)
{
    return std::make_unique<TextInput>(QString::fromUtf8(locale::tr(placeholder)));
}

// A client for the account; its failure as the user's sentence.
tavrik_sync::Result<Api> client(const Account& account) { return in_words(Api::create(account)); }

} // namespace

std::unique_ptr<SyncDialog> SyncSettingsSource::build(bool page, std::optional<QString> invitation, DialogPort port) const
{
    // The constructor is private and open only to this friend, which std::make_unique is not,
    // hence the plain new.
    std::unique_ptr<SyncDialog> dialog(new SyncDialog());
    dialog->email = input("Adres e-mail");
    dialog->code = input("Kod z e-maila");
    dialog->invitation = input("Link z zaproszeniem");
    dialog->invitee = input("E-mail osoby zapraszanej");
    if (invitation)
        dialog->invitation->set_text(*invitation);
    dialog->workspace = workspace;
    dialog->settings = settings;
    dialog->root = root;
    dialog->config = config;
    dialog->share = share;
    dialog->page = page;
    // Has to be in place before load_account() below, which already hands its work to the port's
    // executor.
    dialog->m_port = std::move(port);
    SyncDialog* self = dialog.get();
    // The dialog is the context object of both connections, so Qt drops them when it is destroyed
    // and the captured pointer is not used after that.
    QObject::connect(&profile::Globals::instance(), &profile::Globals::status_changed, self, [self] { self->notify(); });
    QObject::connect(&SyncFinished::instance(), &SyncFinished::changed, self, [self] { self->published(); });
    dialog->load_account();
    return dialog;
}

SyncDialog::~SyncDialog() = default;

// The untyped half of run(): `work` runs on the executor and returns a step, which is then applied
// to the dialog on the UI thread. A call while another command or a browser sign-in is running is
// dropped without a message, so callers that change other state first check idle() themselves.
void SyncDialog::run_erased(std::function<std::function<void(SyncDialog&)>()> work)
{
    if (!idle())
        return;
    busy = true;
    retry.reset();
    message.reset();
    notify();
    QPointer<SyncDialog> self(this);
    // The worker only carries the weak pointer along; it is read in the returned step, on the UI
    // thread where the dialog lives and dies.
    m_port.run_in_background([work = std::move(work), self]() -> std::function<void()> {
        auto apply = work();
        return [self, apply = std::move(apply)] {
            if (!self)
                return;
            // Cleared before the step is applied, because steps start follow-up commands:
            // load_account() leads to reload(), enable() to sync_root(). With busy still set,
            // run() would refuse them. The notification after the step may therefore already show
            // the next command as busy.
            self->busy = false;
            apply(*self);
            self->notify();
        };
    });
}

// Saving comes first: when it fails, neither the workspace nor the other dialogs hear of the
// change, and only this dialog's config differs from the file. Callers decide whether to keep that
// difference, as enable() does, or roll it back, as picked() does.
std::optional<std::string> SyncDialog::persist()
{
    auto saved = config.save(settings / SyncConfig::FILE_NAME);
    if (!saved)
        return sync::string(std::move(saved).error());
    // The window may be gone by now; the bindings are still saved and published.
    if (workspace) {
        workspace->sync_config = config;
        // A single Markdown file is no notebook: no binding speaks for it.
        if (workspace->session && !workspace->session->single_document())
            if (auto open = workspace->notebook_root())
                workspace->session->set_writable(config.writable(*open));
        workspace->notify();
    }
    // Every window and dialog of these settings takes the bindings over,
    // this one too.
    SyncFinished::instance().publish(settings, config, std::nullopt);
    return std::nullopt;
}

void SyncDialog::published()
{
    const SyncFinished& finished = SyncFinished::instance();
    // The publisher is shared by the whole program, so results for another settings folder are
    // ignored here.
    if (!same_path(finished.settings, settings))
        return;
    // Takes over the bindings alone; the rest of this dialog's config stays as it was. The
    // assignment replaces the vector, so no iterator into config.bindings may be kept across
    // persist().
    if (finished.config)
        config.bindings = finished.config->bindings;
    refresh_storage();
    notify();
}

void SyncDialog::retarget(std::optional<std::filesystem::path> new_root)
{
    // Refused while something runs, so a command's result meets the same root it was started with.
    // An unchanged root causes no redraw.
    if (!idle() || root == new_root)
        return;
    root = std::move(new_root);
    notify();
}

// ----- Account.

void SyncDialog::load_account()
{
    run<std::optional<Account>>([] { return account::load_account(); },
        [](SyncDialog& dialog, std::optional<Account> loaded) {
            // An account saved for a server other than the default one is treated as signed out.
            // Only the copy in the dialog is dropped; the stored one is not touched here.
            if (loaded && loaded->server != sync_ports()->default_server)
                loaded.reset();
            dialog.account = std::move(loaded);
            // A dialog opened to share one notebook does not fetch the server's list.
            if (dialog.account && !dialog.share)
                dialog.reload();
        });
}

void SyncDialog::request_code()
{
    std::string address = trimmed(email);
    if (address.empty()) {
        message = std::string(locale::tr(ENTER_EMAIL));
        notify();
        return;
    }
    // The address is copied into the job, since the worker must not read the input field. Only a
    // successful answer replaces `challenge`, the id that verify_code() needs.
    run<std::string>(
        [address]() -> Outcome<std::string> {
            auto challenge = account::request_challenge(address);
            if (!challenge)
                return std::move(challenge).error();
            return std::move(challenge->challenge_id);
        },
        [](SyncDialog& dialog, std::string id) {
            dialog.challenge = std::move(id);
            dialog.code->focus();
        });
}

void SyncDialog::verify_code()
{
    // Without an id from request_code() there is nothing to check the code against. A refused code
    // leaves the id in place, so the user can correct the entry and try again.
    if (!challenge)
        return;
    std::string entered = trimmed(code);
    if (entered.empty()) {
        message = std::string(locale::tr(ENTER_CODE));
        notify();
        return;
    }
    run<Account>([id = *challenge, entered] { return account::sign_in(id, entered); },
        [](SyncDialog& dialog, Account signed_in) { dialog.signed_in(std::move(signed_in)); });
}

void SyncDialog::sign_in_with_browser(account::SignInProvider provider)
{
    if (!idle() || !m_port.browser_sign_in)
        return;
    // This path does not go through run_erased(), so it clears the last outcome itself. The handle
    // in browser_task then keeps idle() false in place of busy.
    retry.reset();
    message.reset();
    QPointer<SyncDialog> self(this);
    browser_task = m_port.browser_sign_in(provider, m_port.sign_in_window, [self, provider](Outcome<Account> result) {
        if (!self)
            return;
        // The flow calls this last, so it may go now.
        self->browser_task.reset();
        // With the handle released the dialog is idle again, which the run() in the success branch
        // depends on. The account is saved in the background first, and signed_in() follows only
        // when that worked; a failed sign-in offers the same provider again.
        if (!result) {
            self->message = std::move(result).error().message;
            self->retry = Retry { Retry::Browser { provider } };
        } else {
            self->run<Account>([account = std::move(*result)] { return account::save_account(account); },
                [](SyncDialog& dialog, Account saved) { dialog.signed_in(std::move(saved)); });
        }
        self->notify();
    });
    notify();
}

void SyncDialog::cancel_browser_sign_in()
{
    if (!browser_task)
        return;
    browser_task.reset();
    notify();
}

// Shared end of the code and the browser sign-in. The profile sync is requested once in either
// mode: directly when sharing, otherwise inside reload(). The used challenge and code are cleared
// so they cannot be submitted again.
void SyncDialog::signed_in(Account signed_in)
{
    account = std::move(signed_in);
    if (share)
        request_profile_sync();
    challenge.reset();
    code->set_text({});
    if (!share)
        reload();
}

void SyncDialog::reload()
{
    if (!account)
        return;
    // These two requests do not depend on busy, so they go out even when the run() below is
    // refused. If fetching the list fails, the previous notebooks stay and the error is shown.
    request_profile_sync();
    refresh_storage();
    run<std::vector<RemoteNotebook>>(
        [account = *account]() -> Outcome<std::vector<RemoteNotebook>> {
            Api api = TAVRIK_TRY(client(account));
            return in_words(api.notebooks());
        },
        [](SyncDialog& dialog, std::vector<RemoteNotebook> list) { dialog.notebooks = std::move(list); });
}

void SyncDialog::request_profile_sync()
{
    if (!workspace || !workspace->preferences_path)
        return;
    profile::queue(*workspace->preferences_path);
}

void SyncDialog::logout()
{
    if (!account)
        return;
    run<bool>(
        [account = *account]() -> Outcome<bool> {
            Api api = TAVRIK_TRY(client(account));
            auto out = api.logout();
            // A token the server no longer takes is as good as signed out.
            if (!out && !out.error().message.starts_with(UNAUTHORIZED))
                return Error(sync::string(std::move(out).error()));
            auto forgotten = account::storage::forget();
            if (!forgotten)
                return std::move(forgotten).error();
            return true;
        },
        [](SyncDialog& dialog, bool) {
            dialog.account.reset();
            dialog.notebooks.clear();
            dialog.invite_link.reset();
            dialog.storage.reset();
            // Dropping the handle makes a storage answer still on its way expire, so it cannot put
            // the old account's usage back.
            dialog.storage_task.reset();
        });
}

// ----- Notebooks.

void SyncDialog::enable()
{
    // Needs an account and an open notebook folder that has no binding yet.
    if (!account || !root || config.binds(*root))
        return;
    fs::path last = root->filename();
    // A path with a trailing separator has an empty filename: "/home/u/Notes/" gives "", so the
    // parent path "/home/u/Notes" supplies "Notes". The bare root "/" has no relative part and
    // keeps the empty name.
    if (last.empty() && root->has_relative_path())
        last = root->parent_path().filename();
    // Bytes that are no UTF-8 become U+FFFD.
    const std::string name = QString::fromUtf8(last.string()).toStdString();
    if (!idle())
        return;
    run<RemoteNotebook>(
        [account = *account, name]() -> Outcome<RemoteNotebook> {
            Api api = TAVRIK_TRY(client(account));
            return in_words(api.create_notebook(name));
        },
        [folder = *root, user = account->user_id](SyncDialog& dialog, RemoteNotebook created) {
            // The server notebook exists by now, so its binding is recorded at once. It must be in
            // config before sync_root(), which looks the folder up there and does nothing without
            // a match.
            dialog.config.bindings.push_back({ folder, user, created.id, created.role });
            // On failure the binding stays here only, written by the next
            // persist that succeeds.
            if (auto error = dialog.persist()) {
                dialog.message = std::move(*error);
                return;
            }
            dialog.notebooks.push_back(std::move(created));
            dialog.sync_root(folder, false);
        });
}

void SyncDialog::download(RemoteNotebook notebook)
{
    if (!account)
        return;
    const std::string user = account->user_id;
    // A binding counts only for the signed-in user; the same notebook bound by another account is
    // not reused.
    auto bound = std::find_if(config.bindings.begin(), config.bindings.end(),
        [&](const Binding& binding) { return binding.user == user && binding.remote == notebook.id; });
    if (bound != config.bindings.end()) {
        std::error_code error;
        // Looks at the entry itself without following a link, so a symbolic link to a folder is
        // not taken for the folder.
        const fs::file_status entry = fs::symlink_status(bound->root, error);
        if (entry.type() == fs::file_type::directory) {
            sync_root(bound->root, true);
            return;
        }
        // Gone, a file or a symbolic link: fetched again into a new folder.
        if (error && entry.type() != fs::file_type::not_found) {
            message = sync::string(error.message());
            notify();
            return;
        }
    }
    if (!idle())
        return;
    // The picker runs outside run(), so busy is set by hand to block other commands and closing
    // the window while it is open. picked() clears it for every kind of answer, including the
    // cancelled one made up when there is no picker.
    busy = true;
    notify();
    if (!m_port.pick_folder) {
        picked(notebook, user, setup::PathAnswer { setup::PathAnswer::Cancelled {} });
        return;
    }
    QPointer<SyncDialog> self(this);
    m_port.pick_folder(QString::fromUtf8(locale::tr(PICK_DOWNLOAD_FOLDER)),
        [self, notebook = std::move(notebook), user](setup::PathAnswer answer) {
            if (self)
                self->picked(notebook, user, std::move(answer));
        });
}

void SyncDialog::picked(const RemoteNotebook& notebook, const std::string& user, setup::PathAnswer answer)
{
    // Cleared first, since every path below either returns to an idle dialog or calls sync_root(),
    // which refuses a busy one.
    busy = false;
    notify();
    if (auto* failed = std::get_if<setup::PathAnswer::Failed>(&answer.value)) {
        message = sync::string(failed->error);
        notify();
        return;
    }
    auto* chosen = std::get_if<setup::PathAnswer::Paths>(&answer.value);
    // Cancelling is no error: the dialog goes back to idle without a message.
    if (!chosen || chosen->paths.empty())
        return;
    auto made = download::allocate_download(chosen->paths.front(), notebook.name, config.bindings, settings, user,
        notebook.id);
    if (!made) {
        message = std::move(made).error().message;
        notify();
        return;
    }
    // Kept for the rollback: if saving fails, the old binding comes back, and memory and file
    // agree again.
    const SyncConfig kept = config;
    // The new folder replaces every earlier binding of this user to this notebook, so the next
    // download() finds the new folder and not the vanished one.
    std::erase_if(config.bindings,
        [&](const Binding& binding) { return binding.user == user && binding.remote == notebook.id; });
    config.bindings.push_back({ *made, user, notebook.id, notebook.role });
    if (auto error = persist()) {
        config = kept;
        message = std::move(*error);
        notify();
        return;
    }
    sync_root(*made, true);
    notify();
}

// Prepares the window, then runs one sync in the background and passes the outcome to
// finish_sync(). Without an account, a matching binding of this user or an idle dialog it returns
// silently and changes nothing.
void SyncDialog::sync_root(std::filesystem::path folder, bool open)
{
    if (!account)
        return;
    auto bound = std::find_if(config.bindings.begin(), config.bindings.end(), [&](const Binding& binding) {
        return same_path(binding.root, folder) && binding.user == account->user_id;
    });
    // A browser sign-in pending counts too: the window would stay marked as
    // syncing with no run to clear it.
    if (bound == config.bindings.end() || !idle())
        return;
    // A copy, because published() may replace the vector while the sync is running.
    const Binding binding = *bound;
    request_profile_sync();
    std::optional<std::string> failed;
    if (!workspace) {
        failed = sync::string(account::WINDOW_GONE);
    } else {
        Workspace& window = *workspace;
        // The folder is registered and the sidebar refreshed before the sync, so the notebook is
        // already listed while its content arrives, and remains so if the sync fails.
        if (open) {
            window.desktop_state.register_root(folder);
            write_workspace_state(window);
            refresh_sidebar_notebooks(window);
            window.notify();
        }
        // The order matters: saving is tried only when the window can leave its current task, and
        // the sync starts only when both succeed. sync_running is set here and cleared in
        // finish_sync().
        if (can_leave_task(window) && save(window)) {
            window.sync_running = true;
            navigation::show_refresh_feedback(window);
        } else {
            // Even an empty text makes `failed` hold a value, so a refusal without an error
            // message still stops the sync and offers a retry.
            failed = window.error.value_or(std::string());
        }
    }
    if (failed) {
        message = std::move(*failed);
        retry = Retry { Retry::Sync { folder, open } };
        notify();
        return;
    }
    run<SyncResult>(
        [settings = settings, account = *account, binding]() -> Outcome<SyncResult> {
            auto ports = sync_ports();
            Synchronized run = ports->synchronize(settings, account, binding);
            // A failed sync travels as a value inside SyncResult, not as the Outcome's error.
            // run() would show an error without calling the step below, and then sync_running
            // would stay set.
            return std::move(run.result);
        },
        [folder, open](SyncDialog& dialog, SyncResult result) {
            // Needed for a failed sync too, where finish_sync() does not persist. After a success
            // persist() asks again through published(), which does nothing while this request is
            // still pending.
            dialog.refresh_storage();
            dialog.finish_sync(folder, open, std::move(result));
        });
}

void SyncDialog::finish_sync(const std::filesystem::path& folder, bool open, SyncResult result)
{
    if (auto* error = std::get_if<std::string>(&result)) {
        message = std::move(*error);
        retry = Retry { Retry::Sync { folder, open } };
        if (workspace) {
            workspace->sync_running = false;
            workspace->notify();
        }
        return;
    }
    // From here the result is known to be a report, because the error text was handled above.
    const SyncReport& report = std::get<SyncReport>(result);
    auto bound = std::find_if(config.bindings.begin(), config.bindings.end(),
        [&](const Binding& binding) { return same_path(binding.root, folder); });
    if (bound != config.bindings.end())
        bound->role = report.role;
    if (report.pending != 0) {
        std::string text(locale::tr(PENDING));
        // Seven is the length of "{count}"; with 3 pending changes the untranslated text becomes
        // "Zmiany oczekujące na wysłanie: 3".
        if (auto at = text.find("{count}"); at != std::string::npos)
            text.replace(at, 7, std::to_string(report.pending));
        message = std::move(text);
    } else {
        message = std::string(locale::tr(SYNCHRONIZED));
    }
    AutoSync& automatic = AutoSync::instance();
    // A successful sync settles an earlier automatic sync error of this folder; observers are
    // notified only if there was one.
    if (automatic.errors.erase(folder) != 0)
        automatic.notify();
    // A failure to save replaces the success text, as there is only one status line.
    if (auto error = persist())
        message = std::move(*error);
    // If the window already shows this folder, it is re-read in place. Otherwise the window
    // switches to it only when `open` was asked for, so a plain sync of another notebook leaves
    // the view alone.
    auto show = [folder, open](Workspace& window) {
        window.sync_running = false;
        // A single Markdown file has no notebook to re-read.
        const bool whole = window.session && !window.session->single_document();
        if (auto current = window.notebook_root(); whole && current && *current == folder)
            navigation::refresh_notebook_now(window);
        else if (open)
            navigation::switch_notebook_now(window, folder);
        window.notify();
    };
    if (m_port.with_owner)
        m_port.with_owner(show);
    else if (workspace)
        show(*workspace);
    // Closing comes after the window has been updated. The settings page stays open, and so does a
    // dialog whose sync was not meant to open the notebook.
    if (open && !page && m_port.close)
        m_port.close();
}

// ----- Invitations and storage.

void SyncDialog::invite(std::string remote, std::string role)
{
    if (!account)
        return;
    auto owned = std::find_if(config.bindings.begin(), config.bindings.end(), [&](const Binding& binding) {
        return binding.remote == remote && binding.user == account->user_id && binding.role == "owner"
            && (!share || (root && same_path(binding.root, *root)));
    });
    if (owned == config.bindings.end())
        return;
    std::string address = trimmed(invitee);
    if (address.empty()) {
        message = std::string(locale::tr(ENTER_INVITEE));
        notify();
        return;
    }
    const Binding binding = *owned;
    const fs::path state = journal_path(settings, binding.user, binding.remote, binding.root);
    if (!idle())
        return;
    run<std::string>(
        [account = *account, binding, state, address, role]() -> Outcome<std::string> {
            const std::string root_text = binding.root.string();
            const std::string state_text = state.string();
            // Both paths become strings inside a JSON request, which has to be UTF-8, while a file
            // name on disk may hold other bytes. Such a path ends the command with INVALID_ROOT
            // before a request is built.
            if (!tavrik_common::unicode::valid_utf8(root_text) || !tavrik_common::unicode::valid_utf8(state_text))
                return Error(std::string(INVALID_ROOT));
            // The request holds the bearer token: built here, never logged,
            // gone when the call returns.
            std::string request = tavrik_common::Json {
                { "action", "invite" },
                { "root", root_text },
                { "state", state_text },
                { "account", account.to_json() },
                { "notebook_id", binding.remote },
                { "role", binding.role },
                { "email", address },
                { "invite_role", role },
            }.dump();
            auto reply = tavrik_sync::execute_with_local_io(request, &notebook_local_io());
            std::fill(request.begin(), request.end(), '\0');
            request.clear();
            if (!reply)
                return Error(sync::string(std::move(reply).error()));
            auto answer = tavrik_common::parse_json(*reply);
            if (!answer)
                return Error(sync::string(std::move(answer).error()));
            if (answer->is_object())
                if (auto token = answer->find("token"); token != answer->end() && token->is_string())
                    return std::string(INVITE_LINK) + token->get<std::string>();
            return Error(std::string(locale::tr(NO_INVITATION_LINK)));
        },
        [](SyncDialog& dialog, std::string link) {
            dialog.invite_link = std::move(link);
            dialog.invitee->set_text({});
        });
}


void SyncDialog::accept()
{
    if (!account)
        return;
    // Accepts only what invitation_token() can read a token from; otherwise the user is asked for
    // a proper link and no request is sent.
    auto token = tavrik_sync::invitation_token(trimmed(invitation));
    if (!token) {
        message = std::string(locale::tr(PASTE_INVITATION));
        notify();
        return;
    }
    run<tavrik_common::Json>(
        [account = *account, token = std::move(*token)]() -> Outcome<tavrik_common::Json> {
            Api api = TAVRIK_TRY(client(account));
            return in_words(api.accept(token));
        },
        [](SyncDialog& dialog, tavrik_common::Json) {
            dialog.invitation->set_text({});
            dialog.reload();
        });
}

// Runs beside the commands without setting busy. storage_task serves both as the guard against a
// second request and as the cancel handle: it holds the only lasting reference, so resetting it
// expires the weak pointer carried by the job.
void SyncDialog::refresh_storage()
{
    if (storage_task || !account)
        return;
    auto handle = std::make_shared<int>(0);
    storage_task = handle;
    std::weak_ptr<void> running = handle;
    QPointer<SyncDialog> self(this);
    m_port.run_in_background([account = *account, running, self]() -> std::function<void()> {
        std::optional<StorageUsage> usage;
        // Failures are not reported; `usage` then stays empty and the step below clears the
        // displayed figures.
        if (auto api = Api::create(account))
            if (auto answer = api->storage_usage())
                usage = std::move(*answer);
        return [self, running, usage = std::move(usage)] {
            // A sign-out or the dialog's end dropped the handle.
            if (!self || running.expired())
                return;
            self->storage = usage;
            self->storage_task.reset();
            self->notify();
        };
    });
}

} // namespace tavrik_desktop::workspace::sync

#include "tavrik_desktop/workspace/sync/moc_dialog.cpp"
