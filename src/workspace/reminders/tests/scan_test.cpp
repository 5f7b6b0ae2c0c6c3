// The reminder pass over temporary notebooks and a temporary configuration
// folder, at fixed instants in Europe/Warsaw, with a recording notifier;
// across processes with a helper that holds the lock and two racing drivers.
#include "tavrik_desktop/workspace/reminders/scan.h"

#include "tavrik_common/json.h"
#include "tavrik_platform/file.h"
#include "tavrik_testing/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>

namespace local_reminders = tavrik_desktop::workspace::local_reminders;
namespace local_time = tavrik_common::local_time;
using local_reminders::ScanContext;
using tavrik_common::VoidResult;

namespace {

// The zone is looked up once and kept for the rest of the run, so the returned reference stays
// valid. The lookup is dereferenced unchecked, so the tests need time zone data that knows this
// name.
const local_time::Zone& warsaw()
{
    static const local_time::Zone zone = *local_time::Zone::named("Europe/Warsaw");
    return zone;
}

// Unix seconds of a local wall time in Warsaw.
std::int64_t local(int year, int month, int day, int hour, int minute, int second)
{
    // On 5 March Warsaw is at UTC+1, so local(2025, 3, 5, 9, 0, 30) gives 1741161630, the same
    // instant the scan driver uses. The result is dereferenced unchecked, so pass only wall times
    // that exist in the zone.
    return *local_time::earliest_instant(local_time::WallTime { { year, month, day }, hour, minute, second }, warsaw());
}

// The extra fields are spliced as raw JSON right after the id, so they must be empty or start with
// a comma. With id tsk_a and due("2025-03-05") the JSON part reads
// {"v":3,"id":"tsk_a","due":"2025-03-05"}. Nothing is escaped, so a quote in an argument would
// break the line.
std::string task_line(const std::string& title, const std::string& id, const std::string& fields, bool done = false)
{
    return std::string(done ? "- [x] " : "- [ ] ") + title + R"( <!-- tavrik:task {"v":3,"id":")" + id + "\"" + fields
        + " } -->\n";
}

// Starts with the comma that task_line expects; further fields such as remind_minutes are appended
// to it as text.
std::string due(const std::string& text) { return R"(,"due":")" + text + "\""; }

// Memberwise equality lets a test compare the whole list of toasts, order included, in one
// expectation.
struct Sent {
    std::string title;
    std::string body;
    friend bool operator==(const Sent&, const Sent&) = default;
};

// Keeps two records: calls holds each attempt in order, failed ones included, while sent holds
// only the toasts that were accepted. The fail flags are read on each call, so a test can flip
// them between passes.
class RecordingNotifier final : public local_reminders::Notifier {
public:
    VoidResult register_identity() override
    {
        calls.push_back("register");
        return fail_register ? VoidResult(error("no desktop entry")) : VoidResult();
    }
    VoidResult check() override
    {
        calls.push_back("check");
        return fail_check ? VoidResult(error("Notifications are unavailable for Tavrik.")) : VoidResult();
    }
    VoidResult send(std::string_view title, std::string_view body) override
    {
        calls.push_back("send");
        if (fail_send)
            return error("service refused");
        // The toast is recorded before the hook runs, and the hook runs before control returns to
        // the pass. A test can thus change files on disk between two toasts of the same pass.
        sent.push_back({ std::string(title), std::string(body) });
        if (after_send)
            after_send();
        return {};
    }

    static tavrik_common::Error error(const char* text)
    {
        return tavrik_common::make_error(tavrik_common::ErrorKind::Other, text);
    }

    std::vector<std::string> calls;
    std::vector<Sent> sent;
    bool fail_register = false;
    bool fail_check = false;
    bool fail_send = false;
    std::function<void()> after_send;
};

