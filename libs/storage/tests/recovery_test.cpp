/*
 * Checks how old versions and unsaved drafts of notebook documents are kept below `.tavrik`, by
 * calling the recovery functions and then looking at the folders on disk. A document has one
 * folder per kind, named by a hash of its path, where an `origin` file with that path stands
 * beside the version files or a single draft.md. Listing goes by modification time, so tests that
 * care about order set the times by hand after archiving. Failures are forced with a ScopedFault
 * that lasts until its block ends, which is why many checks stand behind the closing brace.
 */
#include "tavrik_storage/recovery.h"

#include "temp_notebook.h"

#include "tavrik_platform/fault_injection.h"
#include "tavrik_platform/fs.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <regex>
#include <sys/stat.h>

using namespace tavrik_storage;
using tavrik_common::Error;
using tavrik_common::ErrorKind;
using tavrik_notebook::NotebookPath;
namespace fs = std::filesystem;

namespace {

// The tests write paths with slashes, while text() gives them back with backslashes:
// P("Notes/Plan.md").text() is "Notes\Plan.md", the form that the origin files hold.
NotebookPath P(std::string_view text)
{
    return NotebookPath::make(text).expect("valid test path");
}

// An unexpected success is reported as a test failure and gives a default Error, so the caller's
// comparison can go on without reading an error that is not there.
template<typename T>
Error error_of(const tavrik_common::Result<T>& result)
{
    EXPECT_FALSE(result);
    return result ? Error {} : result.error();
}

Error other(std::string message)
{
    return Error { ErrorKind::Other, std::move(message) };
}

// "Notes\Plan.md" and "tsk_abc.md" hashed with sha256sum.
constexpr const char* PLAN_KEY = "50065f4ee52832241f1caf287043ca4e297c24c9194819d36b6858cb960ac32e";
// Both keys are literals so that a change in recovery::key shows up. The folder helpers below call
// key themselves and would simply follow such a change.
constexpr const char* TASK_KEY = "60fba9706a58e85d0a074eed18dca1f2eb4f432048f8ded2a4976463e1d96dd6";

// Sets access and modification time to whole seconds, on a link itself and not on its target. The
// ASSERT leaves only this helper, so a calling test runs on after a failure.
void set_modified(const fs::path& path, std::int64_t seconds)
{
    struct timespec times[2] = { { seconds, 0 }, { seconds, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Gives nanoseconds, while set_modified takes seconds, so a comparison of the two needs a factor
// of 1000000000.
std::int64_t modified_ns(const fs::path& path)
{
    return tavrik_platform::status_no_follow(path).expect("test file exists").modified_ns;
}

class Recovery : public tavrik_storage::testing::TempNotebook {
protected:
    // Pass the spelling that NotebookPath::text() gives, with backslashes between names, since
    // that is the text whose hash names the folder.
    fs::path history_folder(std::string_view path_text) const
    {
        return root / ".tavrik" / "history" / recovery::key(path_text);
    }
    fs::path drafts_folder(std::string_view path_text) const
    {
        return root / ".tavrik" / "drafts" / recovery::key(path_text);
    }
    // Returns the contents in the order that recovery::versions lists them, newest first. A failed
    // listing is reported and read as an empty list, so the caller's comparison still runs.
    std::vector<std::string> version_texts(const tavrik_notebook::Notebook& where, const NotebookPath& path)
    {
        std::vector<std::string> texts;
        auto listed = recovery::versions(where, path);
        EXPECT_TRUE(listed) << listed.error();
        for (const auto& version : listed ? *listed : std::vector<fs::path> {})
            texts.push_back(read(version));
        return texts;
    }
};

} // namespace

TEST_F(Recovery, FirstArchiveMakesTheDocumentFolderWithItsOriginAndOneVersion)
{
    EXPECT_EQ(recovery::key("Notes\\Plan.md"), PLAN_KEY);
    auto before = std::chrono::system_clock::now();
    ASSERT_TRUE(recovery::archive(*notebook, P("Notes/Plan.md"), "old text\r\n"));

    fs::path folder = root / ".tavrik" / "history" / PLAN_KEY;
    auto names = names_in(folder);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(read(folder / "origin"), "Notes\\Plan.md");
    // The set holds two sorted names and the version is whichever is not the origin. As "origin"
    // sorts before "version-...", that is normally the second.
    std::string version = *std::next(names.begin()) == "origin" ? *names.begin() : *std::next(names.begin());
    std::smatch parts;
    // The first group is the archiving time in nanoseconds since the epoch, padded to 20 digits;
    // the six characters after it keep names apart that share a time.
    ASSERT_TRUE(std::regex_match(version, parts, std::regex("version-(\\d{20})-[A-Za-z0-9]{6}\\.md"))) << version;
    // Present-day times have 19 digits and get one leading zero.
    EXPECT_EQ(parts[1].str()[0], '0');
    // The cast is needed because the system clock may tick more coarsely than nanoseconds. The
    // second of leeway on both sides below absorbs such rounding.
    auto archived_at = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(std::stoll(parts[1].str()))));
    EXPECT_LE(before - std::chrono::seconds(1), archived_at);
    EXPECT_LE(archived_at, std::chrono::system_clock::now() + std::chrono::seconds(1));
    EXPECT_EQ(read(folder / version), "old text\r\n");

    ASSERT_TRUE(recovery::archive(*notebook, P("Notes/Plan.md"), "old text\r\n"));
    // Three names are the origin and two versions; archiving does not compare the new text with
    // what is stored.
    EXPECT_EQ(names_in(folder).size(), 3u) << "the same bytes twice are two versions";
    EXPECT_EQ(version_texts(*notebook, P("Notes/Plan.md")), (std::vector<std::string> { "old text\r\n", "old text\r\n" }));
}

// A task is keyed by its id with ".md" added and goes to a kind folder of its own, so a document
// with the same name cannot share its versions.
TEST_F(Recovery, TasksAndCanvasesKeepVersionsOfTheirOwn)
{
    ASSERT_TRUE(recovery::archive_task(*notebook, "tsk_abc", "task text"));
    fs::path task_folder = root / ".tavrik" / "task-history" / TASK_KEY;
    EXPECT_EQ(read(task_folder / "origin"), "tsk_abc.md");
    EXPECT_EQ(names_in(task_folder).size(), 2u);
    // Archiving a task must not even create the folder for documents.
    EXPECT_FALSE(fs::exists(root / ".tavrik" / "history"));

    ASSERT_TRUE(recovery::archive(*notebook, P("Board.canvas"), "{}"));
    // The version files of a canvas end in .md too, whatever the extension of the document.
    for (const auto& name : names_in(history_folder("Board.canvas")))
        EXPECT_TRUE(name == "origin" || name.ends_with(".md")) << name;
}

TEST_F(Recovery, VersionsListNewestFirstByModificationTimeAndIgnoreStrays)
{
    // A document that was never archived is no error and gives an empty list.
    EXPECT_EQ(recovery::versions(*notebook, P("Plan.md")).value(), std::vector<fs::path> {});
    EXPECT_FALSE(fs::exists(root / ".tavrik")) << "listing creates nothing";

    for (const char* text : { "one", "two", "three" })
        ASSERT_TRUE(recovery::archive(*notebook, P("Plan.md"), text));
    // The order comes from the times, not from the names.
    std::map<std::string, std::int64_t> times { { "one", 3000 }, { "two", 1000 }, { "three", 2000 } };
    // The names carry random characters, so the contents pick the time. With 3000, 1000 and 2000
    // seconds for "one", "two" and "three", the expected list is one, three, two, whereas
    // archiving order would give three, two, one.
    for (const auto& name : names_in(history_folder("Plan.md"))) {
        if (name != "origin")
            set_modified(history_folder("Plan.md") / name, times.at(read(history_folder("Plan.md") / name)));
    }
    // Three strays follow: a file with another name, a folder with the version prefix, and a link
    // whose name would pass but which is no regular file. Following the link would add a fourth
    // text, "stray".
    write(history_folder("Plan.md") / "notes.txt", "stray");
    fs::create_directory(history_folder("Plan.md") / "version-x");
    fs::create_symlink(history_folder("Plan.md") / "notes.txt", history_folder("Plan.md") / "version-link.md");

    EXPECT_EQ(version_texts(*notebook, P("Plan.md")), (std::vector<std::string> { "one", "three", "two" }));
}

// Goes from the inside out: first the origin, then the document folder, the history folder and at
// last `.tavrik` itself. Archiving and listing are checked side by side because they do not always
// report the same error.
TEST_F(Recovery, BrokenFoldersAndOrigins)
{
    const NotebookPath plan = P("Notes/Plan.md");
    const fs::path folder = history_folder(plan.text());
    ASSERT_TRUE(recovery::archive(*notebook, plan, "v1"));

    // A deleted origin: listing fails, archiving writes it again.
    fs::remove(folder / "origin");
    // A folder that holds a version but no origin is an error and not an empty list. Otherwise
    // versions that are still on disk would look as if they had never existed.
    EXPECT_EQ(error_of(recovery::versions(*notebook, plan)).kind, ErrorKind::NotFound);
    ASSERT_TRUE(recovery::archive(*notebook, plan, "v2"));
    EXPECT_EQ(read(folder / "origin"), plan.text());
    EXPECT_EQ(recovery::versions(*notebook, plan)->size(), 2u);

    // An origin naming another path, or a link to one naming this path.
    write(folder / "origin", "Notes\\Other.md");
    // The origin is what ties a hashed folder to its path, so with the wrong one nothing is added
    // or listed. The two calls word the refusal differently.
    EXPECT_EQ(error_of(recovery::archive(*notebook, plan, "v3")), other("Recovery path metadata mismatch"));
    EXPECT_EQ(error_of(recovery::versions(*notebook, plan)), other("Invalid recovery origin"));
    // The link leads to a file with the right text, so what is refused here is the link itself and
    // not its contents.
    write(scratch / "origin elsewhere", plan.text());
    fs::remove(folder / "origin");
    fs::create_symlink(scratch / "origin elsewhere", folder / "origin");
    EXPECT_EQ(error_of(recovery::archive(*notebook, plan, "v3")), other("Recovery path metadata mismatch"));
    EXPECT_EQ(error_of(recovery::versions(*notebook, plan)), other("Invalid recovery origin"));
    EXPECT_EQ(recovery::versions(*notebook, P("Fine.md")).value(), std::vector<fs::path> {}) << "other documents are unaffected";

    // A document folder that is a file.
    fs::remove_all(folder);
    write(folder, "not a folder");
    EXPECT_EQ(error_of(recovery::archive(*notebook, plan, "v3")), other("Invalid recovery directory"));
    EXPECT_EQ(error_of(recovery::versions(*notebook, plan)), other("Invalid recovery directory"));

    // A history folder that is a link, and a hidden folder that is a file.
    fs::remove_all(root / ".tavrik" / "history");
    fs::create_directory(scratch / "elsewhere");
    fs::create_directory_symlink(scratch / "elsewhere", root / ".tavrik" / "history");
    EXPECT_EQ(error_of(recovery::archive(*notebook, plan, "v3")),
        (Error { ErrorKind::InvalidInput, "Reserved directory must not be a symlink" }));
    EXPECT_EQ(error_of(recovery::versions(*notebook, plan)), other("Invalid local history directory"));
    EXPECT_TRUE(names_in(scratch / "elsewhere").empty());
    // remove_all does not follow links, so this takes away the link in `.tavrik` and leaves the
    // folder in scratch.
    fs::remove_all(root / ".tavrik");
    write(root / ".tavrik", "a file");
    EXPECT_EQ(error_of(recovery::archive(*notebook, plan, "v3")), other("Invalid local history directory"));
    EXPECT_EQ(error_of(recovery::versions(*notebook, plan)), other("Invalid local history directory"));
    EXPECT_EQ(error_of(recovery::draft(*notebook, plan)), other("Invalid local history directory"));
}

TEST_F(Recovery, FailedWritesLeaveNoPartialFiles)
{
    {
        // The fault ends with this block, so the archive further down meets a working disk again.
        tavrik_platform::ScopedFault full(tavrik_platform::FaultPoint::Write, ENOSPC);
        EXPECT_FALSE(recovery::archive(*notebook, P("Plan.md"), "text"));
    }
    // The origin is written whole or not at all, so a later archive works.
    auto names = names_in(history_folder("Plan.md"));
    EXPECT_TRUE(names.empty() || names == std::set<std::string> { "origin" });
    ASSERT_TRUE(recovery::archive(*notebook, P("Plan.md"), "text"));
    // The origin and one version, whichever of the two states above the failed call left behind.
    EXPECT_EQ(names_in(history_folder("Plan.md")).size(), 2u);

    {
        // The version file itself fails: the origin stays, nothing else.
        tavrik_platform::ScopedFault full(tavrik_platform::FaultPoint::Write, ENOSPC);
        EXPECT_FALSE(recovery::archive(*notebook, P("Plan.md"), "more"));
    }
    EXPECT_EQ(names_in(history_folder("Plan.md")).size(), 2u);
}

TEST_F(Recovery, CopiedVersionsKeepTheirTimesAndOrder)
{
    auto target = other_notebook("target");
    // Copying from a document without versions succeeds and must not leave an empty `.tavrik` in
    // the target.
    ASSERT_TRUE(recovery::copy_versions(*notebook, P("Plan.md"), target, P("Moved/Plan.md")));
    EXPECT_FALSE(fs::exists(target.root() / ".tavrik")) << "no versions, no folder";

    for (const char* text : { "oldest", "middle", "newest" })
        ASSERT_TRUE(recovery::archive(*notebook, P("Plan.md"), text));
    std::map<std::string, std::int64_t> times { { "oldest", 1000 }, { "middle", 2000 }, { "newest", 3000 } };
    // Gives the versions times far apart, since three archives in a row could get modification
    // times too close to tell an order from.
    for (const auto& name : names_in(history_folder("Plan.md"))) {
        if (name != "origin")
            set_modified(history_folder("Plan.md") / name, times.at(read(history_folder("Plan.md") / name)));
    }
    // Kept to show later that copying leaves the source folder as it was.
    auto source_names = names_in(history_folder("Plan.md"));

    ASSERT_TRUE(recovery::copy_versions(*notebook, P("Plan.md"), target, P("Moved/Plan.md")));
    const std::vector<std::string> order { "newest", "middle", "oldest" };
    EXPECT_EQ(version_texts(target, P("Moved/Plan.md")), order);
    auto copies = recovery::versions(target, P("Moved/Plan.md")).value();
    for (const auto& copy : copies) {
        // A copy gets a new name with only the six characters and no time in it. Its age is
        // therefore known from the modification time alone, which the copy has to carry over.
        EXPECT_TRUE(std::regex_match(copy.filename().string(), std::regex("version-[A-Za-z0-9]{6}\\.md"))) << copy;
        // For "oldest", 1000 seconds must come back as 1000000000000 nanoseconds.
        EXPECT_EQ(modified_ns(copy), times.at(read(copy)) * 1000000000);
    }
    // Key and origin are those of the new path. With the old path in the origin, listing the
    // target would be refused.
    EXPECT_EQ(read(target.root() / ".tavrik" / "history" / recovery::key("Moved\\Plan.md") / "origin"), "Moved\\Plan.md");
    EXPECT_EQ(names_in(history_folder("Plan.md")), source_names);
    EXPECT_EQ(version_texts(*notebook, P("Plan.md")), order);
}

TEST_F(Recovery, DraftLifecycle)
{
    const NotebookPath plan = P("Notes/Plan.md");
    // No draft is an empty optional and not an error, so callers can tell it from a draft that
    // cannot be read.
    EXPECT_EQ(recovery::draft(*notebook, plan).value(), std::nullopt);
    ASSERT_TRUE(recovery::clear_draft(*notebook, plan));
    EXPECT_FALSE(fs::exists(root / ".tavrik")) << "reading and clearing create nothing";

    ASSERT_TRUE(recovery::checkpoint(*notebook, plan, "first"));
    // A second checkpoint replaces the first, as a document has one draft and no history of
    // drafts. The line ending must come back unchanged.
    ASSERT_TRUE(recovery::checkpoint(*notebook, plan, "second\r\n"));
    EXPECT_EQ(recovery::draft(*notebook, plan).value(), "second\r\n");
    EXPECT_EQ(names_in(drafts_folder(plan.text())), (std::set<std::string> { "origin", "draft.md" }));
    EXPECT_EQ(read(drafts_folder(plan.text()) / "origin"), "Notes\\Plan.md");

    ASSERT_TRUE(recovery::clear_draft(*notebook, plan));
    // Clearing removes the draft but keeps the folder and its origin. Clearing again, as at the
    // end of this test, is no error.
    EXPECT_EQ(names_in(drafts_folder(plan.text())), std::set<std::string> { "origin" });
    EXPECT_EQ(recovery::draft(*notebook, plan).value(), std::nullopt);
    ASSERT_TRUE(recovery::clear_draft(*notebook, plan));
}

TEST_F(Recovery, FailedCheckpointKeepsTheOlderDraft)
{
    const NotebookPath plan = P("Plan.md");
    ASSERT_TRUE(recovery::checkpoint(*notebook, plan, "kept"));
    // The draft's new text is written, flushed and renamed over the old one, so a failure at any
    // of these three points must leave "kept" readable and no temporary file beside it.
    for (auto point : { tavrik_platform::FaultPoint::Write, tavrik_platform::FaultPoint::Sync, tavrik_platform::FaultPoint::Rename }) {
        tavrik_platform::ScopedFault fault(point, EIO);
        EXPECT_FALSE(recovery::checkpoint(*notebook, plan, "lost"));
    }
    EXPECT_EQ(recovery::draft(*notebook, plan).value(), "kept");
    EXPECT_EQ(names_in(drafts_folder(plan.text())), (std::set<std::string> { "origin", "draft.md" }));
}

// The draft that follows the typing is put in place without waiting for the
// disk: a flush that fails (or stalls) does not keep it out, and only its own
// flush says so. A failure before it takes the name keeps the older draft.
TEST_F(Recovery, ADraftFlushedLaterIsInPlaceBeforeItsFlush)
{
    const NotebookPath plan = P("Plan.md");
    // Flushing without a draft succeeds, so a caller need not ask first whether there is one.
    EXPECT_TRUE(recovery::sync_draft(*notebook, plan)) << "no draft to flush";
    ASSERT_TRUE(recovery::checkpoint(*notebook, plan, "kept"));
    {
        // One fault covers both calls below: the checkpoint succeeds in spite of it and sync_draft
        // reports it.
        tavrik_platform::ScopedFault fault(tavrik_platform::FaultPoint::Sync, EIO);
        ASSERT_TRUE(recovery::checkpoint(*notebook, plan, "typed", recovery::DraftSync::Later));
        EXPECT_EQ(recovery::draft(*notebook, plan).value(), "typed");
        EXPECT_FALSE(recovery::sync_draft(*notebook, plan));
    }
    // With the fault gone the same draft can be flushed, so a failed flush may simply be tried
    // again.
    EXPECT_TRUE(recovery::sync_draft(*notebook, plan));
    // Sync is left out of this list because a checkpoint with DraftSync::Later does not fail on
    // it. Writing and renaming come before the draft has its name and still must succeed.
    for (auto point : { tavrik_platform::FaultPoint::Write, tavrik_platform::FaultPoint::Rename }) {
        tavrik_platform::ScopedFault fault(point, EIO);
        EXPECT_FALSE(recovery::checkpoint(*notebook, plan, "lost", recovery::DraftSync::Later));
    }
    EXPECT_EQ(recovery::draft(*notebook, plan).value(), "typed");
    EXPECT_EQ(names_in(drafts_folder(plan.text())), (std::set<std::string> { "origin", "draft.md" }));
    ASSERT_TRUE(recovery::clear_draft(*notebook, plan));
    EXPECT_TRUE(recovery::sync_draft(*notebook, plan)) << "a cleared draft has nothing to flush";
}

TEST_F(Recovery, UnreadableDrafts)
{
    const NotebookPath plan = P("Plan.md");
    ASSERT_TRUE(recovery::checkpoint(*notebook, plan, "text"));
    const fs::path file = drafts_folder(plan.text()) / "draft.md";

    // The text ends in the first byte of a two-byte UTF-8 character, so it is not valid UTF-8 and
    // is refused rather than returned damaged.
    write(file, "caf\xC3");
    EXPECT_EQ(error_of(recovery::draft(*notebook, plan)).kind, ErrorKind::InvalidData);

    fs::remove(file);
    // First a link and then a real folder stand in the place of draft.md; both are refused, as
    // only a regular file counts as a draft.
    fs::create_symlink(scratch, file);
    EXPECT_EQ(error_of(recovery::draft(*notebook, plan)), other("Invalid draft file"));
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_EQ(error_of(recovery::draft(*notebook, plan)), other("Invalid draft file"));

    // draft.md is still a folder here, yet the error names the origin: the origin is checked
    // before the draft is looked at. Clearing checks it too, so it does not delete from a folder
    // that names another document.
    write(drafts_folder(plan.text()) / "origin", "Other.md");
    EXPECT_EQ(error_of(recovery::draft(*notebook, plan)), other("Invalid recovery origin"));
    EXPECT_EQ(error_of(recovery::clear_draft(*notebook, plan)), other("Invalid recovery origin"));
}

TEST_F(Recovery, RenamingADocumentMovesItsDraftAndHistory)
{
    const NotebookPath plan = P("Notes/Plan.md");
    const NotebookPath goals = P("Notes/Goals.md");
    ASSERT_TRUE(recovery::checkpoint(*notebook, plan, "unsaved"));
    for (const char* text : { "v1", "v2", "v3", "v4" })
        ASSERT_TRUE(recovery::archive(*notebook, plan, text));
    // Times that order the versions apart from how the folder lists them, so
    // that files rewritten in listing order would come out in another order.
    auto listed = tavrik_platform::list_directory(history_folder(plan.text())).value();
    std::int64_t seconds = 1000;
    // The modulo starts at the second entry and wraps round to the first. The time is raised
    // before it is used, so the four versions get 2000, 3000, 4000 and 5000 seconds, and the
    // origin is skipped without using one up.
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const auto& entry = listed[(i + 1) % listed.size()];
        if (entry.name != "origin")
            set_modified(history_folder(plan.text()) / entry.name, seconds += 1000);
    }
    // Order and names are noted before the move, because afterwards the old folder is gone.
    const auto newest_first = version_texts(*notebook, plan);
    auto version_names = names_in(history_folder(plan.text()));

