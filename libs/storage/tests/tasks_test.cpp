#include "tavrik_storage/tasks.h"

#include "notebook_folder.h"

#include "tavrik_markdown/task_file.h"
#include "tavrik_platform/fault_injection.h"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <vector>

using namespace tavrik_storage;
using tavrik_common::ErrorKind;
using tavrik_markdown::task_file::PropertyKind;
using tavrik_markdown::task_file::serialize_task_file;
using tavrik_markdown::task_file::TaskFieldDefinition;
using tavrik_markdown::task_file::TaskFile;
using tavrik_markdown::task_file::TaskProperty;
using tavrik_platform::FaultPoint;
using tavrik_platform::ScopedFault;
namespace fs = std::filesystem;

namespace {

const fs::path TASK_FOLDER = fs::path(".tavrik") / "tasks";

std::string line(std::string_view title, std::string_view id, bool done = false)
{
    return std::string(done ? "- [x] " : "- [ ] ") + std::string(title) + R"( <!-- tavrik:task {"v":3,"id":")"
        + std::string(id) + R"("} -->)" + "\n";
}

TaskFile task(std::string id, std::string_view title, std::string body = {})
{
    TaskFile record = TaskFile::make(std::move(id), title, false);
    record.body = std::move(body);
    return record;
}

TaskProperty property(std::string id, std::string name, PropertyKind kind, tavrik_common::Json value,
    std::vector<std::string> options = {})
{
    TaskProperty out;
    out.id = std::move(id);
    out.name = std::move(name);
    out.kind = kind;
    out.value = std::move(value);
    out.options = std::move(options);
    return out;
}

const std::string STAGE_HEADER = R"(<!-- tavrik:task-fields {"v":1,"fields":[{"id":"fld_stage","name":"Stage","kind":"select","options":["Open","Done"],"show_badge":true}]} -->)"
                                 "\n";

class TaskFiles : public tavrik_storage::testing::NotebookFolder {
protected:
    // Puts a task file in place directly, as another program would.
    std::string put(const TaskFile& record) const
    {
        auto text = serialize_task_file(record).value();
        write_at(TASK_FOLDER / (record.id + ".md"), text);
        return text;
    }
    TaskFile loaded(std::string_view id) const
    {
        return tasks::load(root, id).expect("the task loads").task;
    }
    // Nothing but task files in the tasks folder: no temporary file left.
    void expect_only_task_files() const
    {
        for (const auto& name : names_at(TASK_FOLDER))
            EXPECT_FALSE(name.starts_with(".")) << name;
    }
};

} // namespace

TEST_F(TaskFiles, PathChecksTheIdentifierAndTheFolders)
{
    for (const char* id : { "tsk_", "tsk_a-b", "task_a", "" }) {
        SCOPED_TRACE(id);
        auto built = tasks::path(root, id);
        ASSERT_FALSE(built);
        EXPECT_EQ(built.error().kind, ErrorKind::InvalidInput);
        EXPECT_EQ(built.error().message, "Invalid task ID");
    }

    // No hidden folder yet: the path is given all the same, nothing is made.
    EXPECT_EQ(*tasks::path(root, "tsk_a"), root / TASK_FOLDER / "tsk_a.md");
    EXPECT_FALSE(exists_at(".tavrik"));

    write_at(".tavrik", "a file");
    auto blocked = tasks::path(root, "tsk_a");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind, ErrorKind::InvalidData);
    EXPECT_EQ(blocked.error().message, "Task directory is not a regular folder");

    fs::remove(root / ".tavrik");
    fs::create_directories(root / "elsewhere");
    fs::create_directories(root / ".tavrik");
    fs::create_directory_symlink(root / "elsewhere", root / TASK_FOLDER);
    auto through_link = tasks::path(root, "tsk_a");
    ASSERT_FALSE(through_link);
    EXPECT_EQ(through_link.error().message, "Task directory is not a regular folder");
    auto created = tasks::create(root, task("tsk_a", "A"));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message, "Task directory is not a regular folder");
    EXPECT_TRUE(names_at("elsewhere").empty());
}

TEST_F(TaskFiles, CreateAndLoad)
{
    TaskFile record = task("tsk_trip", "Plan the **trip**", "Body text\n");
    auto created = tasks::create(root, record);
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(*created, read_at(TASK_FOLDER / "tsk_trip.md"));
    expect_only_task_files();

    auto again = tasks::load(root, "tsk_trip");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->text, *created);
    EXPECT_EQ(again->task.title, "Plan the trip");
    EXPECT_EQ(again->task.body, "Body text\n");

    // Never over an existing file.
    auto twice = tasks::create(root, task("tsk_trip", "Other"));
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().kind, ErrorKind::AlreadyExists);
    EXPECT_EQ(read_at(TASK_FOLDER / "tsk_trip.md"), *created);
    expect_only_task_files();

    // A record that would not read back.
    TaskFile unreadable = task("tsk_bad", "");
    unreadable.properties = { property("fld_x", "\xff", PropertyKind::Text, "x") };
    auto invalid = tasks::create(root, unreadable);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(invalid.error().message, "Invalid task");
    EXPECT_FALSE(exists_at(TASK_FOLDER / "tsk_bad.md"));
}

