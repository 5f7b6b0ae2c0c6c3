#include "fixture.h"

#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <thread>

using namespace task_service_test;

namespace {

// A cache whose coarse step is short, so that files written a moment ago
// are soon taken as read.
constexpr auto KEPT_TEST_COARSE = std::chrono::milliseconds(50);

// The notes a full listing finds, as list_kept marks them.
bool kept_test_mark(const NotebookPath& path, std::string_view text)
{
    return path.text().find("List") != std::string::npos || text.find("#tasks") != std::string_view::npos;
}

struct FullListing {
    CoreResult<std::vector<TaskReference>> tasks;
    std::set<NotebookPath> marked;
    PlaceIndex places;
};

FullListing full_listing(const ListingScope& scope)
{
    FullListing full { std::vector<TaskReference>(), {}, {} };
    full.tasks = list_with_documents(scope,
        [&](const NotebookPath& path, std::string_view text) {
            if (kept_test_mark(path, text))
                full.marked.insert(path);
        },
        {}, &full.places);
    return full;
}

// A kept listing against a full one of the same notebook: the same tasks,
// marked notes and places, or the same error.
void expect_as_full(const CoreResult<KeptListing>& kept, const FullListing& full)
{
    ASSERT_EQ(bool(kept), bool(full.tasks));
    if (!kept) {
        EXPECT_EQ(kept.error().message(), full.tasks.error().message());
        return;
    }
    ASSERT_EQ(*kept->tasks, *full.tasks);
    EXPECT_EQ(kept->marked, full.marked);
    EXPECT_EQ(kept->places, full.places);
}

// Waits until every file written so far is older than the cache's coarse
// step, so that the next listing may keep them.
void let_writes_settle() { std::this_thread::sleep_for(KEPT_TEST_COARSE * 2); }

// A listing's change holds against the list before it: the base is that
// list, and the tasks it names unchanged at either end are the same.
void expect_change_against(
    const ListChange& change, const std::shared_ptr<const std::vector<TaskReference>>& before, const std::vector<TaskReference>& tasks)
{
    ASSERT_EQ(change.base.lock(), before);
    ASSERT_LE(change.head + change.tail, std::min(before->size(), tasks.size()));
    for (std::size_t i = 0; i < change.head; ++i)
        ASSERT_TRUE(same_reference((*before)[i], tasks[i])) << i;
    for (std::size_t i = 1; i <= change.tail; ++i)
        ASSERT_TRUE(same_reference((*before)[before->size() - i], tasks[tasks.size() - i])) << i;
}

class KeptListings : public TaskNotebook {
protected:
    std::mt19937 random { 1 };
    std::vector<std::string> notes;
    std::vector<std::string> task_ids;
    int named = 0;
    // What the edits since the last listing wrote, as their writer names it.
    NamedChanges changed;

    void name_document(const std::string& relative) { changed.documents.push_back(at(relative.c_str())); }

