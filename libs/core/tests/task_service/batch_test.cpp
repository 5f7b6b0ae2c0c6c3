// A command over many tasks through TaskBatch writes what the one-task calls
// write, file for file: the same notebook is put in two folders, the same
// section run through both roads (the one-task road's lines repaired note by
// note, the batch's with the notes saved together), and the folders
// compared. And the repair of many tasks that lets other writers in between
// two files.
#include "fixture.h"

#include "tavrik_markdown/tasks.h"
#include "tavrik_platform/fault_injection.h"
#include "tavrik_storage/document.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <set>

using namespace task_service_test;

namespace {

enum class Action { Complete, Remove };

// A notebook as another program left it, the section a board would list
// from it, and what happens to the files between the listing and the
// command.
struct Scenario {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::function<bool(const TaskReference&)> in_section;
    std::function<void(const fs::path& root)> meanwhile = {};
    bool read_only = false;
    // The section in an order drawn from this seed, not the listing's.
    unsigned shuffle = 0;
};

// What a road did: how many tasks it wrote, and the first failure.
struct Outcome {
    std::size_t done = 0;
    std::string failure;
};

std::string line_of(std::string_view title, std::string_view id, bool done = false, std::string_view indent = "")
{
    return std::string(indent) + line(title, id, done);
}

// A note of `count` tasks "<prefix>0".. with their identifiers, every third
// one done.
std::string many(const std::string& prefix, int count)
{
    std::string text = "# " + prefix + "\n\nSome words first.\n\n";
    for (int i = 0; i < count; ++i)
        text += line_of("Task " + prefix + std::to_string(i), "tsk_" + prefix + std::to_string(i), i % 3 == 0);
    return text;
}

// `count` task lines "<prefix>0".. without identifiers, every fourth done.
std::string plain_lines(const std::string& prefix, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += std::string(i % 4 == 0 ? "- [x] " : "- [ ] ") + prefix + std::to_string(i) + "\n";
    return text;
}

std::string task_file(const TaskFile& record)
{
    return tavrik_markdown::task_file::serialize_task_file(record).value();
}

// The repair of many tasks' lines as it went before notes were saved
// together: each note of the notebook saved on its own, as it came
// (OpenDocument::save, which flushes it and its version), then the task
// files' bodies.
tavrik_core::CoreResult<void> repair_note_by_note(const Notebook& notebook, const std::vector<TaskFile>& tasks)
{
    std::vector<const TaskFile*> trying;
    for (const auto& task : tasks)
        trying.push_back(&task);
    auto snapshot = notebook.scan();
    if (!snapshot)
        return tavrik_core::CoreError(std::move(snapshot).error());
    for (const auto& entry : snapshot->entries) {
        if (entry.is_folder || !entry.path.is_markdown())
            continue;
        auto document = tavrik_storage::OpenDocument::read(notebook, entry.path);
        if (!document)
            return tavrik_core::CoreError(std::move(document).error());
        if (auto repaired = tavrik_markdown::tasks::update_task_references(document->text(), trying))
            if (auto saved = document->save(notebook, *repaired); !saved)
                return tavrik_core::CoreError(std::move(saved).error());
    }
    TaskPlaces files;
    std::error_code absent;
    for (const auto& entry : fs::directory_iterator(notebook.root() / TASKS, absent))
        if (entry.path().extension() == ".md")
            files.task_files.push_back(entry.path().stem().string());
    return repair_references(notebook, tasks, files, {});
}

bool in_note(const TaskReference& reference, const char* note)
{
    return !reference.subtask && reference.source == note;
}

// A small notebook drawn from `seed`: notes of task lines with and without
// identifiers, a field header in some, task files missing, as the lines
// say, with an older title or state, with a field, done already or with
// subtasks in their bodies, copies of some lines in another note; the
// section some of its tasks, in a drawn order.
Scenario drawn(const char* name, unsigned seed)
{
    std::mt19937 random(seed);
    const auto chance = [&random](int in) { return random() % unsigned(in) == 0; };
    Scenario scenario { name, {}, {} };
    std::string copies = "Copies:\n";
    const int notes = 2 + int(random() % 3);
    for (int n = 0; n < notes; ++n) {
        const std::string prefix = "r" + std::to_string(n) + "_";
        std::string text = "# Note " + std::to_string(n) + "\n\n";
        const bool with_fields = chance(3);
        if (with_fields)
            text = fields_header({ field("prop_size", "Size") }) + text;
        const int lines = 3 + int(random() % 8);
        for (int i = 0; i < lines; ++i) {
            const std::string id = "tsk_" + prefix + std::to_string(i);
            const std::string title = "Task " + prefix + std::to_string(i);
            const bool done = chance(4);
            if (chance(9)) {
                text += std::string(done ? "- [x] " : "- [ ] ") + "Plain " + prefix + std::to_string(i) + "\n";
                continue;
            }
            text += line_of(title, id, done);
            if (chance(5))
                copies += line_of(title, id, done);
            TaskFile record = task(id, title);
            record.completed = done;
            switch (random() % 6) {
            case 0: // no file yet
                continue;
            case 1:
                record.title = "An older title";
                break;
            case 2:
                record.completed = true;
                break;
            case 3:
                record.properties = { property("prop_other", "Other", "x") };
                break;
            case 4:
                record.body = line_of("Sub " + prefix + std::to_string(i), "tsk_sub" + prefix + std::to_string(i));
                if (chance(2))
                    scenario.files.push_back({ ".tavrik/tasks/tsk_sub" + prefix + std::to_string(i) + ".md",
                        task_file(task("tsk_sub" + prefix + std::to_string(i), "Sub " + prefix + std::to_string(i))) });
                break;
            default:
                break;
            }
            scenario.files.push_back({ ".tavrik/tasks/" + id + ".md", task_file(record) });
        }
        scenario.files.push_back({ (n % 2 ? "Folder/Note " : "Note ") + std::to_string(n) + ".md", text });
    }
    scenario.files.push_back({ "Copies.md", copies });
    const unsigned pick = random();
    scenario.in_section = [pick](const TaskReference& r) {
        return r.source != "Copies.md" && std::hash<std::string>()(r.id + r.source) % 3 != pick % 3;
    };
    scenario.shuffle = seed;
    return scenario;
}

const std::vector<Scenario>& scenarios()
{
    static const std::vector<Scenario> all = [] {
        std::vector<Scenario> listed = {
        { "OneNote", { { "Week.md", many("w", 12) } },
            [](const TaskReference& r) { return in_note(r, "Week.md"); } },
        { "PartOfANote", { { "Week.md", many("w", 12) } },
            [](const TaskReference& r) { return in_note(r, "Week.md") && r.index % 2 == 1; } },
        { "SpreadOverNotes",
            { { "A.md", many("a", 5) }, { "Folder/B.md", many("b", 4) }, { "C.md", many("c", 3) } },
            [](const TaskReference& r) { return !r.subtask; } },
        { "WithTaskFiles",
            { { "Week.md", many("w", 6) },
                { ".tavrik/tasks/tsk_w1.md", task_file(task("tsk_w1", "Task w1")) },
                { ".tavrik/tasks/tsk_w4.md", task_file(task("tsk_w4", "An older title")) } },
            [](const TaskReference& r) { return in_note(r, "Week.md"); } },
        { "CopiesInOtherNotes",
            { { "Week.md", many("w", 5) },
                { "Copy.md", "Copied:\n" + line_of("Task w2", "tsk_w2") + line_of("Task w4", "tsk_w4") },
                { ".tavrik/tasks/tsk_other.md",
                    task_file(task("tsk_other", "Other", line_of("Task w3", "tsk_w3"))) },
                { "Other.md", line_of("Other", "tsk_other") } },
            [](const TaskReference& r) { return in_note(r, "Week.md"); } },
        { "WithSubtasks",
            { { "Plan.md", line_of("Parent", "tsk_p") + line_of("Second", "tsk_q") },
                { ".tavrik/tasks/tsk_p.md",
                    task_file(task("tsk_p", "Parent",
                        line_of("Sub one", "tsk_s1") + line_of("Sub two", "tsk_s2")
                            + line_of("Deeper", "tsk_s3", false, "  ") + line_of("Sub four", "tsk_s4"))) },
                { ".tavrik/tasks/tsk_q.md", task_file(task("tsk_q", "Second")) } },
            [](const TaskReference&) { return true; } },
        { "NestedLines",
            { { "Tree.md",
                line_of("Top", "tsk_t1") + line_of("Child", "tsk_t2", false, "  ") + "  some words under it\n\n"
                    + line_of("Grandchild", "tsk_t3", true, "    ") + line_of("Next", "tsk_t4")
                    + line_of("Last", "tsk_t5") } },
            [](const TaskReference& r) { return r.id != "tsk_t4"; } },
        { "LegacyLineWithoutId",
            { { "Week.md", line_of("First", "tsk_w1") + "- [ ] A line of old\n" + line_of("Third", "tsk_w3")
                               + "- [x] Another old one\n" } },
            [](const TaskReference&) { return true; } },
        { "LinesWithoutIds", { { "List.md", plain_lines("Old ", 30) }, { "Other.md", plain_lines("Else ", 3) } },
            [](const TaskReference& r) { return in_note(r, "List.md"); } },
        { "LinesWithAndWithoutIds",
            { { "Mixed.md",
                plain_lines("Old ", 4) + many("m", 4) + "- [ ] **Bold** old one\n  with notes under it\n"
                    + plain_lines("Late ", 3) } },
            [](const TaskReference& r) { return r.index != 2; } },
        { "LinesWithoutIdsChangedPartWay", { { "List.md", plain_lines("Old ", 6) + many("n", 2) } },
            [](const TaskReference&) { return true; },
            [](const fs::path& root) {
                // The fourth line was edited after the listing.
                auto text = tavrik_platform::read_regular_file(root / "List.md").expect("readable");
                text.replace(text.find("Old 3"), 5, "Old three");
                std::ofstream(root / "List.md", std::ios::binary | std::ios::trunc) << text;
            } },
        { "ReadOnlyNotebook", { { "Week.md", many("w", 4) } }, [](const TaskReference&) { return true; }, {},
            true },
        { "ChangedPartWay", { { "Week.md", many("w", 8) } },
            [](const TaskReference& r) { return in_note(r, "Week.md"); },
            [](const fs::path& root) {
                // The fifth task's line went after the listing.
                auto text = tavrik_platform::read_regular_file(root / "Week.md").expect("readable");
                const auto from = text.rfind('\n', text.find("Task w4 ")) + 1;
                text.erase(from, text.find('\n', from) + 1 - from);
                std::ofstream(root / "Week.md", std::ios::binary | std::ios::trunc) << text;
            } },
        };
        const char* names[] = { "Drawn1", "Drawn2", "Drawn3", "Drawn4", "Drawn5", "Drawn6", "Drawn7", "Drawn8" };
        for (unsigned seed = 1; seed <= 8; ++seed)
            listed.push_back(drawn(names[seed - 1], seed));
        return listed;
    }();
    return all;
}

class BatchRoad : public TaskNotebook, public ::testing::WithParamInterface<std::tuple<std::size_t, Action>> {
protected:
    const Scenario& scenario() const { return scenarios()[std::get<0>(GetParam())]; }
    Action action() const { return std::get<1>(GetParam()); }