TEST_F(TaskFiles, LoadRefusesWhatIsNotThisTask)
{
    auto missing = tasks::load(root, "tsk_none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);

    put(task("tsk_other", "Other"));
    fs::copy_file(root / TASK_FOLDER / "tsk_other.md", root / TASK_FOLDER / "tsk_named.md");
    write_at(TASK_FOLDER / "tsk_garbage.md", "just some text\n");
    write_at(TASK_FOLDER / "tsk_binary.md", "\xff\xfe");
    fs::create_symlink(root / TASK_FOLDER / "tsk_other.md", root / TASK_FOLDER / "tsk_link.md");

    struct Case {
        const char* id;
        ErrorKind kind;
        const char* message;
    };
    const Case cases[] = {
        { "tsk_named", ErrorKind::InvalidData, "Invalid task file" },
        { "tsk_garbage", ErrorKind::InvalidData, "Invalid task file" },
        { "tsk_binary", ErrorKind::InvalidData, "stream did not contain valid UTF-8" },
        { "tsk_link", ErrorKind::InvalidData, "Task file is a symlink" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto failed = tasks::load(root, c.id);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind, c.kind);
        EXPECT_EQ(failed.error().message, c.message);
    }
}

TEST_F(TaskFiles, SaveWritesOverTheFileAndArchivesTheOldText)
{
    std::string original = put(task("tsk_a", "First"));
    TaskFile record = loaded("tsk_a");
    record.title = "Second";
    auto saved = tasks::save(root, record, original);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(read_at(TASK_FOLDER / "tsk_a.md"), *saved);
    EXPECT_EQ(loaded("tsk_a").title, "Second");
    EXPECT_EQ(versions("task-history"), (std::multiset<std::string> { original }));
    expect_only_task_files();

    // The same record again writes nothing and archives nothing.
    auto same = tasks::save(root, record, *saved);
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, *saved);
    EXPECT_EQ(versions("task-history").size(), 1u);

    auto missing = tasks::save(root, task("tsk_none", "x"), "");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
    EXPECT_FALSE(exists_at(TASK_FOLDER / "tsk_none.md"));

    record.properties = { property("fld_x", "\xff", PropertyKind::Text, "x") };
    auto invalid = tasks::save(root, record, *saved);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().message, "Invalid task");
}

TEST_F(TaskFiles, SaveAgainstAStaleTextIsRefusedOrMerged)
{
    std::string loaded_text = put(task("tsk_a", "Title", "one\ntwo\nthree\n"));
    TaskFile theirs = task("tsk_a", "Title", "one\ntwo\nthree, changed\n");
    std::string disk = put(theirs);

    TaskFile mine = task("tsk_a", "New title", "one\ntwo\nthree\n");
    for (const TaskFile& record : { mine, theirs }) {
        // Refused without merging, even when the record equals the disk.
        auto refused = tasks::save(root, record, loaded_text);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, ErrorKind::AlreadyExists);
        EXPECT_EQ(refused.error().message, "Task changed outside Tavrik");
        EXPECT_EQ(read_at(TASK_FOLDER / "tsk_a.md"), disk);
    }

    // The header line and the last body line changed apart: merged.
    auto merged = tasks::save_with_options(root, mine, loaded_text, Merge::Allowed);
    ASSERT_TRUE(merged) << merged.error();
    TaskFile result = loaded("tsk_a");
    EXPECT_EQ(result.title, "New title");
    EXPECT_EQ(result.body, "one\ntwo\nthree, changed\n");
    EXPECT_EQ(versions("task-history"), (std::multiset<std::string> { disk }));

    // Both sides changed the same line: no merge.
    TaskFile clash = task("tsk_a", "Title", "one\ntwo\nthree, mine\n");
    auto refused = tasks::save_with_options(root, clash, loaded_text, Merge::Allowed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Task changed outside Tavrik");
    EXPECT_EQ(read_at(TASK_FOLDER / "tsk_a.md"), *merged);
}

TEST_F(TaskFiles, AChangeOnDiskDuringTheSaveIsRefused)
{
    std::string original = put(task("tsk_a", "First"));
    std::string intruder = serialize_task_file(task("tsk_a", "Intruder")).value();
    // Another program writes while the save archives the old text.
    ScopedFault meanwhile(FaultPoint::Create, [&, calls = 0]() mutable {
        if (++calls == 2)
            write_at(TASK_FOLDER / "tsk_a.md", intruder);
        return 0;
    });
    auto saved = tasks::save(root, task("tsk_a", "Mine"), original);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "Task changed outside Tavrik");
    EXPECT_EQ(read_at(TASK_FOLDER / "tsk_a.md"), intruder);
    // The archived version stays; no temporary file does.
    EXPECT_EQ(versions("task-history"), (std::multiset<std::string> { original }));
    expect_only_task_files();
}