// The context holds pointers to the notifier and to in_process, and its clock captures the
// fixture, so these must outlive each scan call. A test that changes a setting edits the context
// or the files in config before it scans.
class Scan : public tavrik_testing::TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        // Resolves symbolic links in the temporary path, so the paths the tests build from root,
        // and the reminder ids they compute from those paths, use the resolved spelling.
        root = std::filesystem::canonical(root);
        config = root / "config";
        write(config / "preferences.json", R"({"notifications": true})");
        context.preferences_path = config / "preferences.json";
        // Reads the member at each call instead of copying its value here, so a change to now
        // after SetUp would take effect.
        context.now = [this] { return now; };
        context.zone = warsaw();
        context.notifier = &notifier;
        // One memory of sent ids serves all passes of a test, as within one running process. Tests
        // that need a pass without that memory point the context at a fresh object.
        context.sent = &in_process;
    }

    // A notebook folder holding `Tasks.md` with the lines.
    std::filesystem::path notebook(const std::string& name, const std::string& lines)
    {
        auto folder = root / name;
        write(folder / "Tasks.md", lines);
        return folder;
    }
    // The last argument is inserted as raw JSON: either the bare word null or a path that already
    // carries its quotes. Paths are not escaped either.
    void record_notebooks(const std::vector<std::filesystem::path>& roots, const std::string& last = "null")
    {
        std::string notebooks;
        // The comma goes before each entry but the first, so an empty list of roots yields an
        // empty array.
        for (const auto& r : roots)
            notebooks += std::string(notebooks.empty() ? "" : ",") + R"({"root":")" + r.string()
                + R"(","tabs":[],"active":null,"section":"tasks"})";
        write(config / "workspace.json", R"({"last":)" + last + R"(,"notebooks":[)" + notebooks + "]}");
    }
    std::filesystem::path sent_file() const { return config / "reminders-sent.json"; }
    std::vector<std::string> titles() const
    {
        std::vector<std::string> found;
        for (const auto& s : notifier.sent)
            found.push_back(s.title);
        return found;
    }

    std::filesystem::path config;
    // Thirty seconds past nine lies inside the window of a task due on 2025-03-05 with no time and
    // no remind_minutes, which is open from 09:00:00 to 09:01:00. Most tests rely on this to make
    // a plain due date fire.
    std::int64_t now = local(2025, 3, 5, 9, 0, 30);
    RecordingNotifier notifier;
    local_reminders::SentInProcess in_process;
    ScanContext context;
};

// Builds a task directly, without a Markdown file, with the fields the window cases vary: deadline
// text, lead time and completion.
tavrik_core::task_service::TaskReference reference(std::optional<std::string> due_text, std::optional<std::uint32_t> remind,
    bool completed = false)
{
    tavrik_core::task_service::TaskReference task;
    task.id = "tsk_a";
    task.due = std::move(due_text);
    task.remind_minutes = remind;
    task.completed = completed;
    return task;
}

} // namespace