    ASSERT_TRUE(recovery::relocate(*notebook, plan, goals));

    // The old folders must go completely, origin included, and not just lose their files.
    EXPECT_FALSE(fs::exists(history_folder(plan.text())));
    EXPECT_FALSE(fs::exists(drafts_folder(plan.text())));
    // The origin is written anew for the new path, because a folder whose origin names another
    // path is refused by later calls.
    EXPECT_EQ(read(history_folder(goals.text()) / "origin"), "Notes\\Goals.md");
    EXPECT_EQ(read(drafts_folder(goals.text()) / "origin"), "Notes\\Goals.md");
    // Unlike copy_versions, which gives its copies new names, a relocation keeps them.
    EXPECT_EQ(names_in(history_folder(goals.text())), version_names) << "version names keep their archiving time";
    EXPECT_EQ(recovery::draft(*notebook, goals).value(), "unsaved");
    // The moved versions keep their times, and so their order.
    EXPECT_EQ(version_texts(*notebook, goals), newest_first);
    // The old path reads as never archived and without a draft, so a new document may take the
    // name without inheriting anything.
    EXPECT_EQ(recovery::versions(*notebook, plan)->size(), 0u);
    EXPECT_EQ(recovery::draft(*notebook, plan).value(), std::nullopt);
}