TEST_F(TaskFiles, AFailedWriteLeavesTheTaskFileAndNoTemporaryFile)
{
    std::string original = put(task("tsk_a", "First"));
    for (auto point : { FaultPoint::Create, FaultPoint::Write, FaultPoint::Sync, FaultPoint::Rename }) {
        SCOPED_TRACE(static_cast<int>(point));
        ScopedFault fault(point, EIO);
        EXPECT_FALSE(tasks::save(root, task("tsk_a", "Second"), original));
        EXPECT_FALSE(tasks::create(root, task("tsk_new", "New")));
        EXPECT_EQ(read_at(TASK_FOLDER / "tsk_a.md"), original);
        EXPECT_FALSE(exists_at(TASK_FOLDER / "tsk_new.md"));
        expect_only_task_files();
    }
}

TEST_F(TaskFiles, CommitReferencesCreatesAndUpdatesTaskFiles)
{
    // An untitled line gets no file.
    ASSERT_TRUE(tasks::commit_references(root, line("", "tsk_a")));
    EXPECT_FALSE(exists_at(TASK_FOLDER / "tsk_a.md"));

    // With a title it does: title, checkbox and the note's fields.
    std::string note = STAGE_HEADER + line("Write **report**", "tsk_a", true) + line("Plain", "tsk_b")
        + line("No valid id", "tsk_a-b") + "- [ ] No marker\n";
    ASSERT_TRUE(tasks::commit_references(root, note));
    TaskFile a = loaded("tsk_a");
    EXPECT_EQ(a.title, "Write report");
    EXPECT_TRUE(a.completed);
    ASSERT_EQ(a.properties.size(), 1u);
    EXPECT_EQ(a.properties[0].id, "fld_stage");
    EXPECT_FALSE(loaded("tsk_b").completed);
    EXPECT_EQ(names_at(TASK_FOLDER), (std::set<std::string> { "tsk_a.md", "tsk_b.md" }));

    // The same text again writes nothing.
    ASSERT_TRUE(tasks::commit_references(root, note));
    EXPECT_TRUE(versions("task-history").empty());

    // Without a header the properties stay; title and checkbox follow the line.
    ASSERT_TRUE(tasks::commit_references(root, line("Report", "tsk_a")));
    a = loaded("tsk_a");
    EXPECT_EQ(a.title, "Report");
    EXPECT_FALSE(a.completed);
    EXPECT_EQ(a.properties.size(), 1u);
    EXPECT_EQ(versions("task-history").size(), 1u);

    // A line that lost its title empties the file's title.
    ASSERT_TRUE(tasks::commit_references(root, line("", "tsk_b")));
    EXPECT_EQ(loaded("tsk_b").title, "");

    // A task file that cannot be loaded stops the walk; those before stay committed.
    write_at(TASK_FOLDER / "tsk_c.md", "not a task\n");
    auto stopped = tasks::commit_references(root, line("Renamed", "tsk_a") + line("C", "tsk_c") + line("D", "tsk_d"));
    ASSERT_FALSE(stopped);
    // It names the file, as the user finds it in the notebook.
    EXPECT_EQ(stopped.error().message, (TASK_FOLDER / "tsk_c.md").string() + ": Invalid task file");
    EXPECT_EQ(stopped.error().kind, tavrik_common::ErrorKind::InvalidData);
    EXPECT_EQ(read_at(TASK_FOLDER / "tsk_c.md"), "not a task\n");
    EXPECT_EQ(loaded("tsk_a").title, "Renamed");
    EXPECT_FALSE(exists_at(TASK_FOLDER / "tsk_d.md"));
}