// The window opens remind_minutes before the deadline, or at the deadline when that is absent, and
// closes 60 seconds after it, both ends included. A date without a time counts as 09:00 local.
// With 30 minutes on a date, 08:30:00 and 09:01:00 fire while 08:29:59 and 09:01:01 do not.
TEST(ReminderWindow, OpensAndClosesAroundTheDeadline)
{
    struct Case {
        const char* name;
        tavrik_core::task_service::TaskReference task;
        std::int64_t now;
        bool fires;
    };
    const std::string date = "2025-03-05";
    const std::string timed = "2025-03-05T14:00:00+01:00";
    // The 90 minute case shows that a long lead time does not extend the end: the window runs from
    // 12:30 to 14:01, so 15:00 is too late. The last three cases stay silent at 09:00:00 because
    // the task is completed or has no usable deadline.
    const Case cases[] = {
        { "date, 30 min: just before the window", reference(date, 30), local(2025, 3, 5, 8, 29, 59), false },
        { "date, 30 min: the window opens", reference(date, 30), local(2025, 3, 5, 8, 30, 0), true },
        { "date, 30 min: the last second", reference(date, 30), local(2025, 3, 5, 9, 1, 0), true },
        { "date, 30 min: 61 s after", reference(date, 30), local(2025, 3, 5, 9, 1, 1), false },
        { "date alone: before nine", reference(date, std::nullopt), local(2025, 3, 5, 8, 59, 59), false },
        { "date alone: at nine", reference(date, std::nullopt), local(2025, 3, 5, 9, 0, 0), true },
        { "date alone: a minute after", reference(date, std::nullopt), local(2025, 3, 5, 9, 1, 0), true },
        { "time: at the deadline", reference(timed, std::nullopt), local(2025, 3, 5, 14, 0, 0), true },
        { "time: a minute after", reference(timed, std::nullopt), local(2025, 3, 5, 14, 1, 0), true },
        { "time: 61 s after", reference(timed, std::nullopt), local(2025, 3, 5, 14, 1, 1), false },
        { "time: an hour late never fires", reference(timed, 90), local(2025, 3, 5, 15, 0, 0), false },
        { "completed", reference(date, 30, true), local(2025, 3, 5, 9, 0, 0), false },
        { "no deadline form", reference("next Friday", 30), local(2025, 3, 5, 9, 0, 0), false },
        { "no deadline", reference(std::nullopt, 30), local(2025, 3, 5, 9, 0, 0), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(local_reminders::is_due(c.task, c.now, warsaw()), c.fires) << c.name;
}

TEST(ReminderId, IsPinnedAndFollowsTheRootsComponentsAndTheDeadlineText)
{
    // Pinned: ids already in users' files must keep matching.
    EXPECT_EQ(local_reminders::reminder_id("/home/u/Notes", "tsk_a", "2025-03-05"), "tavrik-task-c7b0d088c8963180");
    // This id has 15 hex digits where the one above has 16: the number is written without leading
    // zeros, and padding it would change ids already stored.
    EXPECT_EQ(local_reminders::reminder_id("/home/u/Notes", "tsk_b", "2025-03-05T14:00:00+01:00"), "tavrik-task-637c32aa05561ff");
    // A doubled or trailing slash gives the same id, because the root counts by its components and
    // not by its spelling.
    EXPECT_EQ(local_reminders::reminder_id("/home/u//Notes/", "tsk_a", "2025-03-05"), "tavrik-task-c7b0d088c8963180");
    EXPECT_NE(local_reminders::reminder_id("/home/u/Notes", "tsk_a", "2025-03-05T10:00:00+01:00"),
        local_reminders::reminder_id("/home/u/Notes", "tsk_a", "2025-03-05T11:00:00+01:00"));
    // Components are delimited: "a/bc" is not "ab/c".
    EXPECT_NE(local_reminders::reminder_id("/a/bc", "t", "d"), local_reminders::reminder_id("/ab/c", "t", "d"));
    // Joined without separators, both triples would read "/abtd"; the boundary between task id and
    // deadline has to count as well.
    EXPECT_NE(local_reminders::reminder_id("/a", "bt", "d"), local_reminders::reminder_id("/a", "b", "td"));
    for (const char* root : { "/", "/x", "/home/u/Notes" }) {
        const std::string id = local_reminders::reminder_id(root, "tsk_z", "2025-01-01");
        ASSERT_TRUE(id.starts_with("tavrik-task-")) << id;
        // The prefix "tavrik-task-" is 12 characters long. What follows is at most 16 lowercase
        // hex digits, enough for a 64-bit value, with no leading zero.
        const std::string hex = id.substr(12);
        EXPECT_LE(hex.size(), 16u);
        EXPECT_NE(hex.front(), '0');
        EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    }
}

// Order, duplicates and whitespace in the file do not matter, since the ids come back as a set:
// ["b","a","b"] reads as a and b.
TEST_F(Scan, ReadsTheSentFileLeniently)
{
    struct Case {
        const char* text;
        std::set<std::string> ids;
    };
    const Case cases[] = {
        { "[]", {} },
        { R"(["b","a","b"])", { "a", "b" } },
        { "[\n  \"z\",\n  \"a\"\n]\n", { "a", "z" } },
    };
    for (const auto& c : cases) {
        write(sent_file(), c.text);
        auto read = local_reminders::read_sent(sent_file());
        ASSERT_TRUE(read) << c.text << ": " << read.error().message;
        EXPECT_EQ(*read, c.ids) << c.text;
    }
    std::filesystem::remove(sent_file());
    // A missing file is not an error but an empty set; otherwise the first pass in a new
    // configuration folder could not run.
    auto missing = local_reminders::read_sent(sent_file());
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->empty());
}

// The task is due, so silence here comes from the failure alone. Going on with an empty set
// instead would send again whatever the file had recorded.
TEST_F(Scan, AMalformedSentFileFailsThePassAndSendsNothing)
{
    auto notes = notebook("Notes", task_line("Call", "tsk_a", due("2025-03-05")));
    for (const char* text : { R"({"a":1})", "[1]", "[\"a\",", "" }) {
        write(sent_file(), text);
        auto result = local_reminders::scan({ notes }, false, context);
        ASSERT_FALSE(result) << text;
        // Only the object and the array of numbers are valid JSON of the wrong shape, and these
        // must give the fixed message. For the truncated and the empty text the test requires a
        // failure but does not pin its wording.
        if (std::string_view(text).starts_with("{") || std::string_view(text).starts_with("[1")) {
            EXPECT_EQ(result.error().message, local_reminders::MALFORMED_SENT);
        }
        EXPECT_TRUE(notifier.sent.empty()) << text;
        // The failed pass must leave the file as it was, byte for byte, and not replace it with a
        // fresh list.
        EXPECT_EQ(read(sent_file()), text);
    }
}

// Five tasks at 09:00:30, of which two fire: Call, open since 08:30, and Write, open since 09:00.
// Later opens a day after, Done is completed, and Vague has no readable deadline.
TEST_F(Scan, SendsOnceAndRecordsTheIdSorted)
{
    auto notes = notebook("Notes",
        task_line("Call", "tsk_a", due("2025-03-05") + R"(,"remind_minutes":30)")
            + task_line("Later", "tsk_b", due("2025-03-06")) + task_line("Done", "tsk_c", due("2025-03-05"), true)
            + task_line("Vague", "tsk_d", due("next Friday")) + task_line("Write", "tsk_e", due("2025-03-05")));
    // An id that matches no current task must survive the rewrite: the pass adds to the recorded
    // set and does not prune it.
    write(sent_file(), R"(["tavrik-task-zzz"])");
    ASSERT_TRUE(local_reminders::scan({ notes }, false, context));
    EXPECT_EQ(notifier.sent, (std::vector<Sent> { { "Call", "Tasks.md" }, { "Write", "Tasks.md" } }));
    // The set sorts the ids as the file must; "zzz" comes last because z sorts after every hex
    // digit.
    std::set<std::string> ids { local_reminders::reminder_id(notes, "tsk_a", "2025-03-05"),
        local_reminders::reminder_id(notes, "tsk_e", "2025-03-05"), "tavrik-task-zzz" };
    std::string expected = "[";
    // At the first id the text is just "[", of size 1, so no comma is added; each later id gets
    // one before its line break.
    for (const auto& id : ids)
        expected += std::string(expected.size() > 1 ? "," : "") + "\n  \"" + id + "\"";
    expected += "\n]";
    EXPECT_EQ(read(sent_file()), expected);

    // The next pass finds them in the file.
    notifier.sent.clear();
    // With the in-process memory emptied, only the file can keep the two toasts from being sent
    // again.
    local_reminders::SentInProcess fresh;
    context.sent = &fresh;
    ASSERT_TRUE(local_reminders::scan({ notes }, false, context));
    EXPECT_TRUE(notifier.sent.empty());
}

// Both deadlines, 09:00:00 and 09:00:10, have windows that contain 09:00:30, so only the id
// decides. The new text gives a new id, which neither the file nor the in-process memory knows,
// and the toast fires a second time.
TEST_F(Scan, ANewDeadlineTimeFiresAgainAndKeepsTheOldId)
{
    auto notes = notebook("Notes", task_line("Call", "tsk_a", due("2025-03-05T09:00:00+01:00")));
    ASSERT_TRUE(local_reminders::scan({ notes }, false, context));
    ASSERT_EQ(notifier.sent.size(), 1u);
    const std::string old_id = local_reminders::reminder_id(notes, "tsk_a", "2025-03-05T09:00:00+01:00");

    write(notes / "Tasks.md", task_line("Call", "tsk_a", due("2025-03-05T09:00:10+01:00")));
    ASSERT_TRUE(local_reminders::scan({ notes }, false, context));
    EXPECT_EQ(notifier.sent.size(), 2u);
    auto ids = local_reminders::read_sent(sent_file());
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids,
        (std::set<std::string> { old_id, local_reminders::reminder_id(notes, "tsk_a", "2025-03-05T09:00:10+01:00") }));
}