    std::size_t pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random); }
    bool chance(int percent) { return int(pick(100)) < percent; }
    std::string some_id() { return task_ids[pick(task_ids.size())]; }

    // A few task lines: some with identifiers (shared between notes and task
    // bodies), some positional, a fenced block now and then.
    std::string task_lines(int count)
    {
        std::string text;
        for (int i = 0; i < count; ++i) {
            const bool done = chance(30);
            if (chance(50))
                text += line("Task " + std::to_string(pick(1000)), some_id(), done);
            else
                text += std::string(done ? "- [x] " : "- [ ] ") + "Loose " + std::to_string(pick(1000)) + "\n";
            if (chance(10))
                text += "```\n- [ ] not a task\n```\n";
        }
        return text;
    }
    std::string note_text()
    {
        std::string text = "# Note\n\n";
        if (chance(15))
            text += fields_header({ field("f1", "Owner") }) + "\n";
        if (chance(10))
            text += "#tasks\n";
        return text + task_lines(int(pick(5)));
    }
    void put_task(const std::string& id)
    {
        std::string body;
        if (chance(40))
            body = task_lines(int(pick(3)));
        TaskFile record = task(id, "Record " + std::to_string(pick(1000)), body);
        record.completed = chance(30);
        put(record);
        changed.task_files.push_back(id);
    }
    std::string new_note_name()
    {
        static const char* const folders[] = { "", "A/", "A/B/", "C/" };
        const char* kinds[] = { "Note", "List" };
        return std::string(folders[pick(4)]) + kinds[pick(2)] + " " + std::to_string(++named) + ".md";
    }
    std::string canvas_of_cards()
    {
        std::vector<Card> cards;
        for (std::size_t i = 0, n = pick(4); i < n; ++i)
            cards.push_back({ "c" + std::to_string(i), some_id() });
        return canvas_text(cards);
    }
    // The same bytes count, a checkbox turned, and the old modification time
    // put back: as a program that edits in place and keeps the times.
    void same_size_outside(const std::string& relative)
    {
        const fs::path file = root / relative;
        std::string text = read(file);
        const auto at = text.find("- [");
        if (at == std::string::npos)
            return;
        text[at + 3] = text[at + 3] == ' ' ? 'x' : ' ';
        const auto time = fs::last_write_time(file);
        std::ofstream(file, std::ios::binary | std::ios::in | std::ios::out) << text;
        fs::last_write_time(file, time);
        if (relative.starts_with(TASKS.string()))
            changed.task_files.push_back(fs::path(relative).stem().string());
        else
            name_document(relative);
    }

    // With a wide pool most identifiers are met in one place only.
    void make_notebook(int id_pool = 12)
    {
        for (int i = 0; i < id_pool; ++i)
            task_ids.push_back("tsk_k" + std::to_string(i));
        for (const auto& id : task_ids)
            if (chance(70))
                put_task(id);
        for (int i = 0; i < 10; ++i) {
            notes.push_back(new_note_name());
            write_at(notes.back(), note_text());
        }
        write_at("Board.canvas", canvas_of_cards());
    }

    // One random edit as a user, this program or another program makes it.
    void edit()
    {
        switch (pick(11)) {
        case 0:
            notes.push_back(new_note_name());
            write_at(notes.back(), note_text());
            name_document(notes.back());
            break;
        case 1:
            if (notes.size() > 1) {
                const std::size_t i = pick(notes.size());
                fs::remove(root / notes[i]);
                name_document(notes[i]);
                notes.erase(notes.begin() + std::ptrdiff_t(i));
            }
            break;
        case 2: {
            auto& name = notes[pick(notes.size())];
            const std::string renamed = new_note_name();
            fs::create_directories((root / renamed).parent_path());
            fs::rename(root / name, root / renamed);
            name_document(name);
            name_document(renamed);
            name = renamed;
            break;
        }
        case 3: {
            const std::string& name = notes[pick(notes.size())];
            write_at(name, note_text());
            name_document(name);
            break;
        }
        case 4: {
            // An atomic replacement, as this program saves.
            const std::string& name = notes[pick(notes.size())];
            write_at(name + ".tmp", note_text());
            fs::rename(root / (name + ".tmp"), root / name);
            name_document(name);
            break;
        }
        case 5:
            put_task(some_id());
            break;
        case 6: {
            const std::string id = some_id();
            fs::remove(root / TASKS / (id + ".md"));
            changed.task_files.push_back(id);
            break;
        }
        case 7:
            same_size_outside(notes[pick(notes.size())]);
            break;
        case 8: {
            const std::string id = some_id();
            if (fs::exists(root / TASKS / (id + ".md")))
                same_size_outside((TASKS / (id + ".md")).string());
            break;
        }
        case 9: {
            const std::string canvas = chance(50) ? "Board.canvas" : "A/Other.canvas";
            write_at(canvas, canvas_of_cards());
            name_document(canvas);
            break;
        }
        default: {
            // A line appended to a note: a task typed at its end.
            const std::string& name = notes[pick(notes.size())];
            std::ofstream(root / name, std::ios::app) << task_lines(1);
            name_document(name);
            break;
        }
        }
    }
};

// The kept listing against a full one after each of many random edits: the
// same tasks in the same order, the same marked notes, places and errors,
// and a change whose ends hold against the listing before.
class KeptListingEdits : public KeptListings, public ::testing::WithParamInterface<unsigned> {};