    // A notebook of the scenario in its own folder, as listed, with the
    // section in the order its command writes it.
    fs::path lay_out(const char* name, std::vector<TaskReference>& section) const
    {
        const fs::path folder = scratch / name;
        fs::create_directories(folder);
        for (const auto& [path, bytes] : scenario().files) {
            fs::create_directories((folder / path).parent_path());
            write(folder / path, bytes);
        }
        const fs::path canonical = fs::canonical(folder);
        auto listed = list(NotebookSession::open(canonical).expect("opens")).expect("lists");
        section.clear();
        std::copy_if(listed.begin(), listed.end(), std::back_inserter(section), scenario().in_section);
        if (scenario().shuffle && action() == Action::Complete)
            std::shuffle(section.begin(), section.end(), std::mt19937(scenario().shuffle));
        if (action() == Action::Remove)
            std::stable_sort(section.begin(), section.end(), [](const TaskReference& a, const TaskReference& b) {
                if (a.subtask != b.subtask)
                    return a.subtask;
                if (a.source != b.source)
                    return a.source < b.source;
                return a.index > b.index;
            });
        if (scenario().meanwhile)
            scenario().meanwhile(canonical);
        return canonical;
    }

    NotebookSession session_at(const fs::path& folder) const
    {
        auto session = NotebookSession::open(folder).expect("opens");
        session.set_writable(!scenario().read_only);
        return session;
    }