// Although the second argument asks for registration and a check, the missing path must end the
// pass before the notifier is touched.
TEST_F(Scan, WithoutAConfigurationFolderThePassFails)
{
    context.preferences_path.reset();
    auto result = local_reminders::scan({ notebook("Notes", task_line("Call", "tsk_a", due("2025-03-05"))) }, true,
        context);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Missing config directory");
    EXPECT_TRUE(notifier.calls.empty());
}

// The switch is read at the start and again before each toast, so turning it off takes effect in
// the middle of a pass. Off is a normal end and returns success; preferences that cannot be parsed
// are a failure.
TEST_F(Scan, FollowsTheNotificationsSwitch)
{
    auto notes = notebook("Notes", task_line("One", "tsk_a", due("2025-03-05")) + task_line("Two", "tsk_b", due("2025-03-05")));
    write(config / "preferences.json", R"({"notifications": false})");
    ASSERT_TRUE(local_reminders::scan({ notes }, true, context));
    EXPECT_TRUE(notifier.calls.empty());
    EXPECT_FALSE(std::filesystem::exists(sent_file()));

    // Switched off in the settings after the first toast of the pass.
    write(config / "preferences.json", R"({"notifications": true})");
    notifier.after_send = [this] { write(config / "preferences.json", R"({"notifications": false})"); };
    ASSERT_TRUE(local_reminders::scan({ notes }, false, context));
    EXPECT_EQ(titles(), std::vector<std::string> { "One" });
    auto ids = local_reminders::read_sent(sent_file());
    ASSERT_TRUE(ids);
    // Only the toast that was sent is recorded. Two stays out of the file, so it can still fire if
    // the switch comes back on within its window.
    EXPECT_EQ(*ids, std::set<std::string> { local_reminders::reminder_id(notes, "tsk_a", "2025-03-05") });

    // Unreadable preferences before a toast end the pass.
    notifier.after_send = nullptr;
    write(config / "preferences.json", R"({"notifications": true})");
    notifier.after_send = [this] { write(config / "preferences.json", "{broken"); };
    // The old tasks are replaced because Two is still unsent and would otherwise fire first. The
    // list of sent toasts is not cleared, hence the One in the final expectation.
    write(notes / "Tasks.md", task_line("Three", "tsk_c", due("2025-03-05")) + task_line("Four", "tsk_d", due("2025-03-05")));
    EXPECT_FALSE(local_reminders::scan({ notes }, false, context));
    EXPECT_EQ(titles(), (std::vector<std::string> { "One", "Three" }));
}

