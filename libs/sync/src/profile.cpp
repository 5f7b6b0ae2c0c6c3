/*
 * Converts profile edits and stored profiles to and from JSON and checks edited values against
 * fixed rules. Parsing looks only at the shape of the JSON; whether a name, accent or avatar is
 * permitted is decided separately by validate, which from_json does not call. The two parsers
 * differ in strictness: an edit with an unknown key is refused, while an account profile ignores
 * keys it does not use.
 */
#include "tavrik_sync/profile.h"

#include "tavrik_common/json_read.h"
#include "tavrik_common/unicode.h"

#include <algorithm>

#include <array>
#include <string_view>

namespace tavrik_sync::profile {

using tavrik_common::ErrorKind;
using tavrik_common::Json;
using tavrik_common::make_error;

namespace {

// Each key needs a branch in member, because to_json dereferences the result without testing it
// for null.
constexpr std::array<std::string_view, 3> FIELDS = { "name", "accent", "avatar" };

using Field = std::optional<std::string> ProfileChanges::*;

// Gives a pointer to member, so reading and writing the JSON share one mapping from keys to
// fields; null marks an unknown key.
Field member(std::string_view key)
{
    if (key == "name")
        return &ProfileChanges::name;
    if (key == "accent")
        return &ProfileChanges::accent;
    if (key == "avatar")
        return &ProfileChanges::avatar;
    return nullptr;
}

} // namespace

Json ProfileChanges::to_json() const
{
    Json out = Json::object();
    for (auto key : FIELDS) {
        const auto& field = this->*member(key);
        if (field)
            out[std::string(key)] = *field;
    }
    return out;
}

// An empty object parses successfully into changes with nothing set, which validate then refuses.
tavrik_common::Result<ProfileChanges> ProfileChanges::from_json(const Json& value)
{
    if (!value.is_object())
        return make_error(ErrorKind::InvalidData,
            "invalid type: " + tavrik_common::describe_json(value) + ", expected struct ProfileChanges");
    ProfileChanges changes;
    for (auto it = value.begin(); it != value.end(); ++it) {
        // The key is checked before its value, so an unknown key fails even when it holds null.
        auto field = member(it.key());
        if (!field)
            return make_error(ErrorKind::InvalidData,
                "unknown field `" + it.key() + "`, expected one of `name`, `accent`, `avatar`");
        // Null counts as absent: {"name": null} leaves the name unset and cannot be used to clear
        // it.
        if (it->is_null())
            continue;
        if (!it->is_string())
            return make_error(ErrorKind::InvalidData,
                "invalid type: " + tavrik_common::describe_json(*it) + ", expected a string");
        changes.*field = it->get<std::string>();
    }
    return changes;
}

namespace {

// Matched exactly, including case: "powderPink" passes and "powderpink" does not.
constexpr std::array<std::string_view, 9> ACCENTS
    = { "system", "blue", "teal", "green", "orange", "red", "pink", "powderPink", "purple" };
constexpr std::array<std::string_view, 9> AVATARS
    = { "initials", "hammer", "saw", "laptop", "paint", "garden", "abacus", "coffee", "vlogger" };

// Measures the trimmed name in UTF-16 units, not bytes or characters. A code point above 0xffff
// takes two, so 50 such emoji make 100 and pass, while 51 make 102 and fail. A name that trims to
// nothing counts zero and passes.
bool valid_name(std::string_view name)
{
    const std::string_view trimmed = tavrik_common::unicode::trim(name);
    std::size_t units = 0;
    for (std::size_t offset = 0; offset < trimmed.size();) {
        // Advances offset past the code point read; the loop has no other step.
        const char32_t c = tavrik_common::unicode::next_code_point(trimmed, offset);
        if (c < 0x20 || c == 0x7f)
            return false;
        units += c > 0xffff ? 2 : 1;
    }
    return units <= 100;
}

template<std::size_t N>
bool known(const std::array<std::string_view, N>& words, std::string_view word)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

} // namespace

// Reports the first failure only. A field set to an empty string still counts as provided, so an
// empty accent or avatar gets past the first test and fails its word list.
tavrik_common::VoidResult ProfileChanges::validate() const
{
    if (!name && !accent && !avatar)
        return make_error(ErrorKind::InvalidInput, "Provide at least one profile field");
    if (name && !valid_name(*name))
        return make_error(ErrorKind::InvalidInput, "Invalid profile name");
    if (accent && !known(ACCENTS, *accent))
        return make_error(ErrorKind::InvalidInput, "Invalid profile accent");
    if (avatar && !known(AVATARS, *avatar))
        return make_error(ErrorKind::InvalidInput, "Invalid profile avatar");
    return {};
}

// Accepts decimal text from 0 to the largest signed 64-bit value without converting it, so no
// input can overflow.
tavrik_common::VoidResult revision(std::string_view text)
{
    constexpr std::string_view MAX = "9223372036854775807";
    // The empty test is needed because the search also finds no offending character in empty text.
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    // "0" passes but "007" does not. Without leading zeros a shorter text is a smaller number,
    // which the length test below relies on.
    const bool canonical = digits && (text.size() == 1 || text[0] != '0');
    // Same-length decimal texts compare as their values.
    const bool fits = text.size() < MAX.size() || (text.size() == MAX.size() && text <= MAX);
    if (!canonical || !fits)
        return make_error(ErrorKind::InvalidInput, "Invalid profile revision");
    return {};
}

namespace {

// Null is refused here as a wrong type, unlike in ProfileChanges; an empty string is accepted.
tavrik_common::Result<std::string> required_string(const Json& object, const char* name)
{
    auto it = object.find(name);
    if (it == object.end())
        return make_error(ErrorKind::InvalidData, "missing field `" + std::string(name) + "`");
    if (!it->is_string())
        return make_error(ErrorKind::InvalidData,
            "invalid type: " + tavrik_common::describe_json(*it) + ", expected a string");
    return it->get<std::string>();
}

} // namespace

Json AccountProfile::to_json() const
{
    Json out = Json::object();
    out["user_id"] = user_id;
    out["name"] = name;
    out["accent"] = accent;
    out["avatar"] = avatar;
    out["revision"] = revision;
    // The key is written even without a time, as null, which from_json reads back as unset just
    // like a missing key.
    out["updated_at"] = updated_at ? Json(*updated_at) : Json();
    return out;
}

tavrik_common::Result<AccountProfile> AccountProfile::from_json(const Json& value)
{
    if (!value.is_object())
        return make_error(ErrorKind::InvalidData,
            "invalid type: " + tavrik_common::describe_json(value) + ", expected struct AccountProfile");
    AccountProfile profile;
    profile.user_id = TAVRIK_TRY(required_string(value, "user_id"));
    profile.name = TAVRIK_TRY(required_string(value, "name"));
    profile.accent = TAVRIK_TRY(required_string(value, "accent"));
    profile.avatar = TAVRIK_TRY(required_string(value, "avatar"));
    profile.revision = TAVRIK_TRY(required_string(value, "revision"));
    if (auto it = value.find("updated_at"); it != value.end() && !it->is_null()) {
        if (!it->is_string())
            return make_error(ErrorKind::InvalidData,
                "invalid type: " + tavrik_common::describe_json(*it) + ", expected a string or null");
        profile.updated_at = it->get<std::string>();
    }
    return profile;
}

Json ProfileUpdate::to_json() const
{
    Json out = Json::object();
    out["profile"] = profile.to_json();
    out["conflict"] = conflict;
    return out;
}

} // namespace tavrik_sync::profile
