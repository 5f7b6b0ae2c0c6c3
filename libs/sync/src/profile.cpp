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

constexpr std::array<std::string_view, 3> FIELDS = { "name", "accent", "avatar" };

using Field = std::optional<std::string> ProfileChanges::*;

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

tavrik_common::Result<ProfileChanges> ProfileChanges::from_json(const Json& value)
{
    if (!value.is_object())
        return make_error(ErrorKind::InvalidData,
            "invalid type: " + tavrik_common::describe_json(value) + ", expected struct ProfileChanges");
    ProfileChanges changes;
    for (auto it = value.begin(); it != value.end(); ++it) {
        auto field = member(it.key());
        if (!field)
            return make_error(ErrorKind::InvalidData,
                "unknown field `" + it.key() + "`, expected one of `name`, `accent`, `avatar`");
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

constexpr std::array<std::string_view, 7> ACCENTS = { "pink", "purple", "blue", "teal", "green", "orange", "red" };
constexpr std::array<std::string_view, 9> AVATARS
    = { "initials", "hammer", "saw", "laptop", "paint", "garden", "abacus", "coffee", "vlogger" };

bool valid_name(std::string_view name)
{
    const std::string_view trimmed = tavrik_common::unicode::trim(name);
    std::size_t units = 0;
    for (std::size_t offset = 0; offset < trimmed.size();) {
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

} // namespace tavrik_sync::profile