// The tasks of one note in one commit make the same files, byte for byte,
// as committing its lines one by one; the folder is listed once and the
// disk flushed twice (the files, then their names), not once per task.
TEST_F(TaskFiles, CommitMakesAllNewTaskFilesInOnePass)
{
    std::string note = STAGE_HEADER;
    std::vector<std::string> lines;
    for (int i = 0; i < 300; ++i)
        lines.push_back(line("Task **" + std::to_string(i) + "**", "tsk_n" + std::to_string(i), i % 3 == 0));
    // A task named twice takes its last line; an untitled first line gets
    // its file from the titled one after it; one task has its file already.
    lines.push_back(line("Twice, first", "tsk_twice"));
    lines.push_back(line("Twice, last", "tsk_twice", true));
    lines.push_back(line("", "tsk_late"));
    lines.push_back(line("Late title", "tsk_late"));
    lines.push_back(line("Untitled stays without", "tsk_a-b"));
    lines.push_back(line("", "tsk_never"));
    lines.push_back(line("Existing, renamed", "tsk_existing"));
    for (const auto& one : lines)
        note += one;
    const std::string existing = serialize_task_file(task("tsk_existing", "Existing")).value();

    // The oracle: a line at a time, each commit making at most one file.
    const fs::path other = other_notebook("one-by-one").root();
    fs::create_directories(other / TASK_FOLDER);
    write(other / TASK_FOLDER / "tsk_existing.md", existing);
    for (const auto& one : lines)
        ASSERT_TRUE(tasks::commit_references(other, STAGE_HEADER + one));

    write_at(TASK_FOLDER / "tsk_existing.md", existing);
    int listings = 0;
    int flushes = 0;
    {
        ScopedFault listing(FaultPoint::ListDirectory, [&](const fs::path& folder) {
            listings += folder == root / TASK_FOLDER;
            return 0;
        });
        ScopedFault flushing(FaultPoint::Sync, [&] {
            ++flushes;
            return 0;
        });
        ASSERT_TRUE(tasks::commit_references(root, note));
    }
    // Once for the walk, once more by the save of the existing file.
    EXPECT_EQ(listings, 2);
    // The new files and their folder; the existing file's save flushes its
    // own on top (the file, its history version and the history's folders).
    EXPECT_LE(flushes, 2 + 4) << flushes;

    const auto names = names_at(TASK_FOLDER);
    EXPECT_EQ(names, names_in(other / TASK_FOLDER));
    EXPECT_EQ(names.size(), 300u + 3u);
    for (const auto& name : names)
        EXPECT_EQ(read_at(TASK_FOLDER / name), read(other / TASK_FOLDER / name)) << name;
    EXPECT_EQ(loaded("tsk_twice").title, "Twice, last");
    EXPECT_TRUE(loaded("tsk_twice").completed);
    EXPECT_EQ(loaded("tsk_n3").title, "Task 3");
    ASSERT_EQ(loaded("tsk_n3").properties.size(), 1u);
}

// A commit cut short, by a failing disk or by the program ending, leaves
// only whole task files: the tasks before the cut have theirs, no
// temporary is left, and the next commit makes the rest.
TEST_F(TaskFiles, CommitCutShortLeavesOnlyWholeFiles)
{
    std::string note;
    for (int i = 0; i < 20; ++i)
        note += line("Task " + std::to_string(i), "tsk_t" + std::to_string(100 + i));
    const auto files_of = [](int count) {
        std::set<std::string> names;
        for (int i = 0; i < count; ++i)
            names.insert("tsk_t" + std::to_string(100 + i) + ".md");
        return names;
    };

    {
        // The eighth write fails.
        ScopedFault fault(FaultPoint::Write, EIO, 7);
        auto failed = tasks::commit_references(root, note);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message.substr(0, failed.error().message.find(':')),
            (TASK_FOLDER / "tsk_t107.md").string());
    }
    EXPECT_EQ(names_at(TASK_FOLDER), files_of(7));
    for (const auto& name : names_at(TASK_FOLDER))
        EXPECT_TRUE(tasks::load(root, name.substr(0, name.size() - 3))) << name;
    fs::remove_all(root / TASK_FOLDER);

    // Asked to stop after five files: those five, whole, and nothing else.
    int asked = 0;
    auto stopped = tasks::commit_references(root, note, [&] { return ++asked > 5; });
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, tasks::CommitOutcome::Stopped);
    EXPECT_EQ(names_at(TASK_FOLDER), files_of(5));
    EXPECT_EQ(loaded("tsk_t104").title, "Task 4");

    // The flush of the written files fails: none is put in place.
    {
        ScopedFault fault(FaultPoint::Sync, EIO);
        EXPECT_FALSE(tasks::commit_references(root, note));
    }
    EXPECT_EQ(names_at(TASK_FOLDER), files_of(5));

    auto rest = tasks::commit_references(root, note, [] { return false; });
    ASSERT_TRUE(rest);
    EXPECT_EQ(*rest, tasks::CommitOutcome::Complete);
    EXPECT_EQ(names_at(TASK_FOLDER), files_of(20));
    EXPECT_TRUE(versions("task-history").empty());
}

namespace {

// Four saves for save_all: two files changed, one saved as it is, one new.
struct SaveAllCase {
    std::vector<tasks::TaskSave> saves;
    std::vector<std::string> before;
    std::vector<std::string> after;
};

SaveAllCase four_saves(const std::function<std::string(const TaskFile&)>& put)
{
    SaveAllCase out;
    for (const char* id : { "tsk_a", "tsk_b", "tsk_c" }) {
        TaskFile record = task(id, std::string("Title ") + id);
        const std::string text = put(record);
        if (std::string_view(id) != "tsk_b")
            record.completed = true;
        out.saves.push_back({ record, text, false });
        out.before.push_back(text);
    }
    TaskFile fresh = task("tsk_new", "New one");
    const std::string created = serialize_task_file(fresh).value();
    fresh.completed = true;
    out.saves.push_back({ fresh, created, true });
    out.before.push_back({});
    for (const auto& save : out.saves)
        out.after.push_back(serialize_task_file(save.task).value());
    return out;
}

// Every entry below the metadata folder whose name is hidden.
std::vector<std::string> hidden_below(const fs::path& folder)
{
    std::vector<std::string> hidden;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
        if (it->path().filename().string().starts_with("."))
            hidden.push_back(fs::relative(it->path(), folder).string());
    return hidden;
}

} // namespace

