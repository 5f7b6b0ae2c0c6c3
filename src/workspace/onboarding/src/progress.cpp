/*
 * Keeps the progress of the onboarding steps as JSON and reads it back. Saving goes from
 * progress_json to the preferences writer; loading reads the whole file, then read_progress checks
 * it member by member and stops at the first wrong one. An absent member leaves the default of
 * Progress, while a wrong type or an unknown name refuses the whole record. load_progress keeps a
 * missing file apart from an unreadable one, so a caller can tell a first start from a damaged
 * state.
 */
#include "tavrik_desktop/workspace/onboarding/progress.h"

#include "tavrik_common/json_read.h"
#include "tavrik_desktop/preferences/state_file.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tavrik_desktop::workspace::onboarding {

using tavrik_common::Json;
using tavrik_common::Result;
using preferences::JsonSource;

namespace {

// The order must follow the Step enumeration, because step_name indexes with the value and
// step_named casts the index back: index 3 is "Code". These strings are also what the file holds,
// so renaming one makes older files unreadable. The refusal text in read_progress repeats the
// list.
constexpr std::array<std::string_view, 9> STEP_NAMES {
    "Welcome", "Choice", "Email", "Code", "Account", "Notebook", "Restore", "Profile", "Done",
};

// Nothing is written as null, so the member is always present; optional_text turns null back into
// nothing.
Json path_json(const std::optional<std::filesystem::path>& path)
{
    return path ? Json(path->native()) : Json(nullptr);
}

Json text_json(const std::optional<std::string>& text)
{
    return text ? Json(*text) : Json(nullptr);
}

// Reads one optional string member; null and absence are both nothing.
Result<std::optional<std::string>> optional_text(const Json& record, const char* key, const JsonSource& source)
{
    auto found = record.find(key);
    // Only null and absence become nothing. An empty string is kept as a value, and a number is
    // refused.
    if (found == record.end() || found->is_null())
        return std::optional<std::string>();
    if (!found->is_string())
        return source.refuse({ std::string(key) },
            "invalid type: " + tavrik_common::describe_json(*found) + ", expected a string");
    return std::optional<std::string>(found->get<std::string>());
}

Result<std::optional<std::filesystem::path>> optional_path(const Json& record, const char* key, const JsonSource& source)
{
    auto text = TAVRIK_TRY(optional_text(record, key, source));
    if (!text)
        return std::optional<std::filesystem::path>();
    return std::optional<std::filesystem::path>(std::filesystem::path(*text));
}

} // namespace

// There is no range check, so the value must be one of the nine steps.
std::string_view step_name(Step step)
{
    return STEP_NAMES[static_cast<std::size_t>(step)];
}

// The comparison is exact: "Code" gives a step, "code" gives nothing.
std::optional<Step> step_named(std::string_view name)
{
    for (std::size_t i = 0; i < STEP_NAMES.size(); ++i)
        if (STEP_NAMES[i] == name)
            return static_cast<Step>(i);
    return std::nullopt;
}

// The progress file sits beside the preferences file: a/prefs.json gives a/onboarding.json.
std::filesystem::path progress_path(const std::filesystem::path& preferences_path)
{
    return preferences_path.parent_path() / "onboarding.json";
}

namespace {

// Shared by write_progress and save_progress, so both produce the same members. A member added
// here needs its reader in read_progress.
Json progress_json(const Progress& p)
{
    Json record = Json::object();
    record["step"] = std::string(step_name(p.step));
    record["parent"] = path_json(p.parent);
    record["user"] = text_json(p.user);
    record["root"] = path_json(p.root);
    record["first_note"] = text_json(p.first_note);
    record["preparing_local"] = p.preparing_local;
    record["starter_language"] = p.starter_language
        ? Json(*p.starter_language == StarterLanguage::Polish ? "polish" : "english")
        : Json(nullptr);
    record["new_remote"] = text_json(p.new_remote);
    // Starts as an object, so an empty map is written as {} and not as null.
    Json restored = Json::object();
    for (const auto& [id, folder] : p.restored)
        restored[id] = folder.native();
    record["restored"] = std::move(restored);
    return record;
}

} // namespace

