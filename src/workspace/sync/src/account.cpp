/*
 * Keeps the signed-in account in a private session file and a generated device name in a file of
 * its own. All session access goes through storage::read and storage::write, where a fixed marker
 * stands for being signed out. New bytes are first written to a staged file, which then takes the
 * final name. Saving seals the token through the protection port and loading opens it again; both
 * loaders treat a session for a server other than the default as signed out.
 */
#include "tavrik_desktop/workspace/sync/account.h"

#include "tavrik_common/json.h"
#include "tavrik_common/json_read.h"
#include "tavrik_common/unicode.h"
#include "tavrik_desktop/workspace/sync/error_text.h"
#include "tavrik_desktop/workspace/sync/ports.h"
#include "tavrik_desktop/workspace/sync/protection.h"
#include "tavrik_platform/file.h"

#include "private_file.h"

#include <QtCore/QUuid>

namespace tavrik_desktop::workspace::sync::account {

using tavrik_common::ErrorKind;
using tavrik_common::Json;
using tavrik_sync::Error;

namespace {

constexpr std::string_view SESSION_FILE = "sync-session.json";
constexpr std::string_view DEVICE_FILE = "sync-device-name";
constexpr std::string_view CLEAR_TOKEN = "token";
// The presence of this member tells load_account that the token is sealed; without it the token is
// taken as clear text.
constexpr std::string_view PROTECTED_TOKEN = "protected_token";

// The stored object, the clear token's member still named as stored. The
// reader's messages may quote the text they stopped at, which can be a
// token: only the part before the quote is kept.
Result<Json> parse_object(std::string_view bytes)
{
    auto parsed = tavrik_common::parse_json(bytes);
    if (!parsed) {
        std::string message = std::move(parsed).error().message;
        if (auto quote = message.find("; last read: "); quote != std::string::npos)
            message.resize(quote);
        return Error(sync::string(message));
    }
    if (!parsed->is_object())
        return Error(
            sync::string("invalid type: " + tavrik_common::describe_json(*parsed) + ", expected struct Account"));
    return std::move(parsed).value();
}

// A member that is present but null gives the type message, not the missing-field one.
Result<std::string> required_text(const Json& object, std::string_view name)
{
    auto member = object.find(name);
    if (member == object.end())
        return Error(sync::string("missing field `" + std::string(name) + "`"));
    if (!member->is_string())
        return Error(sync::string("invalid type: " + tavrik_common::describe_json(*member) + ", expected a string"));
    return member->get<std::string>();
}

} // namespace

namespace storage {

Result<std::filesystem::path> path()
{
    auto data = sync_ports()->data_folder();
    if (!data)
        return Error(NO_DATA_FOLDER);
    return *data / "Tavrik Desktop" / "private" / SESSION_FILE;
}

// Writes the bytes to a staged file beside the target, making the folder first. Staying in the
// same folder keeps both on one filesystem, which a rename needs. The modes 0700 and 0600 limit
// access to the owner.
Result<std::filesystem::path> stage(const std::filesystem::path& path, std::string_view bytes)
{
    if (!path.has_parent_path())
        return Error(NO_SESSION_FOLDER);
    const auto folder = path.parent_path();
    if (auto made = detail::make_folder(folder, 0700); !made)
        return made.error();
    return detail::stage_file(folder, bytes, 0600, true);
}

Result<std::optional<std::string>> read()
{
    const auto file = TAVRIK_TRY(path());
    auto bytes = tavrik_platform::read_regular_file(file);
    // Only a missing file leads to writing the marker. Any other read error skips this block and
    // is returned below, so an unreadable session is not replaced by a signed-out one.
    if (!bytes && bytes.error().kind == ErrorKind::NotFound) {
        // First run: mark the signed-out state, unless another writer has
        // stored a session meanwhile.
        const auto staged = TAVRIK_TRY(stage(file, SIGNED_OUT));
        bool exists = false;
        auto placed = detail::place_new(staged, file, exists);
        if (placed)
            return std::optional<std::string>();
        // The flag tells a lost race from a real failure. If another writer placed the file first,
        // its content is read next and handled like a file that was there from the start.
        if (!exists)
            return placed.error();
        bytes = tavrik_platform::read_regular_file(file);
    }
    if (!bytes)
        return Error::from(bytes.error());
    // The marker is compared byte for byte, so signing out must write exactly SIGNED_OUT, as
    // forget does.
    if (*bytes == SIGNED_OUT)
        return std::optional<std::string>();
    return std::optional<std::string>(std::move(*bytes));
}

Result<void> write(std::string_view bytes)
{
    const auto file = TAVRIK_TRY(path());
    const auto staged = TAVRIK_TRY(stage(file, bytes));
    // The bytes are complete in the staged file before it takes over the session's name. If the
    // rename fails, the staged copy of the session is removed; the result of that removal is
    // ignored, so the caller gets the rename's error.
    if (auto moved = tavrik_platform::rename_replace(staged, file); !moved) {
        (void)tavrik_platform::remove_file(staged);
        return Error::from(moved.error());
    }
    return {};
}

// Signing out overwrites the session with the marker instead of deleting the file, so the next
// read finds the marker in place.
Result<void> forget() { return write(SIGNED_OUT); }

} // namespace storage

Result<Account> save_account(Account account)
{
    const auto ports = sync_ports();
    // These four members enter the JSON as they are and must be UTF-8. The token is not checked
    // here because only its protected form is stored.
    for (const auto& member : { account.server, account.user_id, account.email.value_or(""), account.device_id })
        if (!tavrik_common::unicode::valid_utf8(member))
            return Error(sync::string(tavrik_common::unicode::NOT_UTF8_MESSAGE));
    Json stored = Json::object();
    stored["server"] = account.server;
    // The user id goes in beside the token, and load_account hands the stored user_id back to
    // unprotect, so both members must come from the same account.
    stored[std::string(PROTECTED_TOKEN)] = TAVRIK_TRY(ports->protection->protect(account.token, account.user_id));
    stored["user_id"] = account.user_id;
    stored["email"] = account.email ? Json(*account.email) : Json(nullptr);
    stored["device_id"] = account.device_id;
    TAVRIK_TRY(storage::write(tavrik_common::write_compact(stored)));
    return account;
}

Result<std::optional<Account>> load_account()
{
    const auto ports = sync_ports();
    const auto bytes = TAVRIK_TRY(storage::read());
    if (!bytes)
        return std::optional<Account>();
    Json object = TAVRIK_TRY(parse_object(*bytes));
    const bool clear = !object.contains(PROTECTED_TOKEN);
    if (!clear) {
        const auto sealed = TAVRIK_TRY(required_text(object, PROTECTED_TOKEN));
        const auto user = TAVRIK_TRY(required_text(object, "user_id"));
        // The opened token goes under the clear member's name, so Account::from_json gets sealed
        // and clear sessions in the same shape.
        object[std::string(CLEAR_TOKEN)] = TAVRIK_TRY(ports->protection->unprotect(sealed, user));
    }
    auto parsed = Account::from_json(object);
    if (!parsed)
        return Error(sync::string(std::move(parsed).error()));
    Account account = std::move(parsed).value();
    // The file is left as it is, so the session counts again once the default server matches. The
    // test comes before the rewrite below, which therefore touches only sessions for the current
    // server.
    if (account.server != ports->default_server)
        return std::optional<Account>();
    if (clear) {
        // Replace the clear text now; a failure is tried again next time.
        if (auto saved = save_account(account); !saved)
            ports->standard_error("The sign-in token could not be stored protected: " + saved.error().message);
    }
    return std::optional<Account>(std::move(account));
}

// Reads just the two identifying members and leaves the token sealed, so it works even when the
// protection cannot answer.
Result<std::optional<AccountKey>> load_account_key()
{
    const auto bytes = TAVRIK_TRY(storage::read());
    if (!bytes)
        return std::optional<AccountKey>();
    const Json object = TAVRIK_TRY(parse_object(*bytes));
    // One member a statement: a return out of the second inside the braces
    // would leave the first one's text undestroyed.
    auto server = TAVRIK_TRY(required_text(object, "server"));
    auto user = TAVRIK_TRY(required_text(object, "user_id"));
    AccountKey key { std::move(server), std::move(user) };
    if (key.server != sync_ports()->default_server)
        return std::optional<AccountKey>();
    return std::optional<AccountKey>(std::move(key));
}

Result<std::string> device_name()
{
    const auto folder = sync_ports()->settings_folder();
    if (!folder || folder->empty())
        return Error(NO_SETTINGS_FOLDER);
    const auto file = *folder / DEVICE_FILE;
    auto read_name = [&file]() -> Result<std::string> {
        auto text = tavrik_platform::read_regular_file(file);
        if (!text)
            return Error::from(text.error());
        if (!tavrik_common::unicode::valid_utf8(*text))
            return Error(tavrik_common::unicode::NOT_UTF8_MESSAGE);
        return std::move(text).value();
    };
    auto text = tavrik_platform::read_regular_file(file);
    // The read above only tests for presence. Any outcome but a missing file goes to read_name,
    // which reads again and checks the encoding, so a damaged or unreadable name gives an error
    // and is not replaced by a new one.
    if (text || text.error().kind != ErrorKind::NotFound)
        return read_name();

    // The random UUID keeps the names of two installations apart.
    const std::string name = "Tavrik (linux) " + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    if (auto made = detail::make_folder(*folder, 0777); !made)
        return Error(sync::string(std::move(made).error()));
    auto staged = detail::stage_file(*folder, name, 0666, false);
    if (!staged)
        return Error(sync::string(std::move(staged).error()));
    bool exists = false;
    // The new name counts only if its file was placed while none existed. Otherwise two callers
    // starting together could go on with different names.
    auto placed = detail::place_new(*staged, file, exists);
    if (placed)
        return name;
    if (!exists)
        return placed.error();
    // Another caller made a name first: everybody uses that one.
    auto winner = read_name();
    if (!winner)
        return Error(sync::string(std::move(winner).error()));
    return winner;
}

} // namespace tavrik_desktop::workspace::sync::account