TEST_F(Recovery, RenamingAFolderMovesEverythingBelowItAndNothingElse)
{
    // "Notes 2" and "Notesa.md" begin with the same letters as the folder but have no separator
    // after them; a plain prefix comparison would move them too. The text of each file is its
    // first path, which shows later where it came from.
    for (const char* path : { "Notes/a.md", "Notes/x/b.md", "Notes 2/c.md", "Notesa.md" }) {
        ASSERT_TRUE(recovery::archive(*notebook, P(path), path));
        ASSERT_TRUE(recovery::checkpoint(*notebook, P(path), path));
    }
    ASSERT_TRUE(recovery::archive_task(*notebook, "tsk_abc", "task"));
    fs::path task_folder = root / ".tavrik" / "task-history" / TASK_KEY;
    auto task_names = names_in(task_folder);

    ASSERT_TRUE(recovery::relocate(*notebook, P("Notes"), P("Ideas")));

    EXPECT_EQ(version_texts(*notebook, P("Ideas/a.md")), std::vector<std::string> { "Notes/a.md" });
    EXPECT_EQ(version_texts(*notebook, P("Ideas/x/b.md")), std::vector<std::string> { "Notes/x/b.md" });
    EXPECT_EQ(recovery::draft(*notebook, P("Ideas/x/b.md")).value(), "Notes/x/b.md");
    // Only the leading folder is exchanged: Notes\x\b.md becomes Ideas\x\b.md, and the part below
    // stays as it was.
    EXPECT_EQ(read(history_folder("Ideas\\x\\b.md") / "origin"), "Ideas\\x\\b.md");
    for (const char* gone : { "Notes\\a.md", "Notes\\x\\b.md" }) {
        EXPECT_FALSE(fs::exists(history_folder(gone))) << gone;
        EXPECT_FALSE(fs::exists(drafts_folder(gone))) << gone;
    }
    for (const char* kept : { "Notes 2/c.md", "Notesa.md" }) {
        EXPECT_EQ(version_texts(*notebook, P(kept)), std::vector<std::string> { kept });
        EXPECT_EQ(recovery::draft(*notebook, P(kept)).value(), kept);
    }
    // Tasks are not addressed by notebook path, so renaming a folder leaves their history alone.
    EXPECT_EQ(names_in(task_folder), task_names);
    // Two moved and two untouched documents make four folders, so no old or hidden folder is left
    // over.
    EXPECT_EQ(names_in(root / ".tavrik" / "history").size(), 4u);
}

