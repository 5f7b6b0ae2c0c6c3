/*
 * Runs one reminder pass and keeps the record of what has been sent. A pass reads the notification
 * switch, adds the notebooks of the saved desktop state to the given sources, takes the lock file,
 * and only then loads the sent ids, so that two passes do not work from the same old record. Each
 * open task with a deadline is tested against one reading of the clock, and its id is looked up
 * both in the file's set and in the process's set. The id joins both sets and the file is
 * rewritten right after each notification, so a later failure does not lose what was already
 * recorded.
 */
#include "tavrik_desktop/workspace/reminders/scan.h"

#include "tavrik_common/digest.h"
#include "tavrik_common/json.h"
#include "tavrik_common/unicode.h"
#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/preferences/state_file.h"
#include "tavrik_desktop/workspace/desktop_state/desktop_state.h"
#include "tavrik_desktop/workspace/desktop_state/paths.h"
#include "tavrik_desktop/workspace/desktop_state/state_file.h"
#include "tavrik_desktop/workspace/task_board/evaluation.h"
#include "tavrik_platform/file.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace tavrik_desktop::workspace::local_reminders {

namespace local_time = tavrik_common::local_time;
using tavrik_common::ErrorKind;
using tavrik_common::make_error;

// Loops of several windows can run passes on different pool threads, so both methods take the
// mutex, and it is mutable for this const one.
bool SentInProcess::contains(const std::string& id) const
{
    std::lock_guard lock(m_mutex);
    return m_ids.contains(id);
}

void SentInProcess::add(const std::string& id)
{
    std::lock_guard lock(m_mutex);
    m_ids.insert(id);
}

SentInProcess& sent_in_process()
{
    // A function-local static is constructed once even when two threads arrive together, and it
    // lives until the process ends.
    static SentInProcess ids;
    return ids;
}

namespace {

// The deadline instant of a `due` text, whole Unix seconds.
std::optional<std::int64_t> deadline_instant(std::string_view due, const local_time::Zone& zone)
{
    // The parsed instant is in milliseconds: 1999 gives 1, and -1500 gives -((1500 + 999) / 1000)
    // = -2, where plain division would round towards zero to -1.
    if (auto instant = local_time::parse_instant(due))
        // Floor to whole seconds, also before the epoch.
        return *instant >= 0 ? *instant / 1000 : -((-*instant + 999) / 1000);
    // A text with a date alone falls at 09:00:00 in the zone: "2025-03-05" in Warsaw is
    // 1741161600. The result is none when that local time does not exist.
    if (auto date = local_time::parse_date(due))
        return local_time::earliest_instant(local_time::WallTime { *date, DATE_DEADLINE_HOUR, 0, 0 }, zone);
    return std::nullopt;
}

Window window_at(std::int64_t deadline, std::optional<std::uint32_t> remind_minutes)
{
    // Widened to 64 bits before the multiplication, since a large minute count times 60 would wrap
    // in 32 bits. With 10 minutes and a deadline of 1741161600 the window is 1741161000 to
    // 1741161660; without a lead it opens at the deadline itself.
    const std::int64_t lead = remind_minutes ? std::int64_t(*remind_minutes) * 60 : 0;
    return Window { deadline - lead, deadline, deadline + GRACE_SECONDS };
}

// Takes the deadline already resolved, so that scan can reuse one parsed value for many tasks
// while is_due resolves its own. Both ends of the window count as inside.
bool open_task_in_window(const tavrik_core::task_service::TaskReference& task, std::optional<std::int64_t> deadline,
    std::int64_t now)
{
    if (task.completed || !deadline)
        return false;
    const Window window = window_at(*deadline, task.remind_minutes);
    return window.opens <= now && now <= window.closes;
}

} // namespace

std::optional<Window> reminder_window(std::string_view due, std::optional<std::uint32_t> remind_minutes,
    const local_time::Zone& zone)
{
    auto deadline = deadline_instant(due, zone);
    if (!deadline)
        return std::nullopt;
    return window_at(*deadline, remind_minutes);
}

bool is_due(const tavrik_core::task_service::TaskReference& task, std::int64_t now, const local_time::Zone& zone)
{
    // The test for a missing deadline must come before the dereference below.
    if (task.completed || !task.due)
        return false;
    return open_task_in_window(task, deadline_instant(*task.due, zone), now);
}

// The 0xFF after each part never occurs in valid UTF-8, so "ab" then "c" cannot hash like "a" then
// "bc". The deadline text is part of the id, so moving a deadline gives a new id and a new
// reminder; the lead time is not, so changing it alone does not repeat one already sent.
std::string reminder_id(const std::filesystem::path& root, std::string_view task_id, std::string_view due)
{
    auto hasher = tavrik_common::siphash13();
    // Component by component, so that "/a//b/" and "/a/b" are one root.
    const std::string& text = root.native();
    std::size_t position = 0;
    if (!text.empty() && text.front() == '/') {
        hasher.update("/");
        hasher.update_byte(0xFF);
    }
    while (position < text.size()) {
        // For the last component find gives npos, which min turns into the text's size; end + 1
        // then ends the loop. For "/a//b/" the parts hashed are "/", "a" and "b", as the empty
        // ones have end equal to position.
        const std::size_t end = std::min(text.find('/', position), text.size());
        if (end > position) {
            hasher.update(std::string_view(text).substr(position, end - position));
            hasher.update_byte(0xFF);
        }
        position = end + 1;
    }
    hasher.update(task_id);
    hasher.update_byte(0xFF);
    hasher.update(due);
    hasher.update_byte(0xFF);
    // Sixteen hex digits of a 64-bit value and the terminating zero.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%llx", static_cast<unsigned long long>(hasher.finish()));
    return std::string(ID_PREFIX) + digits;
}