TEST_F(Scan, RegistersAndChecksOnlyWhenAsked)
{
    auto notes = notebook("Notes", task_line("Call", "tsk_a", due("2025-03-05")));
    notifier.fail_check = true;
    // With false as the second argument neither registration nor the check is called, so the
    // failure prepared above has no effect.
    ASSERT_TRUE(local_reminders::scan({}, false, context));
    EXPECT_TRUE(notifier.calls.empty());

    auto result = local_reminders::scan({ notes }, true, context);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Notifications are unavailable for Tavrik.");
    // Registration comes first and the check second, and a failing check ends the pass before any
    // send. Below, a failing registration ends it even before the check.
    EXPECT_EQ(notifier.calls, (std::vector<std::string> { "register", "check" }));

    notifier.calls.clear();
    notifier.fail_register = true;
    result = local_reminders::scan({ notes }, true, context);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "no desktop entry");
    EXPECT_EQ(notifier.calls, std::vector<std::string> { "register" });
    EXPECT_FALSE(std::filesystem::exists(sent_file()));
}

TEST_F(Scan, TakesEachSourceOnceAndSkipsWhatCannotBeOpened)
{
    auto a = notebook("A", task_line("From A", "tsk_a", due("2025-03-05")));
    auto b = notebook("B", task_line("From B", "tsk_b", due("2025-03-05")));
    auto loose = root / "Loose";
    write(loose / "Single.md", task_line("Single", "tsk_s", due("2025-03-05")));
    write(loose / "Other.md", task_line("Not listed", "tsk_o", due("2025-03-05")));
    // B in both lists, in another spelling; the last file counts as a file.
    record_notebooks({ b, a }, "\"" + (loose / "Single.md").string() + "\"");
    // The trailing slash makes the passed B differ in spelling from the recorded one. The missing
    // folder and the plain JSON file are skipped without failing the pass.
    ASSERT_TRUE(local_reminders::scan({ b.string() + "/", root / "Missing", root / "config" / "preferences.json" },
        false, context));
    // From A comes first although B leads both lists, so the order of toasts does not follow the
    // order of the arguments. Other.md is absent because a last path that is a file brings in that
    // file alone, not its folder.
    EXPECT_EQ(titles(), (std::vector<std::string> { "From A", "From B", "Single" }));
    EXPECT_EQ(notifier.sent.back().body, "Single.md");

    // A last path that is a folder is not a source.
    notifier.sent.clear();
    // Both the memory and the sent file are reset, so an earlier record of Single cannot hide a
    // toast that the folder would wrongly produce.
    local_reminders::SentInProcess fresh;
    context.sent = &fresh;
    std::filesystem::remove(sent_file());
    record_notebooks({}, "\"" + loose.string() + "\"");
    ASSERT_TRUE(local_reminders::scan({}, false, context));
    EXPECT_TRUE(notifier.sent.empty());

    // A workspace.json that cannot be read fails the pass.
    write(config / "workspace.json", "{");
    // Notebook A is valid, due and no longer recorded anywhere, yet nothing is sent: the failure
    // has to come before the first toast.
    EXPECT_FALSE(local_reminders::scan({ a }, false, context));
    EXPECT_TRUE(notifier.sent.empty());
}

