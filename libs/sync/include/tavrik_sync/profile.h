// Records of the account profile exchange with the sync server.
#pragma once

#include "tavrik_common/json.h"
#include "tavrik_common/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace tavrik_sync::profile {

// A partial profile update: a present field replaces the profile's value.
// The desktop keeps unsent changes in this form in its preferences.
struct ProfileChanges {
    std::optional<std::string> name;
    std::optional<std::string> accent; // accent colour word
    std::optional<std::string> avatar; // avatar word

    // An object holding only the present fields, in the order "name",
    // "accent", "avatar"; {} without changes.
    tavrik_common::Json to_json() const;
    // Reads such an object: a missing member or null is absent. Another
    // value type, an unknown key or anything but an object fails with
    // invalid data and a message naming what was wrong (an unknown key's
    // names the three allowed keys). Repeated keys are the parser's to refuse.
    static tavrik_common::Result<ProfileChanges> from_json(const tavrik_common::Json& value);

    // Whether the server would take the change: at least one field; a name
    // of at most 100 UTF-16 units once trimmed of white space, without
    // control characters (an empty name is fine); an accent and an avatar
    // the server knows. Errors (invalid input): "Provide at least one
    // profile field", "Invalid profile name", "Invalid profile accent",
    // "Invalid profile avatar".
    tavrik_common::VoidResult validate() const;

    friend bool operator==(const ProfileChanges&, const ProfileChanges&) = default;
};

// The account's profile as the sync server keeps it: the words as the server
// sent them, and the revision a change is based on ("0" for a profile never
// saved on the server).
struct AccountProfile {
    std::string user_id;
    std::string name;
    std::string accent;
    std::string avatar;
    std::string revision;
    std::optional<std::string> updated_at;

    // The members above in order, "updated_at" null when absent.
    tavrik_common::Json to_json() const;
    // An object with string "user_id", "name", "accent", "avatar" and
    // "revision" (a missing one fails with "missing field `name`") and
    // "updated_at" a string, null or absent; other keys are ignored.
    static tavrik_common::Result<AccountProfile> from_json(const tavrik_common::Json& value);

    friend bool operator==(const AccountProfile&, const AccountProfile&) = default;
};

// The server's answer to a change: its profile afterwards, and whether it
// refused the change as based on an old revision (the profile is then the
// current one, unchanged).
struct ProfileUpdate {
    AccountProfile profile;
    bool conflict = false;

    // {"profile":…,"conflict":…}
    tavrik_common::Json to_json() const;

    friend bool operator==(const ProfileUpdate&, const ProfileUpdate&) = default;
};

// A revision as the server writes it: decimal digits without leading zero
// ("0" alone), at most 9223372036854775807. Else "Invalid profile revision"
// (invalid input).
tavrik_common::VoidResult revision(std::string_view text);

} // namespace tavrik_sync::profile