namespace {

// The form this module writes (and any plain array of plain ids): an array
// of strings without escapes or bytes outside printable ASCII. Anything
// else, errors included, goes through the strict reader.
std::optional<std::set<std::string>> read_plain_ids(std::string_view text)
{
    std::size_t at = 0;
    auto skip_blanks = [&] {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t'))
            ++at;
    };
    skip_blanks();
    if (at >= text.size() || text[at] != '[')
        return std::nullopt;
    ++at;
    std::set<std::string> ids;
    skip_blanks();
    if (at < text.size() && text[at] == ']') {
        ++at;
    } else {
        while (true) {
            if (at >= text.size() || text[at] != '"')
                return std::nullopt;
            const std::size_t start = ++at;
            while (at < text.size() && text[at] != '"') {
                const auto byte = static_cast<unsigned char>(text[at]);
                // The backslash lies inside the printable range and needs its own test: an escape
                // has to be decoded by the strict reader.
                if (byte < 0x20 || byte > 0x7e || byte == '\\')
                    return std::nullopt;
                ++at;
            }
            if (at >= text.size())
                return std::nullopt;
            // The file is written in sorted order, so the end is the right hint and a large list
            // loads in linear time. Unsorted or repeated ids still give a correct set, just more
            // slowly.
            ids.emplace_hint(ids.end(), text.substr(start, at - start));
            ++at;
            skip_blanks();
            if (at < text.size() && text[at] == ',') {
                ++at;
                // Back at the top of the loop a quote is required, so a trailing comma as in
                // ["a",] gives none and leaves the verdict to the strict reader.
                skip_blanks();
                continue;
            }
            if (at < text.size() && text[at] == ']') {
                ++at;
                break;
            }
            return std::nullopt;
        }
    }
    skip_blanks();
    if (at != text.size())
        return std::nullopt;
    return ids;
}

} // namespace

Result<std::set<std::string>> read_sent(const std::filesystem::path& file)
{
    auto bytes = tavrik_platform::read_regular_file(file);
    if (!bytes) {
        // Only a missing file means that nothing was sent. Any other read failure is returned,
        // because an empty set would send the reminders again.
        if (bytes.error().kind == ErrorKind::NotFound)
            return std::set<std::string>();
        return std::move(bytes).error();
    }
    if (auto plain = read_plain_ids(*bytes))
        return std::move(*plain);
    auto parsed = preferences::parse_state_json(*bytes);
    if (!parsed)
        return std::move(parsed).error();
    if (!parsed->is_array())
        return make_error(ErrorKind::InvalidData, std::string(MALFORMED_SENT));
    std::set<std::string> ids;
    for (const auto& value : *parsed) {
        if (!value.is_string())
            return make_error(ErrorKind::InvalidData, std::string(MALFORMED_SENT));
        ids.insert(value.get<std::string>());
    }
    return ids;
}

VoidResult write_sent(const std::filesystem::path& file, const std::set<std::string>& ids)
{
    // The state files' pretty form, laid out here directly: a set of
    // 100,000 ids would otherwise pass through a JSON tree first.
    std::string text = "[";
    // An estimate for the reservation: each id adds two quotes, a comma, a line break and two
    // spaces, six bytes in all, and 4 covers the brackets. Escapes may make the text longer, which
    // costs just a reallocation.
    std::size_t size = 4;
    for (const auto& id : ids)
        size += id.size() + 6;
    text.reserve(size);
    bool first = true;
    for (const auto& id : ids) {
        // An invalid id returns before the file is touched, so the old record stays as it was.
        if (!tavrik_common::unicode::valid_utf8(id))
            return make_error(ErrorKind::InvalidData, "Settings text is not valid UTF-8");
        text += first ? "\n  " : ",\n  ";
        first = false;
        tavrik_common::append_json_string(text, id);
    }
    text += ids.empty() ? "]" : "\n]";
    if (file.parent_path().empty())
        return make_error(ErrorKind::Other, std::string(preferences::NO_SETTINGS_FOLDER));
    return preferences::replace_state_file(file, text, preferences::Permissions::Fresh);
}