    static VoidResult tick(TaskFile& record)
    {
        record.completed = true;
        return {};
    }

    Outcome one_task_road(const fs::path& folder, std::vector<TaskReference> section) const
    {
        auto session = session_at(folder);
        Outcome outcome;
        std::vector<TaskFile> saved;
        // A drawn order may put a line without an identifier after other
        // lines of its note whose files hold another title: given its
        // identifier first, as the command has long done, its note's save
        // brings those files to their lines before they are marked done,
        // where one at a time the lines follow the files. The drawn
        // sections are held to that road: the identifiers first, then one
        // task at a time.
        if (scenario().shuffle && action() == Action::Complete)
            section = TaskBatch(session).assign_ids(std::move(section)).references;
        for (const auto& reference : section) {
            if (action() == Action::Remove) {
                if (auto removed = remove_task_unrefreshed(session, reference); !removed) {
                    outcome.failure = removed.error().message();
                    break;
                }
            } else {
                auto changed = save_task_change(session, reference, tick);
                if (!changed) {
                    outcome.failure = changed.error().message();
                    break;
                }
                saved.push_back(std::move(changed).value());
            }
            ++outcome.done;
        }
        if (!saved.empty()) {
            EXPECT_TRUE(repair_note_by_note(session.notebook(), saved));
        }
        return outcome;
    }