TEST_F(Recovery, ADraftAtTheTargetIsNeverReplaced)
{
    ASSERT_TRUE(recovery::checkpoint(*notebook, P("A.md"), "mine"));
    ASSERT_TRUE(recovery::checkpoint(*notebook, P("B.md"), "theirs"));

    // The two drafts differ, so the move stops with an error and both stay readable under their
    // own paths. A target draft with the same text is no conflict, as
    // ARelocationCutShortIsFinishedByTheNext shows.
    EXPECT_EQ(error_of(recovery::relocate(*notebook, P("A.md"), P("B.md"))).kind, ErrorKind::AlreadyExists);

    EXPECT_EQ(recovery::draft(*notebook, P("A.md")).value(), "mine");
    EXPECT_EQ(recovery::draft(*notebook, P("B.md")).value(), "theirs");
    EXPECT_EQ(names_in(drafts_folder("B.md")), (std::set<std::string> { "origin", "draft.md" })) << "no temporary file left";
}

TEST_F(Recovery, RelocateNeedsSoundFolders)
{
    // With nothing to move the call succeeds, but unlike listing and reading it creates the two
    // kind folders.
    ASSERT_TRUE(recovery::relocate(*notebook, P("A.md"), P("B.md")));
    EXPECT_TRUE(fs::is_directory(root / ".tavrik" / "drafts"));
    EXPECT_TRUE(fs::is_directory(root / ".tavrik" / "history"));

    ASSERT_TRUE(recovery::archive(*notebook, P("A.md"), "v1"));
    const fs::path folder = history_folder("A.md");
    write(root / ".tavrik" / "history" / "stray file", "files beside the folders are passed over");

    // Document folders hold files only. A folder inside one stops the move with an error, although
    // the origin is in order.
    fs::create_directory(folder / "nested");
    EXPECT_EQ(error_of(recovery::relocate(*notebook, P("A.md"), P("B.md"))), other("Invalid recovery entry"));
    fs::remove(folder / "nested");

    // The origin keeps its right text but is now reached through a link, and that alone is
    // refused.
    fs::rename(folder / "origin", scratch / "origin");
    fs::create_symlink(scratch / "origin", folder / "origin");
    EXPECT_EQ(error_of(recovery::relocate(*notebook, P("A.md"), P("B.md"))), other("Invalid recovery origin"));

    // A folder without an origin that holds versions stops every relocation,
    // also of other documents. (The failed relocation above may have moved
    // the first version already, depending on the listing order.)
    fs::remove(folder / "origin");
    write(folder / "version-00000000000000000001-aaaaaa.md", "v0");
    // The folder names are hashes, so only the origins tell which folders belong to a path. Moving
    // C.md therefore has to read the origin in A's folder as well, and fails there.
    EXPECT_EQ(error_of(recovery::relocate(*notebook, P("C.md"), P("D.md"))).kind, ErrorKind::NotFound);
}

