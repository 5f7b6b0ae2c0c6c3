// What the sync dialog shows for its state, without widgets: the view builds
// exactly these blocks, so the state table is tested here. Texts are as
// shown (translated); names, addresses and messages are as received.
#pragma once

#include "tavrik_desktop/workspace/sync/dialog.h"

#include <QString>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrik_desktop::workspace::sync {

// The one block of the action area, first match in this order.
enum class Action {
    BrowserPending, // "Dokończ logowanie w przeglądarce." and "cancel-browser-login"
    Busy, // "Trwa operacja…"
    SignIn, // the sign-in form in "Konto Tavrik"
    ShareEnable, // "share-enable"
    OtherAccount, // "Połączony z innym kontem"
    OwnerOnly, // only the owner may invite
    InviteReady, // the ready text and "share-copy"
    InviteForm, // the invitee input and the invite buttons
    AccountPage,
};

// How the dialog's notebook stands against the signed-in account.
enum class Standing { Local, OtherAccount, BoundHere };

struct CurrentNotebook {
    QString name;
    QString status;
    // "enable-sync", "sync-this-root" or none.
    QString button;
};

struct AccountNotebookRow {
    RemoteNotebook notebook;
    QString role;
    std::optional<QString> usage;
    // The bound folder exists (not following a link).
    bool downloaded = false;
    // The local copy, present when bound for this account.
    std::optional<Binding> local;
    bool can_invite = false;
    // Every row after the first is separated by a top border.
    bool top_border = false;
};

struct Description {
    std::optional<Binding> binding;
    Standing standing = Standing::Local;
    bool idle = true;

    bool header = false;
    // The sharing dialog's card: the notebook's name (may be empty).
    std::optional<QString> notebook_name;
    bool local_note = false;
    std::optional<QString> status;
    bool retry = false;
    std::optional<QString> profile_error;
    Action action = Action::AccountPage;
    bool privacy = false;
    // The modal variants' footer, and whether it holds "close-sync".
    bool footer = false;
    bool close = false;

    // The sign-in form: the code input and "verify-code" instead of
    // "request-code".
    bool challenge = false;
    // The account page.
    QString account_label;
    std::optional<CurrentNotebook> current;
    std::vector<AccountNotebookRow> notebooks;
};

// `auto_sync_error`: what the automatic runs hold for the dialog's root;
// `profile_error`: the latest profile run's error for the account. Asks the
// file system whether each bound account notebook's folder exists.
Description describe(const SyncDialog& dialog, std::optional<std::string> auto_sync_error,
                     std::optional<std::string> profile_error);

// The role line of an account notebook.
QString role_text(const std::string& role);

} // namespace tavrik_desktop::workspace::sync
