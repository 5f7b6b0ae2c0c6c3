/*
 * Reads, checks and writes the list that ties local folders to remote notebooks, kept as JSON, and
 * answers for a folder whether it is bound and whether it may be written. Loading goes through
 * parse, which stops at the first malformed entry, so a caller gets either a complete config or an
 * error. Saving runs the same parse over the text on disk before replacing it.
 */
#include "tavrik_desktop/workspace/sync/config.h"

#include "tavrik_common/json.h"
#include "tavrik_common/json_read.h"
#include "tavrik_common/unicode.h"
#include "tavrik_desktop/preferences/state_file.h"
#include "tavrik_desktop/workspace/desktop_state/paths.h"
#include "tavrik_platform/file.h"

#include <array>

namespace tavrik_desktop::workspace::sync {

using tavrik_common::ErrorKind;
using tavrik_common::Json;
using tavrik_common::JsonPointer;
using tavrik_common::make_error;
using tavrik_common::Result;
using tavrik_common::VoidResult;

namespace {

// The order matters: parse stores the string for FIELDS[i] in values[i] and then fills a Binding
// by position.
constexpr std::array<std::string_view, 4> FIELDS { "root", "user", "remote", "role" };

} // namespace

Result<SyncConfig> SyncConfig::parse(std::string_view text)
{
    auto parsed = preferences::parse_state_json(text);
    if (!parsed)
        return parsed.error();
    const Json& root = *parsed;
    const preferences::JsonSource source { text };
    if (!root.is_object())
        return source.refuse({}, "invalid type: " + tavrik_common::describe_json(root) + ", expected struct SyncConfig");
    SyncConfig config;
    auto list = root.find("bindings");
    // No "bindings" member means an empty list. A member of another type, null included, is
    // refused below.
    if (list == root.end())
        return config;
    if (!list->is_array())
        return source.refuse({ std::string("bindings") },
            "invalid type: " + tavrik_common::describe_json(*list) + ", expected a sequence");
    config.bindings.reserve(list->size());
    for (std::size_t index = 0; index < list->size(); ++index) {
        const Json& entry = (*list)[index];
        const JsonPointer at { std::string("bindings"), index };
        if (!entry.is_object())
            return source.refuse(at, "invalid type: " + tavrik_common::describe_json(entry) + ", expected struct Binding");
        // These pointers borrow strings owned by the parsed document, which outlives the loop. All
        // four are set before use, because a missing or non-string field returns first.
        std::array<const std::string*, 4> values {};
        for (std::size_t field = 0; field < FIELDS.size(); ++field) {
            auto member = entry.find(FIELDS[field]);
            if (member == entry.end())
                return source.refuse(at, "missing field `" + std::string(FIELDS[field]) + "`");
            if (!member->is_string()) {
                // With a number as the role of the second entry, the pointer becomes bindings, 1,
                // role, so the message names the value and not just its entry.
                JsonPointer inner = at;
                inner.emplace_back(std::string(FIELDS[field]));
                return source.refuse(inner,
                    "invalid type: " + tavrik_common::describe_json(*member) + ", expected a string");
            }
            values[field] = member->get_ptr<const std::string*>();
        }
        config.bindings.push_back(Binding { std::filesystem::path(*values[0]), *values[1], *values[2], *values[3] });
    }
    return config;
}

Result<SyncConfig> SyncConfig::load(const std::filesystem::path& path)
{
    auto bytes = tavrik_platform::read_regular_file(path);
    if (!bytes) {
        // Only a missing file counts as an empty config. Other read errors reach the caller, so
        // they are not mistaken for having no bindings.
        if (bytes.error().kind == ErrorKind::NotFound)
            return SyncConfig {};
        return bytes.error();
    }
    return parse(*bytes);
}

VoidResult SyncConfig::save(const std::filesystem::path& path) const
{
    Json list = Json::array();
    for (const auto& binding : bindings) {
        // JSON text must be UTF-8, while a Linux path can hold other bytes. One such root fails
        // the whole save before the file is touched.
        if (!tavrik_common::unicode::valid_utf8(binding.root.native()))
            return make_error(ErrorKind::InvalidData, std::string(INVALID_ROOT));
        Json entry = Json::object();
        entry["root"] = binding.root.native();
        entry["user"] = binding.user;
        entry["remote"] = binding.remote;
        entry["role"] = binding.role;
        list.push_back(std::move(entry));
    }
    Json record = Json::object();
    record["bindings"] = std::move(list);

    // A file that does not read is set aside before it is replaced, unless
    // another writer replaced it already.
    if (auto current = tavrik_platform::read_regular_file(path); current && !parse(*current)) {
        std::optional<std::string> unreadable = std::move(*current);
        // If the old text cannot be set aside, the save stops here, before save_json would
        // overwrite it.
        if (auto kept = preferences::set_aside_unreadable(path, unreadable); !kept)
            return kept.error();
    }
    return preferences::save_json(path, record);
}

bool SyncConfig::binds(const std::filesystem::path& root) const
{
    for (const auto& binding : bindings)
        if (desktop_state::same_path(binding.root, root))
            return true;
    return false;
}

// The first binding with this root decides. Every role except "viewer" permits writing, and so
// does a folder without a binding.
bool SyncConfig::writable(const std::filesystem::path& root) const
{
    for (const auto& binding : bindings)
        if (desktop_state::same_path(binding.root, root))
            return binding.role != "viewer";
    return true;
}

} // namespace tavrik_desktop::workspace::sync