// The value tells whether the folder is there afterwards: false for a missing one that is left
// alone, true once it has been created together with its parents.
TEST_F(Recovery, CheckedDirectory)
{
    using history::Missing;
    const fs::path nested = scratch / "a" / "b";
    EXPECT_EQ(history::checked_directory(nested, Missing::Leave).value(), false);
    EXPECT_FALSE(fs::exists(scratch / "a"));
    EXPECT_EQ(history::checked_directory(nested, Missing::Create).value(), true);
    EXPECT_TRUE(fs::is_directory(nested));

    write(scratch / "file", "");
    // The link leads to a sound folder and is still refused, with Missing::Leave as with
    // Missing::Create.
    fs::create_directory_symlink(nested, scratch / "link");
    for (const char* name : { "file", "link" }) {
        EXPECT_EQ(error_of(history::checked_directory(scratch / name, Missing::Leave)), other("Invalid local history directory"));
        EXPECT_EQ(error_of(history::checked_directory(scratch / name, Missing::Create)), other("Invalid local history directory"));
    }
}

// Each step of making a document folder and of writing a version into it can
// fail; none leaves a version, a folder without its origin or a temporary
// file behind, and the next call goes through.
TEST_F(Recovery, AFailureAtAnyStepLeavesNothingHalfMade)
{
    using tavrik_platform::FaultPoint;
    // The kind folders exist already, so that the faults meet the document
    // folder's own steps.
    ASSERT_TRUE(recovery::archive(*notebook, P("Other.md"), "other"));
    ASSERT_TRUE(recovery::checkpoint(*notebook, P("Other.md"), "other"));
    const fs::path history = root / ".tavrik" / "history";
    const fs::path drafts = root / ".tavrik" / "drafts";
    // Takes the names in both kind folders at once; comparing them with `before` also catches
    // hidden folders that a failed call left behind.
    const auto kind_folder_names = [&] { return std::pair(names_in(history), names_in(drafts)); };
    const auto before = kind_folder_names();

    // `skip` is how many passes through the fault point succeed before one fails. With Create, 0
    // stops the origin and 1 lets the origin through and stops the version.
    struct Case {
        const char* what;
        FaultPoint point;
        int skip;
    };
    // The rows follow the order of the work. The origin is finished inside a hidden folder, which
    // is then renamed to the key, so a document folder does not appear under its name before its
    // origin is complete. The version comes after that, hence the rows with skip 1.
    const Case new_folder[] = {
        { "the hidden folder cannot be made", FaultPoint::MakeDirectory, 0 },
        { "the origin cannot be created", FaultPoint::Create, 0 },
        { "the origin cannot be written", FaultPoint::Write, 0 },
        { "the origin cannot be flushed", FaultPoint::Sync, 0 },
        { "the folder cannot be moved into place", FaultPoint::Rename, 0 },
        { "the version cannot be created", FaultPoint::Create, 1 },
        { "the version cannot be written", FaultPoint::Write, 1 },
        { "the version cannot be flushed", FaultPoint::Sync, 1 },
        { "the version cannot be moved into place", FaultPoint::Rename, 1 },
    };
    for (const auto& c : new_folder) {
        SCOPED_TRACE(c.what);
        {
            // The inner block ends the fault before the checks, which need the file system to
            // work. The error must be the injected one, passed on unchanged.
            tavrik_platform::ScopedFault fault(c.point, EIO, c.skip);
            EXPECT_EQ(error_of(recovery::archive(*notebook, P("Plan.md"), "text")), Error::from_errno(EIO));
        }
        EXPECT_EQ(recovery::versions(*notebook, P("Plan.md")).value(), std::vector<fs::path> {});
        // A folder that made it into place holds its origin and nothing else.
        if (fs::exists(history_folder("Plan.md"))) {
            EXPECT_EQ(names_in(history_folder("Plan.md")), std::set<std::string> { "origin" });
        }
        // In the rows with skip 1 the folder stays with its origin. Removing it gives the next row
        // a document without a folder again, and makes the comparison with `before` valid for all
        // rows.
        fs::remove_all(history_folder("Plan.md"));
        EXPECT_EQ(kind_folder_names(), before);

        // With skip 0 the fault falls on the making of the document folder, which a draft needs
        // just as a version does. Nothing may then appear below drafts.
        if (c.skip == 0) {
            tavrik_platform::ScopedFault fault(c.point, EIO, c.skip);
            EXPECT_EQ(error_of(recovery::checkpoint(*notebook, P("Plan.md"), "draft")), Error::from_errno(EIO));
        }
        EXPECT_EQ(kind_folder_names(), before);
        EXPECT_EQ(recovery::draft(*notebook, P("Plan.md")).value(), std::nullopt);
    }

    // Into a folder that exists: the version's own steps.
    const Case existing_folder[] = {
        { "the version cannot be created", FaultPoint::Create, 0 },
        { "the version cannot be written", FaultPoint::Write, 0 },
        { "the version cannot be flushed", FaultPoint::Sync, 0 },
        { "the version cannot be moved into place", FaultPoint::Rename, 0 },
    };
    const auto other_names = names_in(history_folder("Other.md"));
    for (const auto& c : existing_folder) {
        SCOPED_TRACE(c.what);
        // This fault lasts for the whole pass, so archiving and copying both run into it.
        tavrik_platform::ScopedFault fault(c.point, EIO, c.skip);
        EXPECT_FALSE(recovery::archive(*notebook, P("Other.md"), "more"));
        EXPECT_EQ(names_in(history_folder("Other.md")), other_names);
        // The comparison turns into 0 or 1: the Rename row uses "target 1", the other three rows
        // "target 0".
        auto target = other_notebook(std::string("target ") + std::to_string(c.point == FaultPoint::Rename));
        EXPECT_FALSE(recovery::copy_versions(*notebook, P("Other.md"), target, P("Other.md")));
        const fs::path copied = target.root() / ".tavrik" / "history" / recovery::key("Other.md");
        // The copy may fail before or after the target's document folder is in place, so the
        // folder may be missing; if it is there, it holds only its origin.
        if (fs::exists(copied)) {
            EXPECT_EQ(names_in(copied), std::set<std::string> { "origin" });
        }
    }
    // After four failed archives and four failed copies the source still lists its one version.
    EXPECT_EQ(version_texts(*notebook, P("Other.md")), std::vector<std::string> { "other" });

    // The same calls without a fault go through, so the failures above left nothing that blocks
    // later writes.
    ASSERT_TRUE(recovery::archive(*notebook, P("Plan.md"), "text"));
    ASSERT_TRUE(recovery::checkpoint(*notebook, P("Plan.md"), "draft"));
    EXPECT_EQ(version_texts(*notebook, P("Plan.md")), std::vector<std::string> { "text" });
    EXPECT_EQ(recovery::draft(*notebook, P("Plan.md")).value(), "draft");
}

