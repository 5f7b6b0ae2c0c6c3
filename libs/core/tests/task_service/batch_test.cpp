// A command over many tasks through TaskBatch writes what the one-task calls
// write, file for file: the same notebook is put in two folders, the same
// section run through both roads, and the folders compared. And the repair
// of many tasks that lets other writers in between two files.
#include "fixture.h"

#include "tavrik_markdown/tasks.h"

#include <algorithm>
#include <fstream>
#include <functional>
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

bool in_note(const TaskReference& reference, const char* note)
{
    return !reference.subtask && reference.source == note;
}

const std::vector<Scenario>& scenarios()
{
    static const std::vector<Scenario> all = {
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

    Outcome one_task_road(const fs::path& folder, const std::vector<TaskReference>& section) const
    {
        auto session = session_at(folder);
        Outcome outcome;
        std::vector<TaskFile> saved;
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
            EXPECT_TRUE(repair_references(session.notebook(), saved));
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