namespace {

Result<bool> notifications_on(const std::filesystem::path& preferences_path)
{
    // Reads the file on each call instead of keeping a value, which is how a running pass notices
    // a switch made in the settings.
    auto loaded = preferences::Preferences::load(preferences_path);
    if (!loaded)
        return std::move(loaded).error();
    return loaded->notifications;
}

bool is_existing_file(const std::filesystem::path& path)
{
    // The error_code overload reports failures without throwing; a path that cannot be examined
    // counts as no file.
    std::error_code failed;
    return std::filesystem::is_regular_file(path, failed) && !failed;
}

std::optional<tavrik_core::NotebookSession> open_source(const std::filesystem::path& source, const ScanContext& context)
{
    // A path that is not an existing regular file, a missing one included, is tried as a notebook
    // folder. The context's openers take precedence over the session's own.
    if (is_existing_file(source)) {
        if (context.open_file)
            return context.open_file(source);
        auto opened = tavrik_core::NotebookSession::open_file(source);
        return opened ? std::optional(std::move(opened).value()) : std::nullopt;
    }
    if (context.open_notebook)
        return context.open_notebook(source);
    auto opened = tavrik_core::NotebookSession::open(source, tavrik_core::FirstScan::Later);
    return opened ? std::optional(std::move(opened).value()) : std::nullopt;
}

} // namespace

VoidResult scan(std::vector<std::filesystem::path> sources, bool register_identity, const ScanContext& context)
{
    // 1–2. The configuration folder and the switch.
    if (!context.preferences_path)
        return make_error(ErrorKind::Other, std::string(MISSING_CONFIG));
    const std::filesystem::path& preferences_path = *context.preferences_path;
    const std::filesystem::path folder = preferences_path.parent_path();
    auto on = notifications_on(preferences_path);
    if (!on)
        return std::move(on).error();
    if (!*on)
        return {};

    // 3. The identity, asked on the first pass of a loop.
    if (register_identity) {
        if (auto registered = context.notifier->register_identity(); !registered)
            return registered;
        if (auto checked = context.notifier->check(); !checked)
            return checked;
    }

    // 4. The notebooks the desktop state records, and its last file.
    auto state = desktop_state::DesktopState::load(folder / desktop_state::STATE_FILE_NAME);
    if (!state)
        return std::move(state).error();
    for (const auto& notebook : state->notebooks)
        sources.push_back(notebook.root);
    if (state->last && is_existing_file(*state->last))
        sources.push_back(*state->last);
    // unique drops equal neighbours only, so the sort has to come first. Without this a notebook
    // that is both open and recorded would be listed twice.
    std::sort(sources.begin(), sources.end(), desktop_state::PathLess());
    sources.erase(std::unique(sources.begin(), sources.end(), desktop_state::same_path), sources.end());

    // 5.
    if (sources.empty())
        return {};

    // 6. One pass at a time across windows and processes; the holder does
    // the work.
    auto lock = tavrik_platform::FileLock::acquire(folder / LOCK_FILE_NAME, tavrik_platform::LockWait::DontBlock);
    if (!lock) {
        if (lock.error().kind == ErrorKind::WouldBlock)
            return {};
        return std::move(lock).error();
    }

    // 7. Read under the lock, so that what another pass sent is seen.
    const std::filesystem::path sent_file = folder / SENT_FILE_NAME;
    auto sent = read_sent(sent_file);
    if (!sent)
        return std::move(sent).error();
    SentInProcess& in_process = context.sent ? *context.sent : sent_in_process();

    // 8.
    const std::int64_t now = context.now();

    // 9. Many tasks share a deadline text: each is read once per pass.
    std::unordered_map<std::string, std::optional<std::int64_t>> deadlines;
    for (const auto& source : sources) {
        // A source that cannot be opened or listed is passed over, so one broken notebook does not
        // silence the others.
        auto session = open_source(source, context);
        if (!session)
            continue;
        auto tasks = tavrik_core::task_service::list(*session);
        if (!tasks)
            continue;
        for (const auto& task : *tasks) {
            if (task.completed || !task.due)
                continue;
            auto known = deadlines.find(*task.due);
            // A text that gives no deadline is stored as well, so it is not parsed again for the
            // next task.
            if (known == deadlines.end())
                known = deadlines.emplace(*task.due, deadline_instant(*task.due, context.zone)).first;
            if (!open_task_in_window(task, known->second, now))
                continue;
            std::string id = reminder_id(task.root, task.id, *task.due);
            // The file's set covers other processes and earlier runs; the process's set covers ids
            // whose write to the file failed.
            if (sent->contains(id) || in_process.contains(id))
                continue;
            // Switched off in the settings while the pass ran.
            auto still_on = notifications_on(preferences_path);
            if (!still_on)
                return std::move(still_on).error();
            // Skips this task without recording it, so it can still be sent if the switch comes
            // back on within its window.
            if (!*still_on)
                continue;
            // A failed send ends the pass before the id is recorded, so a later pass tries again
            // while the window is open.
            if (auto shown = context.notifier->send(task.title, task_board::document_text(task.document)); !shown)
                return shown;
            // Before the write, so that a failing write does not make the next pass of this
            // process repeat the notification, and before the move below empties the id.
            in_process.add(id);
            sent->insert(std::move(id));
            if (auto written = write_sent(sent_file, *sent); !written)
                return written;
        }
    }
    // 10. The lock goes with the file.
    return {};
}

} // namespace tavrik_desktop::workspace::local_reminders
