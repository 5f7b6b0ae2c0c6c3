// Which one-time introductions of the task view and the calendar the user
// has finished, as "feature-intros.json" beside "preferences.json" records
// it. Each window reads the file when it is built and keeps its own copy;
// finishing one merges with the file, so one finished in another window is
// kept. No Qt; any thread, takes no lock.
#pragma once

#include "tavrik_common/json.h"
#include "tavrik_common/result.h"

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string_view>

namespace tavrik_desktop::workspace::feature_intro {

inline constexpr std::string_view FILE_NAME = "feature-intros.json";

struct Completed {
    bool tasks = false;
    bool calendar = false;

    // The file beside `preferences_path`.
    static std::filesystem::path file(const std::filesystem::path& preferences_path);

    // The stored record. A missing file is both flags false; each key is
    // optional, other keys are ignored. Errors: the system's when the file
    // cannot be read; invalid data, with line and column, for text that is
    // not JSON, a repeated key, a value that is not a boolean or a document
    // that is not an object.
    [[nodiscard]] static tavrik_common::Result<Completed> read(const std::filesystem::path& preferences_path);
    // read, where no path and every error give both flags false.
    static Completed load(const std::optional<std::filesystem::path>& preferences_path);

    // Marks the calendar's introduction finished when `calendar`, else the
    // task view's. Without a path only this value changes.
    // With one, the file is read again and the flag set in what it holds,
    // which is written with save_json and then replaces this value; a file
    // that does not hold a valid record counts as both flags false and is
    // replaced. A failure to read the file (any error but invalid data) or
    // to write it is returned and leaves this value as it was.
    [[nodiscard]] tavrik_common::VoidResult finish(bool calendar,
        const std::optional<std::filesystem::path>& preferences_path);

    // {"tasks": …, "calendar": …}, in this order.
    tavrik_common::Json to_json() const;

    friend bool operator==(const Completed&, const Completed&) = default;
};

std::ostream& operator<<(std::ostream& out, const Completed& completed);

} // namespace tavrik_desktop::workspace::feature_intro