// Each pass sends one toast, fails to record it and stops. The second pass skips One because the
// process remembers it, although the file is still empty, and goes on to Two.
TEST_F(Scan, AToastNotRecordedIsNotSentAgainByThisProcess)
{
    auto notes = notebook("Notes", task_line("One", "tsk_a", due("2025-03-05")) + task_line("Two", "tsk_b", due("2025-03-05")));
    // A sent file the writer refuses to replace.
    write(sent_file(), "[]");
    ::chmod(sent_file().c_str(), 0444);
    auto result = local_reminders::scan({ notes }, false, context);
    ASSERT_FALSE(result);
    EXPECT_EQ(titles(), std::vector<std::string> { "One" });
    result = local_reminders::scan({ notes }, false, context);
    ASSERT_FALSE(result);
    EXPECT_EQ(titles(), (std::vector<std::string> { "One", "Two" }));
    EXPECT_EQ(read(sent_file()), "[]");

    // A refused send is neither recorded nor remembered: it is tried again.
    ::chmod(sent_file().c_str(), 0644);
    notifier.sent.clear();
    // The fixture's memory already holds One and Two, so a new one is needed to see whether a
    // refused send leaves a trace.
    local_reminders::SentInProcess fresh;
    context.sent = &fresh;
    notifier.fail_send = true;
    result = local_reminders::scan({ notes }, false, context);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "service refused");
    notifier.fail_send = false;
    ASSERT_TRUE(local_reminders::scan({ notes }, false, context));
    EXPECT_EQ(titles(), (std::vector<std::string> { "One", "Two" }));
}