TEST_F(TaskFiles, SaveAllWritesEveryFileWithOneFlushAndArchivesWhatItReplaced)
{
    const auto cases = four_saves([this](const TaskFile& record) { return put(record); });
    int flushes = 0;
    tasks::SavedAll saved;
    {
        ScopedFault count(FaultPoint::Sync, [&] { return ++flushes, 0; });
        saved = tasks::save_all(root, cases.saves);
    }
    ASSERT_FALSE(saved.failure) << *saved.failure;
    EXPECT_FALSE(saved.changed);
    EXPECT_FALSE(saved.stopped);
    EXPECT_EQ(saved.texts, cases.after);
    EXPECT_EQ(flushes, 1);
    for (std::size_t i = 0; i < cases.saves.size(); ++i)
        EXPECT_EQ(read_at(TASK_FOLDER / (cases.saves[i].task.id + ".md")), cases.after[i]);
    // What save_with_options (and create before it) would have archived:
    // the replaced texts, none for the file saved as it was.
    EXPECT_EQ(versions("task-history"),
        (std::multiset<std::string> { cases.before[0], cases.before[2], cases.saves[3].expected }));
    EXPECT_EQ(hidden_below(root / ".tavrik"), std::vector<std::string>());
}

TEST_F(TaskFiles, SaveAllStopsAtAFileNotAsReadAndWhenAsked)
{
    auto cases = four_saves([this](const TaskFile& record) { return put(record); });
    // The third file changed since it was read, then the new one appeared:
    // the saves before each are written, none after.
    const std::string theirs = put(task("tsk_c", "Theirs"));
    auto saved = tasks::save_all(root, cases.saves);
    EXPECT_TRUE(saved.changed);
    EXPECT_FALSE(saved.failure);
    EXPECT_EQ(saved.texts, (std::vector<std::string>(cases.after.begin(), cases.after.begin() + 2)));
    EXPECT_EQ(read_at(TASK_FOLDER / "tsk_a.md"), cases.after[0]);
    EXPECT_EQ(read_at(TASK_FOLDER / "tsk_c.md"), theirs);
    EXPECT_FALSE(exists_at(TASK_FOLDER / "tsk_new.md"));

    put(task("tsk_new", "Made elsewhere"));
    const std::vector<tasks::TaskSave> created { cases.saves[3] };
    auto taken = tasks::save_all(root, created);
    EXPECT_TRUE(taken.changed);
    EXPECT_TRUE(taken.texts.empty());
    EXPECT_EQ(loaded("tsk_new").title, "Made elsewhere");

    // Asked to stop before the third file.
    fs::remove_all(root / ".tavrik");
    cases = four_saves([this](const TaskFile& record) { return put(record); });
    int asked = 0;
    auto stopped = tasks::save_all(root, cases.saves, [&] { return ++asked < 2; });
    EXPECT_TRUE(stopped.stopped);
    EXPECT_EQ(stopped.texts.size(), 2u);
    EXPECT_EQ(read_at(TASK_FOLDER / "tsk_b.md"), cases.after[1]);
    EXPECT_EQ(read_at(TASK_FOLDER / "tsk_c.md"), cases.before[2]);
    EXPECT_FALSE(exists_at(TASK_FOLDER / "tsk_new.md"));
    EXPECT_EQ(hidden_below(root / ".tavrik"), std::vector<std::string>());
}

// A failure at any step leaves each task file with its old text or its new
// one, whole; the texts given are those of the files written, the first
// ones; the failure names its task file; no temporary stays.
TEST_F(TaskFiles, SaveAllCutShortLeavesEveryFileWhole)
{
    struct Fault {
        FaultPoint point;
        int skip;
    };
    const Fault faults[] = { { FaultPoint::Create, 0 }, { FaultPoint::Create, 3 }, { FaultPoint::Write, 2 },
        { FaultPoint::Sync, 0 }, { FaultPoint::Rename, 0 }, { FaultPoint::Rename, 3 }, { FaultPoint::Rename, 5 },
        { FaultPoint::MakeDirectory, 1 } };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(fault.point) << " after " << fault.skip);
        fs::remove_all(root / ".tavrik");
        const auto cases = four_saves([this](const TaskFile& record) { return put(record); });
        tasks::SavedAll saved;
        {
            ScopedFault failing(fault.point, EIO, fault.skip);
            saved = tasks::save_all(root, cases.saves);
        }
        ASSERT_TRUE(saved.failure);
        EXPECT_TRUE(saved.failure->message.starts_with((TASK_FOLDER / "tsk_").string())) << saved.failure->message;
        ASSERT_LT(saved.texts.size(), cases.saves.size());
        for (std::size_t i = 0; i < cases.saves.size(); ++i) {
            const fs::path file = TASK_FOLDER / (cases.saves[i].task.id + ".md");
            if (i < saved.texts.size())
                EXPECT_EQ(read_at(file), cases.after[i]) << i;
            else if (cases.saves[i].created)
                EXPECT_FALSE(exists_at(file));
            else
                EXPECT_EQ(read_at(file), cases.before[i]) << i;
        }
        EXPECT_EQ(hidden_below(root / ".tavrik"), std::vector<std::string>());
    }
}