TEST_P(KeptListingEdits, FollowAsAFullListingDoes)
{
    {
        random.seed(GetParam());
        make_notebook();
        const ListingScope scope = listing_scope(open_session());
        ListingCache cache(KEPT_TEST_COARSE);
        std::shared_ptr<const std::vector<TaskReference>> before;
        std::size_t kept_some = 0;
        for (int round = 0; round < 40; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            if (round % 8 == 0)
                let_writes_settle();
            for (std::size_t n = pick(3) + 1; n > 0; --n)
                edit();
            // A file changed twice in one tick of the clock: listed between
            // the two writes, which leave the same size and times.
            if (round % 5 == 4) {
                auto between = list_kept(scope, cache, kept_test_mark);
                ASSERT_TRUE(between) << between.error();
                before = between->tasks;
                same_size_outside(notes[pick(notes.size())]);
            }
            auto kept = list_kept(scope, cache, kept_test_mark);
            ASSERT_NO_FATAL_FAILURE(expect_as_full(kept, full_listing(scope)));
            if (!kept)
                continue;
            if (kept->files_read < notes.size())
                ++kept_some;
            if (before) {
                ASSERT_NO_FATAL_FAILURE(expect_change_against(kept->change, before, *kept->tasks));
            }
            before = kept->tasks;
        }
        // The cache was used: some listings read fewer files than the notes.
        EXPECT_GT(kept_some, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, KeptListingEdits, ::testing::Range(1u, 13u));

// The kept listing told what each edit wrote, against a full listing after
// each of many random edits, as above. Identifiers from a narrow pool (met
// in many notes, bodies and cards) and from a wide one (mostly met in one
// note); now and then a walk asked among the named changes, asks that add
// up over two edits, and a listing stopped before it took them.
class KeptListingNamedEdits : public KeptListings, public ::testing::WithParamInterface<unsigned> {};

TEST_P(KeptListingNamedEdits, FollowAsAFullListingDoes)
{
    random.seed(GetParam());
    make_notebook(GetParam() % 2 ? 12 : 300);
    const ListingScope scope = listing_scope(open_session());
    ListingCache cache(KEPT_TEST_COARSE);
    cache.ask_walk();
    auto first = list_kept(scope, cache, kept_test_mark);
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->walked);
    std::shared_ptr<const std::vector<TaskReference>> before = first->tasks;
    std::size_t named_listings = 0;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        changed = {};
        for (std::size_t n = pick(2) + 1; n > 0; --n)
            edit();
        const bool walk = round % 13 == 12;
        if (walk)
            cache.ask_walk();
        cache.ask(changed);
        if (round % 7 == 3) {
            // Stopped: what it took is the next listing's.
            auto stopped = list_kept(scope, cache, kept_test_mark, [] { return true; });
            if (stopped)
                before = stopped->tasks;
            changed = {};
            edit();
            cache.ask(changed);
        } else if (round % 7 == 5) {
            changed = {};
            edit();
            cache.ask(changed);
        }
        auto kept = list_kept(scope, cache, kept_test_mark);
        ASSERT_NO_FATAL_FAILURE(expect_as_full(kept, full_listing(scope)));
        if (!kept)
            continue;
        EXPECT_EQ(kept->walked, walk);
        if (!kept->walked)
            ++named_listings;
        ASSERT_NO_FATAL_FAILURE(expect_change_against(kept->change, before, *kept->tasks));
        before = kept->tasks;
    }
    EXPECT_GT(named_listings, 40u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, KeptListingNamedEdits, ::testing::Range(1u, 13u));

// Told what was written, a listing reads that alone and looks at no other
// file: a change made elsewhere meanwhile waits for the next walk. Asked
// nothing, it gives the listing it keeps.
TEST_F(KeptListings, ANamedListingReadsOnlyWhatItIsTold)
{
    write_at("A.md", "- [ ] First\n");
    write_at("B.md", "- [ ] Second\n");
    const ListingScope scope = listing_scope(open_session());
    ListingCache cache(KEPT_TEST_COARSE);
    cache.ask_walk();
    auto first = list_kept(scope, cache, kept_test_mark);
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->walked);
    write_at("A.md", "- [x] First\n");
    write_at("B.md", "- [x] Second\n");
    cache.ask(NamedChanges { { at("A.md") }, {} });
    auto named = list_kept(scope, cache, kept_test_mark);
    ASSERT_TRUE(named) << named.error();
    EXPECT_FALSE(named->walked);
    EXPECT_EQ(named->files_read, 1u);
    ASSERT_EQ(named->tasks->size(), 2u);
    EXPECT_TRUE((*named->tasks)[0].completed);
    EXPECT_FALSE((*named->tasks)[1].completed);
    auto again = list_kept(scope, cache, kept_test_mark);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->tasks, named->tasks);
    EXPECT_EQ(again->files_read, 0u);
    cache.ask_walk();
    auto walked = list_kept(scope, cache, kept_test_mark);
    ASSERT_TRUE(walked) << walked.error();
    EXPECT_TRUE(walked->walked);
    EXPECT_EQ(*walked->tasks, *full_listing(scope).tasks);
    EXPECT_TRUE((*walked->tasks)[1].completed);
}