// What a crash of an older version left: document folders that are empty or
// hold only the temporary file of their origin. They read as no folder, are
// given their origin by the next write and never stop a relocation.
TEST_F(Recovery, FoldersWithoutOriginLeftByACrashAreRepaired)
{
    const NotebookPath plan = P("Notes/Plan.md");
    ASSERT_TRUE(recovery::archive(*notebook, P("Moving.md"), "moving"));
    ASSERT_TRUE(recovery::checkpoint(*notebook, P("Moving.md"), "moving draft"));
    struct Case {
        const char* what;
        std::vector<std::string> leftovers;
    };
    // The second case has a temporary file with a cut-off text: "Notes\Pl" is the beginning of
    // "Notes\Plan.md". It must not be taken for an origin.
    const Case cases[] = {
        { "an empty folder", {} },
        { "only the origin's temporary file", { ".tmpAb12Cd" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const fs::path& folder : { history_folder(plan.text()), drafts_folder(plan.text()) }) {
            // The first pass ends with complete folders, so each pass removes them before setting
            // up its own leftovers.
            fs::remove_all(folder);
            fs::create_directory(folder);
            for (const auto& name : c.leftovers)
                write(folder / name, "Notes\\Pl");
        }
        EXPECT_EQ(recovery::draft(*notebook, plan).value(), std::nullopt);
        EXPECT_TRUE(recovery::clear_draft(*notebook, plan));
        // An empty list is right here because there is no version to lose. A folder with versions
        // but no origin gives NotFound instead, as BrokenFoldersAndOrigins checks.
        EXPECT_EQ(recovery::versions(*notebook, plan).value(), std::vector<fs::path> {});

        // A rename elsewhere goes through them and moves what it should.
        ASSERT_TRUE(recovery::relocate(*notebook, P("Moving.md"), P("Moved.md")));
        EXPECT_EQ(version_texts(*notebook, P("Moved.md")), std::vector<std::string> { "moving" });
        EXPECT_EQ(recovery::draft(*notebook, P("Moved.md")).value(), "moving draft");
        // Moved back so that the next pass finds Moving.md under its first name; this also takes a
        // second relocation past the leftovers.
        ASSERT_TRUE(recovery::relocate(*notebook, P("Moved.md"), P("Moving.md")));

        // The next write of either kind supplies the origin, after which draft and version read
        // back normally.
        ASSERT_TRUE(recovery::checkpoint(*notebook, plan, "draft"));
        ASSERT_TRUE(recovery::archive(*notebook, plan, "version"));
        EXPECT_EQ(read(history_folder(plan.text()) / "origin"), plan.text());
        EXPECT_EQ(read(drafts_folder(plan.text()) / "origin"), plan.text());
        EXPECT_EQ(recovery::draft(*notebook, plan).value(), "draft");
        // The temporary file from the second case is not listed as a version.
        EXPECT_EQ(version_texts(*notebook, plan), std::vector<std::string> { "version" });
    }
}

// A relocation cut off by a crash: files may stand in both folders, and a
// hidden folder on its way out may remain. The next relocation finishes.
TEST_F(Recovery, ARelocationCutShortIsFinishedByTheNext)
{
    for (const char* text : { "v1", "v2" })
        ASSERT_TRUE(recovery::archive(*notebook, P("A.md"), text));
    ASSERT_TRUE(recovery::checkpoint(*notebook, P("A.md"), "draft"));
    // One version and the draft already copied to B's folders, not yet
    // deleted from A's.
    const auto a_versions = recovery::versions(*notebook, P("A.md")).value();
    // Archiving and then deleting the version leaves B with a history folder that holds just a
    // correct origin, as a relocation has it before the first file arrives.
    ASSERT_TRUE(recovery::archive(*notebook, P("B.md"), "unused"));
    fs::remove(recovery::versions(*notebook, P("B.md")).value()[0]);
    // The copy has the same name and bytes as the version still in A's folder. The relocation has
    // to accept it as already moved and finish with two versions, not three.
    fs::copy_file(a_versions[0], history_folder("B.md") / a_versions[0].filename());
    // The same text as A's draft, so this is a half-finished move and not a conflict between two
    // drafts.
    ASSERT_TRUE(recovery::checkpoint(*notebook, P("B.md"), "draft"));
    // A hidden folder that was on its way out, still naming A.
    fs::create_directory(root / ".tavrik" / "history" / ".tmpXy12Zw");
    // The origin names A.md, so the folder would belong to the move if hidden folders were read.
    // It has to stay as it is.
    write(root / ".tavrik" / "history" / ".tmpXy12Zw" / "origin", "A.md");

    ASSERT_TRUE(recovery::relocate(*notebook, P("A.md"), P("B.md")));
    auto moved = version_texts(*notebook, P("B.md"));
    // copy_file does not carry over the modification time, so the newest-first order is not
    // settled here and the texts are sorted before they are compared.
    std::sort(moved.begin(), moved.end());
    EXPECT_EQ(moved, (std::vector<std::string> { "v1", "v2" }));
    EXPECT_EQ(recovery::draft(*notebook, P("B.md")).value(), "draft");
    EXPECT_FALSE(fs::exists(history_folder("A.md")));
    EXPECT_FALSE(fs::exists(drafts_folder("A.md")));
    EXPECT_EQ(read(root / ".tavrik" / "history" / ".tmpXy12Zw" / "origin"), "A.md") << "hidden folders are passed over";
    // No hidden folder of the move itself remains.
    for (const char* kind : { "history", "drafts" })
        for (const auto& name : names_in(root / ".tavrik" / kind))
            EXPECT_TRUE(!name.starts_with(".") || name == ".tmpXy12Zw") << kind << "/" << name;
}