// Many new files with one flush; a failure at any step leaves none of them.
TEST_F(TaskFiles, CreateManyFlushesOnceAndLeavesAllOrNone)
{
    const std::vector<TaskFile> made { task("tsk_one", "One"), task("tsk_two", "Two", line("Sub", "tsk_sub")),
        task("tsk_three", "Three") };
    const std::set<std::string> names { "tsk_one.md", "tsk_two.md", "tsk_three.md" };
    struct Fault {
        FaultPoint point;
        int skip;
    };
    for (const Fault fault : { Fault { FaultPoint::Create, 1 }, Fault { FaultPoint::Write, 2 },
             Fault { FaultPoint::Sync, 0 }, Fault { FaultPoint::Rename, 2 } }) {
        SCOPED_TRACE(static_cast<int>(fault.point));
        ScopedFault failing(fault.point, EIO, fault.skip);
        EXPECT_FALSE(tasks::create_many(root, made));
        EXPECT_TRUE(names_at(TASK_FOLDER).empty());
    }
    int flushes = 0;
    {
        ScopedFault count(FaultPoint::Sync, [&] { return ++flushes, 0; });
        ASSERT_TRUE(tasks::create_many(root, made));
    }
    EXPECT_LE(flushes, 2); // the files, then the folder's names
    EXPECT_EQ(names_at(TASK_FOLDER), names);
    EXPECT_EQ(loaded("tsk_two").body, made[1].body);
    // A name taken meanwhile is not replaced, and the others go too.
    const std::string theirs = put(task("tsk_four", "Theirs"));
    EXPECT_FALSE(tasks::create_many(root, { task("tsk_five", "Five"), task("tsk_four", "Mine") }));
    EXPECT_EQ(read_at(TASK_FOLDER / "tsk_four.md"), theirs);
    EXPECT_FALSE(exists_at(TASK_FOLDER / "tsk_five.md"));
}

TEST_F(TaskFiles, CleanupDeletesOnlyUnreferencedUntitledTaskFiles)
{
    write_at("Plan.md", line("", "tsk_kept_by_note") + line("Titled", "tsk_titled"));
    put(task("tsk_kept_by_note", ""));
    put(task("tsk_titled", "Titled"));
    put(task("tsk_parent", "Parent", line("", "tsk_kept_by_task")));
    put(task("tsk_kept_by_task", ""));
    std::string orphan = put(task("tsk_orphan", "  **  ")); // plain form is empty
    put(task("tsk_unreferenced_titled", "Still named"));

    ASSERT_TRUE(tasks::cleanup_unnamed(root));
    EXPECT_EQ(names_at(TASK_FOLDER),
        (std::set<std::string> { "tsk_kept_by_note.md", "tsk_titled.md", "tsk_parent.md", "tsk_kept_by_task.md",
            "tsk_unreferenced_titled.md" }));
    EXPECT_EQ(versions("task-history"), (std::multiset<std::string> { orphan }));

    // Once the note's line is gone, its untitled file goes too.
    write_at("Plan.md", line("Titled", "tsk_titled"));
    ASSERT_TRUE(tasks::cleanup_unnamed(root));
    EXPECT_FALSE(exists_at(TASK_FOLDER / "tsk_kept_by_note.md"));
    EXPECT_TRUE(exists_at(TASK_FOLDER / "tsk_kept_by_task.md"));
}

// Enough task files that they are read on several threads: references in
// any of them still keep an untitled file, and one broken file anywhere
// still keeps every file.
TEST_F(TaskFiles, CleanupReadsManyTaskFilesAsItReadsAFew)
{
    for (int n = 0; n < 400; ++n) {
        const std::string id = "tsk_many" + std::to_string(n);
        // The 300th lists the untitled "tsk_kept"; the rest are plain tasks.
        put(task(id, "Task " + std::to_string(n), n == 300 ? line("", "tsk_kept") : std::string()));
    }
    put(task("tsk_kept", ""));
    put(task("tsk_orphan", ""));
    write_at(TASK_FOLDER / "tsk_broken.md", "no header\n");
    auto stopped = tasks::cleanup_unnamed(root);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, "Invalid task file");
    EXPECT_TRUE(exists_at(TASK_FOLDER / "tsk_orphan.md"));

    fs::remove(root / TASK_FOLDER / "tsk_broken.md");
    ASSERT_TRUE(tasks::cleanup_unnamed(root));
    EXPECT_FALSE(exists_at(TASK_FOLDER / "tsk_orphan.md"));
    EXPECT_TRUE(exists_at(TASK_FOLDER / "tsk_kept.md"));
    EXPECT_EQ(names_at(TASK_FOLDER).size(), 401u);
}