// A note that cannot be read fails the listing as a full one does and
// leaves the cache as it was; once mended, the listing follows it.
TEST_F(KeptListings, AnUnreadableNoteFailsAndLeavesTheCache)
{
    write_at("A.md", "- [ ] First\n");
    write_at("B.md", "- [ ] Second\n");
    const ListingScope scope = listing_scope(open_session());
    ListingCache cache(KEPT_TEST_COARSE);
    ASSERT_TRUE(list_kept(scope, cache, kept_test_mark));
    write_at("B.md", std::string("- [ ] Bad \xff\n"));
    auto failed = list_kept(scope, cache, kept_test_mark);
    const FullListing full = full_listing(scope);
    ASSERT_FALSE(failed);
    ASSERT_FALSE(full.tasks);
    EXPECT_EQ(failed.error().message(), full.tasks.error().message());
    write_at("B.md", "- [x] Mended\n");
    auto mended = list_kept(scope, cache, kept_test_mark);
    ASSERT_TRUE(mended) << mended.error();
    EXPECT_EQ(*mended->tasks, *full_listing(scope).tasks);
    EXPECT_EQ(mended->tasks->back().title, "Mended");
}

// Once its files have settled, a listing after one note's change reads that
// note alone, and its change spans only that note's changed tasks.
TEST_F(KeptListings, OneChangedNoteIsAllThatIsRead)
{
    for (int i = 0; i < 20; ++i)
        write_at("Note " + std::to_string(100 + i) + ".md", "- [ ] Task " + std::to_string(i) + "\n- [ ] Other\n");
    const ListingScope scope = listing_scope(open_session());
    ListingCache cache(KEPT_TEST_COARSE);
    let_writes_settle();
    auto first = list_kept(scope, cache, kept_test_mark);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->files_read, 20u);
    let_writes_settle();
    write_at("Note 105.md", "- [x] Task 5\n- [ ] Other\n");
    auto second = list_kept(scope, cache, kept_test_mark);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->files_read, 1u);
    EXPECT_EQ(*second->tasks, *full_listing(scope).tasks);
    // The tasks before the note, and after its changed line.
    EXPECT_EQ(second->change.head, 10u);
    EXPECT_EQ(second->change.tail, 29u);
    EXPECT_EQ(second->change.base.lock(), first->tasks);

    // A task line typed at a note's end: the notes after it keep their
    // tasks, as no other note can list the new line's identifier.
    let_writes_settle();
    std::ofstream(root / "Note 110.md", std::ios::app) << "- [ ] Typed\n";
    auto third = list_kept(scope, cache, kept_test_mark);
    ASSERT_TRUE(third) << third.error();
    // Note 105 too, when it was written within the coarse step before the
    // listing that read it.
    EXPECT_GE(third->files_read, 1u);
    EXPECT_LE(third->files_read, 2u);
    EXPECT_EQ(*third->tasks, *full_listing(scope).tasks);
    EXPECT_EQ(third->change.head, 22u);
    EXPECT_EQ(third->change.tail, 18u);
}

} // namespace

namespace {

// A note that changed what it lists hands an identifier to a later note
// and takes one from it: the later note's tasks change though its file did
// not, and the change says so.
TEST_F(KeptListings, ALaterNoteListsWhatAChangedNoteGaveUp)
{
    write_at("A.md", line("First", "tsk_x"));
    write_at("Z.md", line("Second", "tsk_y") + line("First again", "tsk_x"));
    const ListingScope scope = listing_scope(open_session());
    ListingCache cache(KEPT_TEST_COARSE);
    let_writes_settle();
    auto first = list_kept(scope, cache, kept_test_mark);
    ASSERT_TRUE(first) << first.error();
    let_writes_settle();
    write_at("A.md", line("Second first", "tsk_y"));
    auto second = list_kept(scope, cache, kept_test_mark);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->files_read, 1u);
    ASSERT_EQ(*second->tasks, *full_listing(scope).tasks);
    EXPECT_EQ(ids(*second->tasks), (std::vector<std::string> { "tsk_y", "tsk_x" }));
    EXPECT_EQ(second->change.head, 0u);
    EXPECT_EQ(second->change.tail, 0u);
}

// Files changed within the coarse step before a listing are read again by
// the next, even when nothing about them seems to have changed.
TEST_F(KeptListings, FilesChangedJustBeforeAreReadAgain)
{
    write_at("A.md", line("First", "tsk_x"));
    write_at("B.md", "- [ ] Plain\n");
    put(task("tsk_x", "First", "- [ ] Step\n"));
    write_at("Board.canvas", canvas_text({ { "c1", "tsk_x" } }));
    const ListingScope scope = listing_scope(open_session());
    ListingCache cache(std::chrono::hours(1));
    for (int listing = 0; listing < 2; ++listing) {
        auto listed = list_kept(scope, cache, kept_test_mark);
        ASSERT_TRUE(listed) << listed.error();
        // Two notes and the canvas; the task file is loaded with its note.
        EXPECT_EQ(listed->files_read, 3u) << listing;
        EXPECT_EQ(*listed->tasks, *full_listing(scope).tasks);
    }
}

} // namespace
