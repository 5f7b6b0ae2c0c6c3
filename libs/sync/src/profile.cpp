#include "tavrik_sync/profile.h"

#include "tavrik_common/json_read.h"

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

} // namespace tavrik_sync::profile