TEST_F(TaskFiles, CleanupPassesOverStraysButStopsAtAnUnreadableTaskFile)
{
    put(task("tsk_orphan", ""));
    // Leftovers of an interrupted save and other strays in the tasks folder.
    write_at(TASK_FOLDER / ".tmpAb12Cd", "half a task");
    write_at(TASK_FOLDER / ".DS_Store", "");
    write_at(TASK_FOLDER / "notes.txt", "x");
    write_at(TASK_FOLDER / "tsk_a-b.md", "x");
    write_at(TASK_FOLDER / "tsk_old.md.bak", "x");
    fs::create_directories(root / TASK_FOLDER / "tsk_folder.md");
    ASSERT_TRUE(tasks::cleanup_unnamed(root));
    EXPECT_FALSE(exists_at(TASK_FOLDER / "tsk_orphan.md"));
    EXPECT_TRUE(exists_at(TASK_FOLDER / ".tmpAb12Cd"));

    // A real task file that cannot be read might hold references: nothing
    // is deleted.
    put(task("tsk_orphan", ""));
    write_at(TASK_FOLDER / "tsk_broken.md", "no header\n");
    auto stopped = tasks::cleanup_unnamed(root);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, "Invalid task file");
    EXPECT_TRUE(exists_at(TASK_FOLDER / "tsk_orphan.md"));

    // So does a note that cannot be read.
    fs::remove(root / TASK_FOLDER / "tsk_broken.md");
    write_at("Broken.md", "\xff");
    EXPECT_FALSE(tasks::cleanup_unnamed(root));
    EXPECT_TRUE(exists_at(TASK_FOLDER / "tsk_orphan.md"));

    // Without an untitled task file there is nothing to delete, and no note
    // is read.
    fs::remove(root / TASK_FOLDER / "tsk_orphan.md");
    EXPECT_TRUE(tasks::cleanup_unnamed(root));
}

TEST_F(TaskFiles, SavingOverAnUntitledSubtaskCleansUp)
{
    std::string parent = put(task("tsk_parent", "Parent", line("", "tsk_child")));
    put(task("tsk_child", ""));
    write_at("Note.md", line("Parent", "tsk_parent"));
    ASSERT_TRUE(tasks::save(root, task("tsk_parent", "Parent", "No subtasks\n"), parent));
    EXPECT_FALSE(exists_at(TASK_FOLDER / "tsk_child.md"));
    EXPECT_TRUE(exists_at(TASK_FOLDER / "tsk_parent.md"));
}

TEST_F(TaskFiles, RemoveReferenceFromANote)
{
    put(task("tsk_a", "A"));
    write_at("Note.md", "# Note\n" + line("A", "tsk_a") + "  - [ ] nested child\n" + "- [ ] Loose\n" + line("B", "tsk_b"));

    // The list said index 2 for tsk_b, but it now sits at 3 (the nested child
    // counts too): the identifier wins.
    ASSERT_TRUE(tasks::remove_reference(root, "Note.md", tasks::OwnerKind::Note, 2, "tsk_b", "B"));
    EXPECT_EQ(read_at("Note.md"), "# Note\n" + line("A", "tsk_a") + "  - [ ] nested child\n" + "- [ ] Loose\n");

    // Without an identifier, index and title must both still match.
    for (std::size_t index : { 1u, 2u }) {
        auto stale = tasks::remove_reference(root, "Note.md", tasks::OwnerKind::Note, index, std::nullopt, "Loos");
        ASSERT_FALSE(stale);
        EXPECT_EQ(stale.error().kind, ErrorKind::NotFound);
        EXPECT_EQ(stale.error().message, "Task changed; refresh the list");
    }
    ASSERT_TRUE(tasks::remove_reference(root, "Note.md", tasks::OwnerKind::Note, 2, std::nullopt, "Loose"));

    // A task line takes its nested lines along; its task file stays.
    ASSERT_TRUE(tasks::remove_reference(root, "Note.md", tasks::OwnerKind::Note, 0, "tsk_a", "A"));
    EXPECT_EQ(read_at("Note.md"), "# Note\n");
    EXPECT_TRUE(exists_at(TASK_FOLDER / "tsk_a.md"));
    EXPECT_EQ(versions("history").size(), 3u);

    auto gone = tasks::remove_reference(root, "Note.md", tasks::OwnerKind::Note, 0, "tsk_a", "A");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message, "Task changed; refresh the list");

    // A save failure comes as other, worded by the save.
    write_at("Locked.md", line("A", "tsk_a"));
    fs::permissions(root / "Locked.md", fs::perms(0444));
    auto locked = tasks::remove_reference(root, "Locked.md", tasks::OwnerKind::Note, 0, "tsk_a", "A");
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().kind, ErrorKind::Other);
    EXPECT_EQ(locked.error().message, "Could not save Locked.md: Document is read-only");
}