    Outcome batch_road(const fs::path& folder, const std::vector<TaskReference>& section) const
    {
        auto session = session_at(folder);
        TaskBatch batch(session);
        Outcome outcome;
        std::vector<TaskFile> saved;
        if (action() == Action::Remove) {
            // As the section command goes: one call per owner.
            for (std::span<const TaskReference> rest(section); !rest.empty();) {
                const std::size_t run = TaskBatch::owner_run(rest);
                auto removal = batch.remove(rest.first(run));
                outcome.done += removal.removed;
                if (removal.failure) {
                    outcome.failure = removal.failure->message();
                    break;
                }
                rest = rest.subspan(run);
            }
        } else {
            // As the section command goes: the lines without identifiers
            // get theirs first, then the tasks are written together.
            const auto references = batch.assign_ids(section).references;
            auto changes = batch.save_changes(references, tick);
            EXPECT_FALSE(changes.stopped);
            outcome.done = changes.saved.size();
            if (changes.failure)
                outcome.failure = changes.failure->message();
            saved = std::move(changes.saved);
        }
        if (!saved.empty()) {
            EXPECT_TRUE(repair_references(session.notebook(), saved));
        }
        return outcome;
    }

    // The new identifiers of a folder (random in each road) by the order
    // their lines come in the notes.
    static std::map<std::string, std::string> fresh_names(const fs::path& folder)
    {
        static const std::regex fresh("tsk_[0-9a-f]{32}");
        std::map<std::string, std::string> names;
        std::map<std::string, std::string> notes;
        for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
            if (it->is_regular_file() && it->path().extension() == ".md"
                && !fs::relative(it->path(), folder).generic_string().starts_with(".tavrik/"))
                notes[it->path().generic_string()] = read(it->path());
        for (const auto& [path, text] : notes)
            for (auto match = std::sregex_iterator(text.begin(), text.end(), fresh); match != std::sregex_iterator();
                 ++match)
                names.emplace(match->str(), "tsk_new" + std::to_string(names.size()));
        return names;
    }

    static std::string renamed(std::string text, const std::map<std::string, std::string>& names)
    {
        for (const auto& [id, name] : names)
            for (auto at = text.find(id); at != std::string::npos; at = text.find(id, at))
                text.replace(at, id.size(), name);
        return text;
    }

    // Every file of a folder but the versions, new identifiers named alike.
    static std::map<std::string, std::string> contents(const fs::path& folder)
    {
        const auto names = fresh_names(folder);
        std::map<std::string, std::string> out;
        for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
            const std::string relative = fs::relative(it->path(), folder).generic_string();
            if (!it->is_regular_file() || relative.starts_with(".tavrik/history/")
                || relative.starts_with(".tavrik/task-history/"))
                continue;
            out[renamed(relative, names)] = renamed(read(it->path()), names);
        }
        return out;
    }

    static std::multiset<std::string> versions(const fs::path& folder, const char* kind)
    {
        const auto names = fresh_names(folder);
        std::multiset<std::string> out;
        std::error_code ignored;
        for (auto it = fs::recursive_directory_iterator(folder / ".tavrik" / kind, ignored);
             it != fs::recursive_directory_iterator(); it.increment(ignored))
            if (it->path().filename().string().starts_with("version-"))
                out.insert(renamed(read(it->path()), names));
        return out;
    }
};

