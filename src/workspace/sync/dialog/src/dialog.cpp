#include "tavrik_desktop/workspace/sync/dialog.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/setup/path_picker.h"
#include "tavrik_desktop/workspace/sync/error_text.h"
#include "tavrik_desktop/workspace/sync/profile.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_sync/invitation.h"

namespace tavrik_desktop::workspace::sync {

using tavrik_sync::Error;
using tavrik_sync::api::Api;

namespace {

constexpr std::string_view ENTER_EMAIL = "Wpisz adres e-mail.";
constexpr std::string_view ENTER_CODE = "Wpisz kod z e-maila.";
constexpr std::string_view PASTE_INVITATION = "Wklej poprawny link z zaproszeniem do Tavrik.";
constexpr std::string_view UNAUTHORIZED = "HTTP 401:";

std::string trimmed(const std::unique_ptr<TextInput>& input) { return input->text().trimmed().toStdString(); }

std::unique_ptr<TextInput> input(const char* placeholder)
{
    return std::make_unique<TextInput>(QString::fromUtf8(locale::tr(placeholder)));
}

// A client for the account; its failure as the user's sentence.
tavrik_sync::Result<Api> client(const Account& account)
{
    auto api = Api::create(account);
    if (!api)
        return Error(sync::string(std::move(api).error()));
    return api;
}

template<typename T>
tavrik_sync::Result<T> mapped(tavrik_sync::Result<T> result)
{
    if (!result)
        return Error(sync::string(std::move(result).error()));
    return result;
}

} // namespace

std::unique_ptr<SyncDialog> SyncSettingsSource::build(bool page, std::optional<QString> invitation, DialogPort port) const
{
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
    dialog->m_port = std::move(port);
    SyncDialog* self = dialog.get();
    QObject::connect(&profile::Globals::instance(), &profile::Globals::status_changed, self, [self] { self->notify(); });
    dialog->load_account();
    return dialog;
}

SyncDialog::~SyncDialog() = default;

void SyncDialog::run_erased(std::function<std::function<void(SyncDialog&)>()> work)
{
    if (!idle())
        return;
    busy = true;
    retry.reset();
    message.reset();
    notify();
    QPointer<SyncDialog> self(this);
    m_port.run_in_background([work = std::move(work), self]() -> std::function<void()> {
        auto apply = work();
        return [self, apply = std::move(apply)] {
            if (!self)
                return;
            self->busy = false;
            apply(*self);
            self->notify();
        };
    });
}

std::optional<std::string> SyncDialog::persist()
{
    auto saved = config.save(settings / "sync.json");
    if (!saved)
        return sync::string(std::move(saved).error());
    if (workspace) {
        workspace->sync_config = config;
        // A single Markdown file is no notebook: no binding speaks for it.
        if (workspace->session && !workspace->session->single_document())
            if (auto open = workspace->notebook_root())
                workspace->session->set_writable(config.writable(*open));
        workspace->notify();
    }
    return std::nullopt;
}

void SyncDialog::retarget(std::optional<std::filesystem::path> new_root)
{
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
            if (loaded && loaded->server != sync_ports()->default_server)
                loaded.reset();
            dialog.account = std::move(loaded);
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
    retry.reset();
    message.reset();
    QPointer<SyncDialog> self(this);
    browser_task = m_port.browser_sign_in(provider, m_port.sign_in_window, [self, provider](Outcome<Account> result) {
        if (!self)
            return;
        // The flow calls this last, so it may go now.
        self->browser_task.reset();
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
    request_profile_sync();
    refresh_storage();
    run<std::vector<RemoteNotebook>>(
        [account = *account]() -> Outcome<std::vector<RemoteNotebook>> {
            Api api = TAVRIK_TRY(client(account));
            return mapped(api.notebooks());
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
            dialog.storage_task.reset();
        });
}

// ----- Invitations and storage.

void SyncDialog::accept()
{
    if (!account)
        return;
    auto token = tavrik_sync::invitation_token(trimmed(invitation));
    if (!token) {
        message = std::string(locale::tr(PASTE_INVITATION));
        notify();
        return;
    }
    run<tavrik_common::Json>(
        [account = *account, token = std::move(*token)]() -> Outcome<tavrik_common::Json> {
            Api api = TAVRIK_TRY(client(account));
            return mapped(api.accept(token));
        },
        [](SyncDialog& dialog, tavrik_common::Json) {
            dialog.invitation->set_text({});
            dialog.reload();
        });
}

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
