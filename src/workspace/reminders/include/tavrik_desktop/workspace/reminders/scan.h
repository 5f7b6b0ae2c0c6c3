// The deadline reminder pass: walks the tasks of the given notebooks and of
// the ones "workspace.json" records, and sends one desktop notification per
// task and deadline whose reminder time has come. What was sent is kept in
// "reminders-sent.json" beside "preferences.json"; "reminders.lock" keeps two
// passes (of any window or process) from running at once. No Qt.
#pragma once

#include "tavrik_common/local_time.h"
#include "tavrik_common/result.h"
#include "tavrik_core/session.h"
#include "tavrik_core/task_service.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_desktop::workspace::local_reminders {

using tavrik_common::Result;
using tavrik_common::VoidResult;

inline constexpr std::string_view SENT_FILE_NAME = "reminders-sent.json";
inline constexpr std::string_view LOCK_FILE_NAME = "reminders.lock";
inline constexpr std::string_view ID_PREFIX = "tavrik-task-";
// The error of a pass without a configuration folder.
inline constexpr std::string_view MISSING_CONFIG = "Missing config directory";
// The error of a "reminders-sent.json" that is not an array of strings.
inline constexpr std::string_view MALFORMED_SENT = "reminders-sent.json is not a list of reminder ids";
// How long after its deadline a reminder still fires.
inline constexpr std::int64_t GRACE_SECONDS = 60;
// Where a date-only deadline falls, local time.
inline constexpr int DATE_DEADLINE_HOUR = 9;

// The desktop's notification service. Called on the pass's thread.
class Notifier {
public:
    virtual ~Notifier() = default;
    // Makes the application's notification identity known to the desktop.
    virtual VoidResult register_identity() = 0;
    // Whether notifications of the application can be shown.
    virtual VoidResult check() = 0;
    // Shows one notification with a title and a body line.
    virtual VoidResult send(std::string_view title, std::string_view body) = 0;
};

// Ids sent by this process. A toast whose id could not be written to the
// file is not sent again by a later pass of the same process.
class SentInProcess {
public:
    bool contains(const std::string& id) const;
    void add(const std::string& id);

private:
    mutable std::mutex m_mutex;
    std::set<std::string> m_ids;
};
// The process's one set.
SentInProcess& sent_in_process();

// What a pass works with, injected so that tests choose the clock, the zone,
// the notifier and the configuration folder.
struct ScanContext {
    // "preferences.json"; none: no configuration folder.
    std::optional<std::filesystem::path> preferences_path;
    // The current instant, Unix seconds; read once per pass.
    std::function<std::int64_t()> now;
    tavrik_common::local_time::Zone zone;
    // Not owned; must outlive the pass.
    Notifier* notifier = nullptr;
    // Opens a notebook folder and a single Markdown file; none when it
    // cannot (the source is skipped). Defaults: NotebookSession::open and
    // NotebookSession::open_file.
    std::function<std::optional<tavrik_core::NotebookSession>(const std::filesystem::path&)> open_notebook;
    std::function<std::optional<tavrik_core::NotebookSession>(const std::filesystem::path&)> open_file;
    // Not owned; the process's set when null.
    SentInProcess* sent = nullptr;
};

// The reminder window of a task: [opens, closes] in Unix seconds; none when
// the task has no deadline in either form or its local time does not exist.
struct Window {
    std::int64_t opens = 0;
    std::int64_t deadline = 0;
    std::int64_t closes = 0;
    friend bool operator==(const Window&, const Window&) = default;
};
std::optional<Window> reminder_window(std::string_view due, std::optional<std::uint32_t> remind_minutes,
    const tavrik_common::local_time::Zone& zone);
// Open, with a window that holds `now`.
bool is_due(const tavrik_core::task_service::TaskReference& task, std::int64_t now, const tavrik_common::local_time::Zone& zone);

// "tavrik-task-" and the lower-case hex (no leading zeros) of SipHash-1-3,
// keys zero, over each component of `root` (the root directory "/" counts
// as one, empty components none) followed by 0xFF, the task id and 0xFF,
// the raw deadline text and 0xFF.
std::string reminder_id(const std::filesystem::path& root, std::string_view task_id, std::string_view due);

// "reminders-sent.json": a missing file is the empty set; anything but a
// JSON array of strings is an error.
Result<std::set<std::string>> read_sent(const std::filesystem::path& file);
// The set as a pretty, sorted array, through the atomic state-file writer.
VoidResult write_sent(const std::filesystem::path& file, const std::set<std::string>& ids);

// One pass over `sources` (notebook roots or Markdown files). With
// `register_identity`, registers and checks the notifications first.
// Success also when notifications are off, the lock is held elsewhere or
// there is nothing to scan. Blocks; any thread but the UI thread.
VoidResult scan(std::vector<std::filesystem::path> sources, bool register_identity, const ScanContext& context);

} // namespace tavrik_desktop::workspace::local_reminders