TEST_P(BatchRoad, WritesWhatTheOneTaskRoadWrites)
{
    std::vector<TaskReference> section;
    const fs::path one = lay_out("one-task", section);
    const auto one_section = section;
    const fs::path batched = lay_out("batch", section);
    ASSERT_FALSE(section.empty());
    for (auto& reference : section)
        reference.root = batched;

    const Outcome expected = one_task_road(one, one_section);
    const Outcome got = batch_road(batched, section);

    EXPECT_EQ(got.done, expected.done);
    EXPECT_EQ(got.failure, expected.failure);
    EXPECT_EQ(contents(batched), contents(one));
    // A note or parent task is saved once for all its removals, or for the
    // identifiers of all its lines, where the one-task road saved it once
    // per task: its versions are some of those. Where no line lacked an
    // identifier, marking done saves what the one-task road saves.
    const bool given_ids = std::any_of(section.begin(), section.end(), [](const TaskReference& r) { return r.positional(); });
    for (const char* kind : { "history", "task-history" }) {
        const auto got_versions = versions(batched, kind);
        const auto expected_versions = versions(one, kind);
        if (action() == Action::Complete && !given_ids)
            EXPECT_EQ(got_versions, expected_versions) << kind;
        else
            EXPECT_TRUE(std::includes(expected_versions.begin(), expected_versions.end(), got_versions.begin(),
                got_versions.end()))
                << kind;
    }
    // Something happened in the folders at all, unless nothing could.
    if (scenario().read_only)
        EXPECT_EQ(got.done, 0u);
    else
        EXPECT_GT(got.done, 0u);
}

INSTANTIATE_TEST_SUITE_P(Sections, BatchRoad,
    ::testing::Combine(::testing::Range<std::size_t>(0, scenarios().size()), ::testing::Values(Action::Complete, Action::Remove)),
    [](const ::testing::TestParamInfo<BatchRoad::ParamType>& info) {
        return std::string(scenarios()[std::get<0>(info.param)].name)
            + (std::get<1>(info.param) == Action::Complete ? "_Complete" : "_Remove");
    });

} // namespace