std::string write_progress(const Progress& progress)
{
    return tavrik_common::write_pretty(progress_json(progress));
}

Result<Progress> read_progress(std::string_view text)
{
    Json record = TAVRIK_TRY(preferences::parse_state_json(text));
    // Refusals are built from the source text together with the path of keys to the bad member.
    const JsonSource source { text };
    if (!record.is_object())
        return source.refuse({}, "invalid type: " + tavrik_common::describe_json(record) + ", expected struct Progress");
    Progress p;
    // Unlike the members below, a null step is refused; only a missing one keeps the default.
    if (auto step = record.find("step"); step != record.end()) {
        if (!step->is_string())
            return source.refuse({ std::string("step") },
                "invalid type: " + tavrik_common::describe_json(*step) + ", expected a step name");
        auto named = step_named(step->get<std::string>());
        if (!named)
            return source.refuse({ std::string("step") }, "unknown variant `" + tavrik_common::printable_excerpt(step->get<std::string>())
                    + "`, expected one of `Welcome`, `Choice`, `Email`, `Code`, `Account`, `Notebook`, `Restore`, "
                      "`Profile`, `Done`");
        p.step = *named;
    }
    p.parent = TAVRIK_TRY(optional_path(record, "parent", source));
    p.user = TAVRIK_TRY(optional_text(record, "user", source));
    p.root = TAVRIK_TRY(optional_path(record, "root", source));
    p.first_note = TAVRIK_TRY(optional_text(record, "first_note", source));
    if (auto preparing = record.find("preparing_local"); preparing != record.end() && !preparing->is_null()) {
        // No conversion takes place: 1 or "true" is refused.
        if (!preparing->is_boolean())
            return source.refuse({ std::string("preparing_local") },
                "invalid type: " + tavrik_common::describe_json(*preparing) + ", expected a boolean");
        p.preparing_local = preparing->get<bool>();
    }
    // The body runs only when a string was found, so null or absence leaves the language unset.
    if (auto language = TAVRIK_TRY(optional_text(record, "starter_language", source))) {
        if (*language == "polish")
            p.starter_language = StarterLanguage::Polish;
        else if (*language == "english")
            p.starter_language = StarterLanguage::English;
        else
            return source.refuse({ std::string("starter_language") },
                "unknown variant `" + tavrik_common::printable_excerpt(*language) + "`, expected `polish` or `english`");
    }
    p.new_remote = TAVRIK_TRY(optional_text(record, "new_remote", source));
    if (auto restored = record.find("restored"); restored != record.end() && !restored->is_null()) {
        if (!restored->is_object())
            return source.refuse({ std::string("restored") },
                "invalid type: " + tavrik_common::describe_json(*restored) + ", expected a map");
        for (auto entry = restored->begin(); entry != restored->end(); ++entry) {
            // Null is refused inside the map, and one bad entry fails the whole read. The path in
            // the refusal names the entry, for example restored and then n1.
            if (!entry->is_string())
                return source.refuse({ std::string("restored"), entry.key() },
                    "invalid type: " + tavrik_common::describe_json(*entry) + ", expected a string");
            p.restored[entry.key()] = std::filesystem::path(entry->get<std::string>());
        }
    }
    return p;
}

tavrik_common::VoidResult save_progress(const std::filesystem::path& path, const Progress& progress)
{
    return preferences::save_json(path, progress_json(progress));
}

ProgressFile load_progress(const std::filesystem::path& path)
{
    std::error_code missing;
    // A failed check, such as one for lack of access, sets missing and goes on to the open below,
    // so it is not mistaken for an absent file.
    if (!std::filesystem::exists(path, missing) && !missing)
        return NoFile {};
    // Cleared so that an old error is not reported as the cause. The stream need not set errno,
    // hence the fallback to EIO.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int code = errno != 0 ? errno : EIO;
        return Unreadable { tavrik_common::Error::from_errno(code).message };
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return Unreadable { tavrik_common::Error::from_errno(EIO).message };
    auto read = read_progress(text);
    if (!read)
        return Unreadable { read.error().message };
    return std::move(read).value();
}

} // namespace tavrik_desktop::workspace::onboarding
