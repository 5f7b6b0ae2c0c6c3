/*
 * Keeps the finished introductions as a small JSON object beside the preferences. read does the
 * parsing and checking; load turns its errors into an empty record, while finish tells them apart.
 * finish adds its flag to what the file holds now, not to this object's copy, and changes the
 * object only once the file is saved.
 */
#include "tavrik_desktop/workspace/feature_intro/completed.h"

#include "tavrik_desktop/preferences/state_file.h"
#include "tavrik_platform/file.h"

#include <ostream>
#include <string>

namespace tavrik_desktop::workspace::feature_intro {

using tavrik_common::ErrorKind;
using tavrik_common::Json;
using tavrik_common::Result;
using tavrik_common::VoidResult;

std::filesystem::path Completed::file(const std::filesystem::path& preferences_path)
{
    // "config/preferences.json" gives "config/feature-intros.json".
    return preferences_path.parent_path() / FILE_NAME;
}

Result<Completed> Completed::read(const std::filesystem::path& preferences_path)
{
    auto bytes = tavrik_platform::read_regular_file(file(preferences_path));
    if (!bytes) {
        if (bytes.error().kind == ErrorKind::NotFound)
            return Completed {};
        return std::move(bytes).error();
    }
    const std::string& text = *bytes;
    auto document = TAVRIK_TRY(preferences::parse_state_json(text));
    // Keeps the text at hand so that refuse can turn a key into a line and column.
    const preferences::JsonSource source { text };
    if (!document.is_object())
        return source.refuse({},
            "invalid type: " + tavrik_common::describe_json(document) + ", expected struct Completed");
    Completed read;
    for (auto it = document.begin(); it != document.end(); ++it) {
        // An unknown key maps to null and is skipped before the type check, so its value may be of
        // any type.
        bool* flag = it.key() == "tasks" ? &read.tasks : it.key() == "calendar" ? &read.calendar : nullptr;
        if (!flag)
            continue;
        if (!it.value().is_boolean())
            return source.refuse({ it.key() },
                "invalid type: " + tavrik_common::describe_json(it.value()) + ", expected a boolean");
        *flag = it.value().get<bool>();
    }
    return read;
}

Completed Completed::load(const std::optional<std::filesystem::path>& preferences_path)
{
    if (!preferences_path)
        return {};
    auto read_back = read(*preferences_path);
    return read_back ? *read_back : Completed {};
}

VoidResult Completed::finish(bool calendar_intro, const std::optional<std::filesystem::path>& preferences_path)
{
    if (!preferences_path) {
        (calendar_intro ? calendar : tasks) = true;
        return {};
    }
    auto stored = read(*preferences_path);
    // A file that holds no valid record is replaced rather than refused:
    // refusing it would keep the card up for good, and the calendar card has
    // nothing else that hides it.
    if (!stored && stored.error().kind != ErrorKind::InvalidData)
        return std::move(stored).error();
    // With {"calendar": true} stored, finish(false) writes both flags as true, even if this object
    // still had `calendar` false.
    Completed next = stored ? *stored : Completed {};
    (calendar_intro ? next.calendar : next.tasks) = true;
    // A failed save returns here, before `*this` is assigned.
    TAVRIK_TRY(preferences::save_json(file(*preferences_path), next.to_json()));
    *this = next;
    return {};
}

Json Completed::to_json() const
{
    Json out = Json::object();
    out["tasks"] = tasks;
    out["calendar"] = calendar;
    return out;
}

std::ostream& operator<<(std::ostream& out, const Completed& completed)
{
    return out << "{tasks: " << completed.tasks << ", calendar: " << completed.calendar << "}";
}

} // namespace tavrik_desktop::workspace::feature_intro