namespace {

class RepairBetweenFiles : public TaskNotebook {};

// Between two files the caller may let other writers in: every file is
// still repaired, and one deleted meanwhile is passed over instead of
// ending the repair.
TEST_F(RepairBetweenFiles, RepairsEveryFileAndPassesOverOneGoneMeanwhile)
{
    put(task("tsk_a", "A"));
    put(task("tsk_host", "Host", line("A", "tsk_a")));
    write_at("One.md", line("A", "tsk_a"));
    write_at("Two.md", line("A", "tsk_a"));
    write_at("Three.md", line("A", "tsk_a"));
    TaskFile done = task("tsk_a", "A");
    done.completed = true;

    int calls = 0;
    auto repaired = repair_references(*notebook, { done }, [&] {
        // Whichever note comes second is gone by its turn.
        if (++calls == 1)
            for (const char* name : { "One.md", "Two.md", "Three.md" })
                if (read_at(name).starts_with("- [ ]")) {
                    fs::remove(root / name);
                    break;
                }
    });
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_GE(calls, 3);
    int notes = 0;
    for (const char* name : { "One.md", "Two.md", "Three.md" })
        if (exists_at(name)) {
            ++notes;
            EXPECT_EQ(read_at(name), line("A", "tsk_a", true)) << name;
        }
    EXPECT_EQ(notes, 2);
    EXPECT_NE(loaded("tsk_host").body.find("[x] A"), std::string::npos);
}

// Another writer changes a note at some moment of the repair: before the
// repair reads it, after, or after its new text was staged. Their change is
// kept, merged with the repaired line on the one-note road; the other notes
// are repaired together all the same, and nothing hidden is left.
TEST_F(RepairBetweenFiles, ANoteChangedMeanwhileKeepsTheChangeMergedWithTheRepair)
{
    TaskFile done = task("tsk_a", "A");
    done.completed = true;
    const TaskPlaces places { { at("One.md"), at("Two.md"), at("Three.md") }, {} };
    // The repair lets others in before each note it reads, and before each
    // note it stages and puts in place: nine turns for three notes.
    for (int moment = 1; moment <= 9; ++moment) {
        SCOPED_TRACE(moment);
        fs::remove_all(root / ".tavrik");
        put(done);
        for (const char* name : { "One.md", "Two.md", "Three.md" })
            write_at(name, "# " + std::string(name) + "\n\n" + line("A", "tsk_a") + "\nWords.\n");
        int turns = 0;
        auto repaired = repair_references(*notebook, { done }, places, [&] {
            if (++turns == moment)
                write_at("Two.md", read_at("Two.md") + "Typed meanwhile.\n");
        });
        ASSERT_TRUE(repaired) << repaired.error();
        for (const char* name : { "One.md", "Three.md" })
            EXPECT_EQ(read_at(name), "# " + std::string(name) + "\n\n" + line("A", "tsk_a", true) + "\nWords.\n") << name;
        EXPECT_EQ(read_at("Two.md"), "# Two.md\n\n" + line("A", "tsk_a", true) + "\nWords.\n"
            + (moment <= turns ? "Typed meanwhile.\n" : ""));
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
            EXPECT_FALSE(it->path().filename().string().starts_with(".tavrik-save-")
                || it->path().filename().string().starts_with(".tmp"))
                << it->path();
    }
}

// The notes of a repair take one flush together, where each alone took two
// or three; the editor's note, saved on its own, takes the one-note road's
// flushes between the others' batches, and all are repaired.
TEST_F(RepairBetweenFiles, TheNotesTakeOneFlushTheEditorsNoteItsOwn)
{
    TaskFile done = task("tsk_a", "A");
    done.completed = true;
    const std::vector<const char*> names = { "One.md", "Two.md", "Three.md", "Four.md", "Five.md" };
    struct Case {
        const char* what;
        std::optional<NotebookPath> alone;
    };
    const Case cases[] = { { "no editor", std::nullopt }, { "the editor on the third", at("Three.md") } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root / ".tavrik");
        put(done);
        TaskPlaces places;
        for (const char* name : names) {
            write_at(name, line("A", "tsk_a"));
            places.notes.push_back(at(name));
        }
        int flushes = 0;
        tavrik_core::CoreResult<void> repaired;
        {
            tavrik_platform::ScopedFault count(tavrik_platform::FaultPoint::Sync, [&] { return ++flushes, 0; });
            repaired = repair_references(*notebook, { done }, places, [] {}, c.alone);
        }
        ASSERT_TRUE(repaired) << repaired.error();
        for (const char* name : names)
            EXPECT_EQ(read_at(name), line("A", "tsk_a", true)) << name;
        EXPECT_EQ(versions("history").size(), names.size());
        if (c.alone)
            EXPECT_GE(flushes, 4);
        else
            EXPECT_EQ(flushes, 1);
    }
}

} // namespace

