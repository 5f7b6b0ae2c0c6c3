#include "tavrik_desktop/preferences/state_file.h"

#include "tavrik_common/unicode.h"
#include "tavrik_notebook/fs_ops.h"
#include "tavrik_platform/file.h"
#include "tavrik_platform/fs.h"

#include <array>
#include <cerrno>
#include <regex>

namespace tavrik_desktop::preferences {

using tavrik_common::Error;
using tavrik_common::ErrorKind;
using tavrik_common::make_error;

namespace {

constexpr std::string_view RESET_MARKER = "reset-pending";
constexpr std::array<std::string_view, 6> RESET_FILES = { "preferences.json", "workspace.json", "onboarding.json",
    "feature-intros.json", "task-views.json", "pinned-notes.json" };

bool all_text_is_utf8(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::string:
        return tavrik_common::unicode::valid_utf8(value.get_ref<const std::string&>());
    case Json::value_t::array:
        for (const auto& element : value)
            if (!all_text_is_utf8(element))
                return false;
        return true;
    case Json::value_t::object:
        for (auto it = value.begin(); it != value.end(); ++it)
            if (!tavrik_common::unicode::valid_utf8(it.key()) || !all_text_is_utf8(it.value()))
                return false;
        return true;
    default:
        return true;
    }
}

std::string at_position(std::string message, tavrik_common::TextPosition position)
{
    return message + " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
}

} // namespace

VoidResult replace_state_file(const std::filesystem::path& target, std::string_view bytes, Permissions permissions)
{
    auto folder = target.parent_path();
    if (folder.empty() || !target.has_filename())
        return make_error(ErrorKind::Other, std::string(NO_SETTINGS_FOLDER));
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return Error::from_errno(error.value());
    // rename() replaces a file without write bits; a state file the user
    // made read-only is meant to stay as it is.
    auto status = tavrik_platform::status_no_follow(target);
    if (status && status->is_regular() && status->is_read_only())
        return Error::from_errno(EACCES);
    auto file = TAVRIK_TRY(tavrik_notebook::fs_ops::AtomicFile::create(folder, ".tmp"));
    if (permissions == Permissions::Kept)
        TAVRIK_TRY(file.copy_permissions_from(target));
    TAVRIK_TRY(file.write(bytes));
    TAVRIK_TRY(file.sync());
    return std::move(file).replace(target);
}

VoidResult save_json(const std::filesystem::path& target, const Json& record)
{
    if (target.parent_path().empty())
        return make_error(ErrorKind::Other, std::string(NO_SETTINGS_FOLDER));
    if (!all_text_is_utf8(record))
        return make_error(ErrorKind::InvalidData, "Settings text is not valid UTF-8");
    return replace_state_file(target, tavrik_common::write_pretty(record), Permissions::Fresh);
}

Result<Json> parse_state_json(std::string_view text)
{
    tavrik_common::ParseOptions options;
    options.reject_duplicate_keys = false; // found below, with their position
    auto parsed = tavrik_common::parse_json(text, options);
    if (!parsed) {
        const std::string& message = parsed.error().message;
        if (message == "unexpected byte-order mark")
            return make_error(ErrorKind::InvalidData, at_position(message, { 1, 1 }));
        // nlohmann: "[json.exception.parse_error.101] parse error at line 1, column 5: <what>"
        static const std::regex NLOHMANN(R"(^\[json\.exception\.[a-z_]+\.\d+\] parse error at line (\d+), column (\d+): (.*)$)");
        std::smatch match;
        if (!std::regex_match(message, match, NLOHMANN))
            return std::move(parsed).error();
        tavrik_common::TextPosition position { std::stoul(match[1]), std::stoul(match[2]) };
        std::string what = match[3];
        if (what.find("unexpected end of input") != std::string::npos)
            what = "unexpected end of file";
        else if (what.rfind("syntax error while parsing value - ", 0) == 0)
            what = what.substr(35);
        return make_error(ErrorKind::InvalidData, at_position(what, position));
    }
    if (auto duplicate = tavrik_common::first_duplicate_key(text))
        return make_error(ErrorKind::InvalidData,
            at_position("duplicate field `" + duplicate->key + "`", duplicate->position));
    return std::move(parsed).value();
}

Error JsonSource::refuse(const tavrik_common::JsonPointer& pointer, std::string message) const
{
    return make_error(ErrorKind::InvalidData,
        at_position(std::move(message), tavrik_common::json_value_position(text, pointer)));
}

VoidResult request_reset(const std::filesystem::path& preferences_path)
{
    if (preferences_path.parent_path().empty())
        return make_error(ErrorKind::Other, std::string(NO_SETTINGS_FOLDER));
    return replace_state_file(preferences_path.parent_path() / RESET_MARKER, "true", Permissions::Fresh);
}

Result<bool> apply_pending_reset(const std::filesystem::path& preferences_path)
{
    auto folder = preferences_path.parent_path();
    auto marker = folder / RESET_MARKER;
    if (!TAVRIK_TRY(tavrik_platform::exists_no_follow(marker)))
        return false;
    for (auto name : RESET_FILES) {
        auto path = name == RESET_FILES.front() ? preferences_path : folder / name;
        auto removed = tavrik_platform::remove_file(path);
        if (!removed && removed.error().kind != ErrorKind::NotFound)
            return std::move(removed).error();
    }
    TAVRIK_TRY(tavrik_platform::remove_file(marker));
    return true;
}

std::optional<std::string> read_kept_file(const std::optional<std::filesystem::path>& path)
{
    if (!path)
        return std::nullopt;
    auto bytes = tavrik_platform::read_regular_file(*path);
    if (!bytes)
        return std::nullopt;
    return std::move(bytes).value();
}

VoidResult set_aside_unreadable(const std::filesystem::path& path, std::optional<std::string>& unreadable)
{
    if (!unreadable)
        return {};
    auto current = tavrik_platform::read_regular_file(path);
    if (current && *current == *unreadable) {
        auto copy = path;
        copy += UNREADABLE_SUFFIX;
        if (auto copied = replace_state_file(copy, *unreadable, Permissions::Fresh); !copied)
            return copied;
    }
    unreadable.reset();
    return {};
}

} // namespace tavrik_desktop::preferences