TEST_F(TaskFiles, RemoveReferenceFromATaskBody)
{
    std::string loaded_text = put(task("tsk_parent", "Parent", line("Child", "tsk_child") + "Notes\n"));
    ASSERT_TRUE(tasks::remove_reference(root, "tsk_parent", tasks::OwnerKind::Task, 0, "tsk_child", "Child"));
    EXPECT_EQ(loaded("tsk_parent").body, "Notes\n");

    // The owner task is never merged: a change on disk refuses the removal.
    put(task("tsk_parent", "Parent", line("Child", "tsk_child") + "Notes\n"));
    ScopedFault meanwhile(FaultPoint::Create, [&, calls = 0]() mutable {
        if (++calls == 2)
            put(task("tsk_parent", "Parent, renamed", line("Child", "tsk_child") + "Notes\n"));
        return 0;
    });
    auto refused = tasks::remove_reference(root, "tsk_parent", tasks::OwnerKind::Task, 0, "tsk_child", "Child");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Task changed outside Tavrik");
}

TEST_F(TaskFiles, CollectFieldsJoinsFieldsAcrossTasks)
{
    TaskFile a = task("tsk_a", "A", line("Sub", "tsk_sub"));
    a.properties = { property("fld_1", "Stage", PropertyKind::Select, "Open", { "Open" }),
        property("fld_cost", "Cost", PropertyKind::Number, 3) };
    TaskFile b = task("tsk_b", "B");
    b.properties = { property("fld_2", "Stage", PropertyKind::Select, "Review", { "Open", "Done" }),
        property("fld_cost", "Price", PropertyKind::Text, "x") };
    TaskFile sub = task("tsk_sub", "Sub", line("Myself", "tsk_sub"));
    sub.properties = { property("fld_3", "Owner", PropertyKind::Text, "me") };
    put(a);
    put(b);
    put(sub);

    auto fields = tasks::collect_fields(root, line("A", "tsk_a") + line("Missing", "tsk_missing") + line("B", "tsk_b"));
    ASSERT_TRUE(fields) << fields.error();
    ASSERT_EQ(fields->size(), 3u);
    // Depth first: the subtask's field comes before the second task's.
    EXPECT_EQ((*fields)[0].id, "fld_1");
    EXPECT_EQ((*fields)[0].options, (std::vector<std::string> { "Open", "Done", "Review" }));
    EXPECT_EQ((*fields)[1].id, "fld_cost");
    EXPECT_EQ((*fields)[1].kind, PropertyKind::Number);
    EXPECT_EQ((*fields)[2].name, "Owner");

    auto invalid = tasks::collect_fields(root, line("Bad", "tsk_a-b"));
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().message, "Invalid task ID");
}

TEST_F(TaskFiles, ReconcileFieldsSavesEachTaskOnceAndRefreshesMarkers)
{
    TaskFile a = task("tsk_a", "A", line("Myself", "tsk_a") + line("Sub", "tsk_sub"));
    a.properties = { property("fld_old", "Old", PropertyKind::Text, "x") };
    a.due = "2025-05-01";
    put(a);
    put(task("tsk_sub", "Sub"));

    TaskFieldDefinition stage;
    stage.id = "fld_stage";
    stage.name = "Stage";
    stage.kind = PropertyKind::Select;
    stage.options = { "Open" };

    std::string note = "# Note\n" + line("A", "tsk_a") + line("Missing", "tsk_missing");
    auto reconciled = tasks::reconcile_fields(root, note, { stage });
    ASSERT_TRUE(reconciled) << reconciled.error();
    // The deadline flows from the task file into the marker.
    EXPECT_NE(reconciled->find(R"("due":"2025-05-01")"), std::string::npos) << *reconciled;
    EXPECT_NE(reconciled->find("tsk_missing"), std::string::npos);
    for (const char* id : { "tsk_a", "tsk_sub" }) {
        TaskFile record = loaded(id);
        ASSERT_EQ(record.properties.size(), 1u) << id;
        EXPECT_EQ(record.properties[0].id, "fld_stage");
    }
    // tsk_a lists itself: saved once all the same.
    EXPECT_EQ(versions("task-history").size(), 2u);

    // An empty list empties every reachable task's properties.
    ASSERT_TRUE(tasks::reconcile_fields(root, note, {}));
    EXPECT_TRUE(loaded("tsk_a").properties.empty());
    EXPECT_TRUE(loaded("tsk_sub").properties.empty());
}