namespace {

class GivingIds : public TaskNotebook {
protected:
    // The files below a folder of ".tavrik", by name.
    std::vector<std::string> names_in(const fs::path& relative) const
    {
        std::vector<std::string> names;
        std::error_code ignored;
        for (auto it = fs::recursive_directory_iterator(root / relative, ignored); it != fs::recursive_directory_iterator();
             it.increment(ignored))
            if (it->is_regular_file())
                names.push_back(fs::relative(it->path(), root / relative).string());
        return names;
    }
    std::size_t versions_in(const fs::path& relative) const
    {
        const auto names = names_in(relative);
        return std::size_t(std::count_if(names.begin(), names.end(),
            [](const std::string& name) { return fs::path(name).filename().string().starts_with("version-"); }));
    }
};

// Marking done a note's lines that have no identifiers writes each task
// file and the note a bounded number of times: the lines take their
// identifiers in one save, not one save each that made over the files of
// all the tasks before (a note of 5,000 such lines never finished).
TEST_F(GivingIds, MarksEveryLineOnceWithOneSaveOfTheNoteForTheIdentifiers)
{
    constexpr int COUNT = 40;
    std::string text = "# List\n\n";
    for (int i = 0; i < COUNT; ++i)
        text += "- [ ] Line " + std::to_string(i) + "\n";
    write_at("List.md", text);
    write_at("Other.md", "- [ ] Elsewhere\n");
    const std::string other = read_at("Other.md");

    auto session = open_session();
    TaskBatch batch(session);
    std::vector<TaskReference> section = listed();
    std::erase_if(section, [](const TaskReference& r) { return r.source != "List.md"; });
    auto assigned = batch.assign_ids(section);
    EXPECT_FALSE(assigned.stopped);
    std::vector<TaskFile> saved;
    for (const auto& reference : assigned.references)
        saved.push_back(batch
                                .save_change(reference,
                                    [](TaskFile& record) -> VoidResult {
                                        record.completed = true;
                                        return {};
                                    })
                                .expect("marked"));
    ASSERT_TRUE(repair_references(session.notebook(), saved, own_place(assigned.references.front()), {}));

    const auto records = tavrik_markdown::tasks::parse_tasks(read_at("List.md"));
    ASSERT_EQ(records.size(), std::size_t(COUNT));
    std::set<std::string> seen;
    for (int i = 0; i < COUNT; ++i) {
        ASSERT_TRUE(records[i].id) << i;
        EXPECT_TRUE(new_task_id(*records[i].id));
        EXPECT_TRUE(seen.insert(*records[i].id).second) << "one identifier twice: " << *records[i].id;
        EXPECT_TRUE(records[i].completed) << i;
        EXPECT_EQ(records[i].title, "Line " + std::to_string(i));
        EXPECT_TRUE(loaded(*records[i].id).completed) << i;
    }
    // A file per task and nothing more; the note beside it untouched.
    EXPECT_EQ(names_in(TASKS).size(), std::size_t(COUNT));
    EXPECT_EQ(read_at("Other.md"), other);
    // The note's versions: before the identifiers, before the checkboxes.
    EXPECT_LE(versions_in(".tavrik/history"), 2u);
    // A task's: as made from its line, before it was marked.
    EXPECT_LE(versions_in(".tavrik/task-history"), std::size_t(COUNT));
}

// Asked to stop between two files, the note is left as it was and the
// files made for it are removed; the references stay positional.
TEST_F(GivingIds, StoppedBetweenTwoFilesLeavesTheNoteAsItWas)
{
    const std::string text = "- [ ] One\n- [ ] Two\n- [ ] Three\n";
    write_at("List.md", text);
    auto session = open_session();
    TaskBatch batch(session);
    int asked = 0;
    auto assigned = batch.assign_ids(listed(), [&] { return ++asked < 2; });
    EXPECT_TRUE(assigned.stopped);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(read_at("List.md"), text);
    EXPECT_TRUE(names_in(TASKS).empty());
    for (const auto& reference : assigned.references)
        EXPECT_TRUE(reference.positional()) << reference;
}

// Another writer between two files: only the lines still as listed take
// identifiers, in the note as that writer left it; the files made for the
// others are removed.
TEST_F(GivingIds, LinesChangedMeanwhileKeepTheirPlaceAndGetNoFile)
{
    write_at("List.md", "- [ ] One\n- [ ] Two\n- [ ] Three\n");
    auto session = open_session();
    TaskBatch batch(session);
    bool changed = false;
    auto assigned = batch.assign_ids(listed(), [&] {
        if (!std::exchange(changed, true))
            write_at("List.md", "- [ ] One\n- [ ] Two, renamed\n- [ ] Three\nA line typed meanwhile.\n");
        return true;
    });
    EXPECT_FALSE(assigned.stopped);
    const auto records = tavrik_markdown::tasks::parse_tasks(read_at("List.md"));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_TRUE(records[0].id);
    EXPECT_FALSE(records[1].id);
    EXPECT_EQ(records[1].title, "Two, renamed");
    EXPECT_TRUE(records[2].id);
    EXPECT_NE(read_at("List.md").find("A line typed meanwhile.\n"), std::string::npos);
    EXPECT_EQ(names_in(TASKS).size(), 2u);
    EXPECT_EQ(ids(assigned.references), (std::vector<std::string> { *records[0].id, std::string("legacy:List.md:1"), *records[2].id }));
}

} // namespace

namespace {

class MarkingTogether : public TaskNotebook {
protected:
    static VoidResult tick(TaskFile& record)
    {
        record.completed = true;
        return {};
    }

    // A note of `count` tasks, every second with its file already.
    std::vector<TaskReference> a_note_of(int count)
    {
        std::string text = "# Week\n\n";
        for (int i = 0; i < count; ++i) {
            const std::string id = "tsk_m" + std::to_string(i);
            text += line("Task " + std::to_string(i), id);
            if (i % 2 == 0)
                put(task(id, "Task " + std::to_string(i)));
        }
        write_at("Week.md", text);
        return listed();
    }