// The lock must belong to the open file and not to the process. A lock owned by the process would
// be granted twice here, and two passes in one process could then overlap.
TEST_F(Scan, TwoDescriptorsOfOneProcessExcludeEachOther)
{
    auto notes = notebook("Notes", task_line("Call", "tsk_a", due("2025-03-05")));
    auto held = tavrik_platform::FileLock::acquire(config / "reminders.lock", tavrik_platform::LockWait::DontBlock);
    ASSERT_TRUE(held);
    auto second = tavrik_platform::FileLock::acquire(config / "reminders.lock", tavrik_platform::LockWait::DontBlock);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, tavrik_common::ErrorKind::WouldBlock);
    // A held lock is not an error: the pass reports success, sends nothing and writes no sent
    // file.
    ASSERT_TRUE(local_reminders::scan({ notes }, false, context));
    EXPECT_TRUE(notifier.sent.empty());
    EXPECT_FALSE(std::filesystem::exists(sent_file()));
    // Taking a lock on another file replaces the one in held, which releases reminders.lock, so
    // the next pass can run.
    held = tavrik_platform::FileLock::acquire(root / "other.lock", tavrik_platform::LockWait::DontBlock);
    ASSERT_TRUE(local_reminders::scan({ notes }, false, context));
    EXPECT_EQ(notifier.sent.size(), 1u);
    // The lock file stays, empty.
    EXPECT_EQ(read(config / "reminders.lock"), "");
}

namespace {

// A child process with a pipe to its stdin and one from its stdout.
struct Child {
    pid_t pid = -1;
    int in = -1;
    int out = -1;

