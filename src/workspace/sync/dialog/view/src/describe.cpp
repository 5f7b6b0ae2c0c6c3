/*
 * Turns the state of a SyncDialog into a Description, a plain value from which the view builds its
 * widgets. describe settles the root's binding first, then whether it belongs to the signed-in
 * account; the status, the action and the account page all follow from that, so the order of its
 * steps matters. The account's notebook rows are built last and only for the account page, where
 * an account is known to exist.
 */
#include "tavrik_desktop/workspace/sync/describe.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/sync/storage.h"
#include "tavrik_desktop/locale/qt_text.h"

#include <cstdint>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace tavrik_desktop::workspace::sync {

namespace {


// Invalid characters replaced, never a throw.
QString path_text(const std::filesystem::path& path)
{
    const auto& native = path.native();
    return QString::fromUtf8(native.data(), static_cast<qsizetype>(native.size()));
}

// symlink_status doesn't follow links, so a link to a directory gives false. With the error_code
// overload a missing or unreadable path also gives false instead of throwing.
bool is_directory_here(const std::filesystem::path& root)
{
    std::error_code error;
    return std::filesystem::symlink_status(root, error).type() == std::filesystem::file_type::directory;
}

// Needs dialog.account to be set. Rows keep the order of dialog.notebooks, and the map keys are
// views into the dialog's own strings, so the dialog must not change while this runs.
std::vector<AccountNotebookRow> account_rows(const SyncDialog& dialog)
{
    // Looked up once per notebook: hundreds of notebooks against hundreds
    // of bindings and figures. The first binding and figure of an id win.
    std::unordered_map<std::string_view, const Binding*> bound;
    bound.reserve(dialog.config.bindings.size());
    // A notebook bound only under another user stays without a local binding here.
    for (const Binding& binding : dialog.config.bindings)
        if (binding.user == dialog.account->user_id)
            bound.try_emplace(binding.remote, &binding);
    std::unordered_map<std::string_view, std::uint64_t> used;
    if (dialog.storage) {
        used.reserve(dialog.storage->notebooks.size());
        for (const auto& entry : dialog.storage->notebooks)
            used.try_emplace(entry.id, entry.used_bytes);
    }
    std::vector<AccountNotebookRow> rows;
    rows.reserve(dialog.notebooks.size());
    for (const RemoteNotebook& notebook : dialog.notebooks) {
        AccountNotebookRow row;
        row.notebook = notebook;
        row.role = role_text(notebook.role);
        row.top_border = !rows.empty();
        if (auto found = bound.find(notebook.id); found != bound.end())
            row.local = *found->second;
        // A binding whose folder is gone counts as not downloaded, so the row's button offers the
        // download again.
        row.downloaded = row.local && is_directory_here(row.local->root);
        row.can_invite = row.local && row.local->role == "owner" && notebook.role == "owner";
        // Without a figure the usage stays unset, which differs from a known "0 B".
        if (auto found = used.find(notebook.id); found != used.end())
            row.usage = qt(storage::format_bytes(found->second));
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace

// Any role other than the two tested, an unknown one included, reads as editing.
QString role_text(const std::string& role)
{
    if (role == "owner")
        return qt(locale::tr("Właściciel"));
    if (role == "viewer")
        return qt(locale::tr("Tylko odczyt"));
    return qt(locale::tr("Edycja"));
}

Description describe(const SyncDialog& dialog, std::optional<std::string> auto_sync_error,
                     std::optional<std::string> profile_error)
{
    Description d;
    if (dialog.root) {
        for (const Binding& binding : dialog.config.bindings) {
            // Paths are compared by their parts without asking the disk: "/a/b" and "/a/./b" don't
            // match.
            if (binding.root == *dialog.root) {
                d.binding = binding;
                break;
            }
        }
    }
    const bool signed_in = dialog.account.has_value();
    const bool bound_here = d.binding && signed_in && d.binding->user == dialog.account->user_id;
    // A bound root is OtherAccount when nobody is signed in, too.
    d.standing = !d.binding ? Standing::Local : bound_here ? Standing::BoundHere : Standing::OtherAccount;
    // An automatic sync error is shown only for a root bound to the signed-in account, and
    // dialog.message goes before it.
    if (!bound_here)
        auto_sync_error.reset();
    std::optional<std::string> status = dialog.message ? dialog.message : auto_sync_error;
    d.idle = dialog.idle();

    d.header = !dialog.share;
    if (dialog.share) {
        d.notebook_name = dialog.root ? path_text(dialog.root->filename()) : QString();
        d.local_note = d.standing == Standing::Local;
    }
    if (status) {
        d.status = qt(*status);
        // The view dereferences dialog.retry when this is true, so it must imply that a value is
        // there.
        d.retry = dialog.retry.has_value() && d.idle;
    }
    if (signed_in && profile_error)
        d.profile_error = qt(locale::tr("Profil konta:")) + QLatin1Char(' ') + qt(*profile_error);

    // The first match wins: a signed-out dialog with a job running shows Busy, not the sign-in
    // form. Past the sign-in test an account is present.
    if (dialog.browser_task)
        d.action = Action::BrowserPending;
    else if (dialog.busy)
        d.action = Action::Busy;
    else if (!signed_in)
        d.action = Action::SignIn;
    else if (dialog.share) {
        if (d.standing == Standing::Local)
            d.action = Action::ShareEnable;
        else if (d.standing == Standing::OtherAccount)
            d.action = Action::OtherAccount;
        else if (d.binding->role != "owner")
            d.action = Action::OwnerOnly;
        else
            d.action = dialog.invite_link ? Action::InviteReady : Action::InviteForm;
    } else
        d.action = Action::AccountPage;

    d.privacy = !dialog.share;
    d.footer = !dialog.page;
    d.close = d.footer && d.idle;
    d.challenge = dialog.challenge.has_value();

    if (d.action == Action::AccountPage) {
        d.account_label = dialog.account->email ? qt(*dialog.account->email) : qt(locale::tr("Konto Tavrik"));
        if (dialog.root) {
            CurrentNotebook current;
            const auto name = dialog.root->filename();
            // A root such as "/" has an empty filename; its whole path is shown instead.
            current.name = path_text(name.empty() ? *dialog.root : name);
            switch (d.standing) {
            case Standing::Local:
                current.status = qt(locale::tr("Tylko na tym urządzeniu"));
                // The view picks the button's caption and action by this name; left empty, as for
                // another account, no button is drawn.
                current.button = QStringLiteral("enable-sync");
                break;
            case Standing::OtherAccount:
                current.status = qt(locale::tr("Połączony z innym kontem"));
                break;
            case Standing::BoundHere:
                current.status = qt(locale::tr("Synchronizacja włączona"));
                current.button = QStringLiteral("sync-this-root");
                break;
            }
            d.current = std::move(current);
        }
        d.notebooks = account_rows(dialog);
    }
    return d;
}

} // namespace tavrik_desktop::workspace::sync