    // No hidden file left in the tasks folder or the task history.
    void expect_no_leftovers() const
    {
        std::error_code ignored;
        for (auto it = fs::recursive_directory_iterator(root / ".tavrik", ignored);
             it != fs::recursive_directory_iterator(); it.increment(ignored))
            EXPECT_FALSE(it->path().filename().string().starts_with(".")) << it->path();
    }
};

// The tasks of a note are written with one flush for all their files (and
// the replaced versions), not one or more per task as alone.
TEST_F(MarkingTogether, ManyTasksTakeOneFlush)
{
    const auto section = a_note_of(30);
    auto session = open_session();
    TaskBatch batch(session);
    int flushes = 0;
    TaskBatch::Changes changes;
    {
        tavrik_platform::ScopedFault count(tavrik_platform::FaultPoint::Sync, [&] { return ++flushes, 0; });
        changes = batch.save_changes(section, tick);
    }
    ASSERT_FALSE(changes.failure) << *changes.failure;
    EXPECT_EQ(changes.saved.size(), section.size());
    EXPECT_EQ(flushes, 1);
    for (const auto& reference : section)
        EXPECT_TRUE(loaded(reference.id).completed) << reference.id;
    expect_no_leftovers();
}

// Stopped between two files: the tasks before are written whole and
// reported, the rest left as they were.
TEST_F(MarkingTogether, StoppedBetweenTwoFilesReportsWhatWasWritten)
{
    const auto section = a_note_of(10);
    auto session = open_session();
    TaskBatch batch(session);
    int asked = 0;
    auto changes = batch.save_changes(section, tick, [&] { return ++asked < 4; });
    EXPECT_TRUE(changes.stopped);
    EXPECT_FALSE(changes.failure);
    ASSERT_GT(changes.saved.size(), 0u);
    ASSERT_LT(changes.saved.size(), section.size());
    for (std::size_t i = 0; i < section.size(); ++i) {
        const bool written = i < changes.saved.size();
        if (written) {
            EXPECT_EQ(changes.saved[i].id, section[i].id);
        }
        auto on_disk = tavrik_storage::tasks::load(root, section[i].id);
        if (i % 2 == 0 || written) {
            ASSERT_TRUE(on_disk) << i;
            EXPECT_EQ(on_disk->task.completed, written) << i;
        } else {
            EXPECT_FALSE(on_disk) << i;
        }
    }
    expect_no_leftovers();
}

// Another writer that had its turn between two files changed one of the
// task files: that task goes the one-task road, which reads it again and
// keeps their change; a line changed meanwhile fails as it does there,
// after the tasks before it were written.
TEST_F(MarkingTogether, AFileChangedInAnotherWritersTurnKeepsTheirChangeAndALineChangedFails)
{
    auto section = a_note_of(6);
    auto session = open_session();
    TaskBatch batch(session);
    bool wrote = false;
    auto changes = batch.save_changes(section, tick, [&] {
        if (!std::exchange(wrote, true)) {
            TaskFile theirs = loaded("tsk_m4");
            theirs.due = "2030-01-02";
            put(theirs);
        }
        return true;
    });
    ASSERT_FALSE(changes.failure) << *changes.failure;
    EXPECT_EQ(changes.saved.size(), section.size());
    EXPECT_TRUE(loaded("tsk_m4").completed);
    EXPECT_EQ(loaded("tsk_m4").due, std::optional<std::string>("2030-01-02"));
    for (const auto& reference : section)
        EXPECT_TRUE(loaded(reference.id).completed) << reference.id;

    // The fourth task's line was retitled since the listing; it has no file.
    std::string text = read_at("Week.md");
    text.replace(text.find("Task 3 "), 6, "Task three");
    write_at("Week.md", text);
    for (const auto& reference : section)
        fs::remove(root / TASKS / (reference.id + ".md"));
    auto failed = batch.save_changes(section, tick);
    ASSERT_TRUE(failed.failure);
    EXPECT_EQ(failed.failure->message(), "Task changed; refresh the list");
    EXPECT_EQ(failed.saved.size(), 3u);
    EXPECT_TRUE(loaded("tsk_m2").completed);
    EXPECT_FALSE(fs::exists(root / TASKS / "tsk_m3.md"));
    EXPECT_FALSE(fs::exists(root / TASKS / "tsk_m4.md"));
    expect_no_leftovers();
}

} // namespace