    // After the fork each side closes the pipe ends it does not use. If the parent kept the write
    // end of the child's output, read_line would never see the end of input once the child exits.
    static Child start(const std::vector<std::string>& arguments)
    {
        int to_child[2];
        int from_child[2];
        EXPECT_EQ(::pipe(to_child), 0);
        EXPECT_EQ(::pipe(from_child), 0);
        Child child;
        child.pid = ::fork();
        if (child.pid == 0) {
            ::dup2(to_child[0], 0);
            ::dup2(from_child[1], 1);
            ::close(to_child[1]);
            ::close(from_child[0]);
            std::vector<char*> argv;
            for (const auto& a : arguments)
                argv.push_back(const_cast<char*>(a.c_str()));
            // The argument list must end with a null pointer for execv, which returns only on
            // failure. In that case the child leaves with 127 through _exit, so it does not run
            // the parent's exit handlers or flush its copied buffers.
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        child.in = to_child[1];
        child.out = from_child[0];
        return child;
    }
    // Reads one byte at a time so that nothing after the line break is consumed. It blocks until a
    // line arrives, and at the end of input or on an error returns what it has so far.
    std::string read_line() const
    {
        std::string line;
        char c;
        while (::read(out, &c, 1) == 1 && c != '\n')
            line.push_back(c);
        return line;
    }
    // The input pipe is closed before the wait, because a child that reads until end of input
    // would otherwise never exit. A child killed by a signal gives -1, which differs from every
    // exit code. Call it once per child, since the descriptors are not reset.
    int finish()
    {
        if (in >= 0)
            ::close(in);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(out);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

} // namespace

TEST_F(Scan, ALockHeldByAnotherProcessSkipsThePass)
{
    auto notes = notebook("Notes", task_line("Call", "tsk_a", due("2025-03-05")));
    Child holder = Child::start({ TAVRIK_REMINDER_LOCK_HOLDER, (config / "reminders.lock").string() });
    // Waiting for this line makes sure the other process holds the lock before the pass starts;
    // without it the pass could get there first and send.
    ASSERT_EQ(holder.read_line(), "locked");
    ASSERT_TRUE(local_reminders::scan({ notes }, false, context));
    EXPECT_TRUE(notifier.sent.empty());
    EXPECT_FALSE(std::filesystem::exists(sent_file()));
    // The holder has exited when this returns, so its lock is gone and the pass below must send
    // the reminder that was skipped.
    ASSERT_EQ(holder.finish(), 0);

    ASSERT_TRUE(local_reminders::scan({ notes }, false, context));
    EXPECT_EQ(titles(), std::vector<std::string> { "Call" });
    auto ids = local_reminders::read_sent(sent_file());
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->size(), 1u);
}

// The two drivers share no memory, only the lock, the sent file and the log. Whichever comes
// second either finds the lock taken and skips, or finds the ids recorded; both ways it exits with
// 0.
TEST_F(Scan, TwoRacingProcessesSendEachReminderOnce)
{
    // The interleaving differs from run to run, so the race is repeated. Each round has its own
    // folder, because a sent file from an earlier round would silence the next.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const auto folder = root / ("round" + std::to_string(round));
        const auto round_config = folder / "config";
        write(round_config / "preferences.json", R"({"notifications": true})");
        auto a = folder / "A";
        auto b = folder / "B";
        write(a / "Tasks.md", task_line("A1", "tsk_1", due("2025-03-05")) + task_line("A2", "tsk_2", due("2025-03-05")));
        write(b / "Tasks.md", task_line("B1", "tsk_3", due("2025-03-05")) + task_line("B-done", "tsk_4", due("2025-03-05"), true));
        write(round_config / "workspace.json",
            R"({"last":null,"notebooks":[{"root":")" + a.string() + R"(","tabs":[],"active":null,"section":"tasks"},)"
                + R"({"root":")" + b.string() + R"(","tabs":[],"active":null,"section":"tasks"}]})");
        const auto log = folder / "log";
        // Both drivers are started before either is waited for; otherwise they would run one after
        // the other and never compete.
        Child first = Child::start({ TAVRIK_REMINDER_SCAN_DRIVER, round_config.string(), log.string() });
        Child second = Child::start({ TAVRIK_REMINDER_SCAN_DRIVER, round_config.string(), log.string() });
        ASSERT_EQ(first.finish(), 0);
        ASSERT_EQ(second.finish(), 0);
        // Counting equal lines shows a reminder sent twice as a 2, while a lost or garbled line
        // changes the set of keys. The completed B-done must not appear at all.
        std::map<std::string, int> counts;
        std::istringstream lines(read(log));
        for (std::string line; std::getline(lines, line);)
            ++counts[line];
        EXPECT_EQ(counts, (std::map<std::string, int> { { "A1\tTasks.md", 1 }, { "A2\tTasks.md", 1 }, { "B1\tTasks.md", 1 } }));
        auto ids = local_reminders::read_sent(round_config / "reminders-sent.json");
        ASSERT_TRUE(ids);
        EXPECT_EQ(ids->size(), 3u);
    }
}

TEST_F(Scan, TheSentFileIsWrittenInTheStateFilesPrettyForm)
{
    // Covers the empty list, a single id, and an id with non-ASCII letters, quotes, a backslash
    // and a tab, which must come back unchanged after JSON escaping.
    const std::vector<std::set<std::string>> sets {
        {},
        { "tavrik-task-1" },
        { "tavrik-task-b", "tavrik-task-a", "zażółć \"q\" \\ \t" },
    };
    for (const auto& ids : sets) {
        ASSERT_TRUE(local_reminders::write_sent(sent_file(), ids));
        tavrik_common::Json array = tavrik_common::Json::array();
        for (const auto& id : ids)
            array.push_back(id);
        // Compares with the shared JSON writer, not with fixed text, so the file has to match that
        // writer's form exactly, in the sorted order of the set.
        EXPECT_EQ(read(sent_file()), tavrik_common::write_pretty(array));
        auto back = local_reminders::read_sent(sent_file());
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, ids);
    }
    // A lone 0xFF byte is not valid UTF-8 and cannot go into JSON text, so the write has to fail.
    // The next line expects the same for a bare file name with no folder.
    EXPECT_FALSE(local_reminders::write_sent(sent_file(), { "bad \xff" }));
    EXPECT_FALSE(local_reminders::write_sent("reminders-sent.json", { "a" }));
}
