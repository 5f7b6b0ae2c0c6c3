// Capture import into a real notebook folder: new notes, appends, tasks,
// attachments, repeated imports and refusals.
#include "notebook_folder.h"

#include "tavrik_core/capture.h"
#include "tavrik_markdown/task_fields.h"
#include "tavrik_markdown/task_file.h"
#include "tavrik_storage/tasks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tavrik_core::capture;
using tavrik_common::ErrorKind;

// The same identifier in two spellings. Captures are started with the upper-case, hyphenated one,
// while the expected markers, task ids and file names use the bare lower-case digits, so the tests
// also prove that the import normalises it.
constexpr const char* ID = "0F8FAD5B-D9CB-469F-A165-70867728950E";
constexpr const char* DIGITS = "0f8fad5bd9cb469fa16570867728950e";
const std::string MARKER = std::string("<!-- tavrik:capture ") + DIGITS + " -->\n";
const std::string TASK_ID = std::string("tsk_") + DIGITS;

// The index is the attachment's position in the list, which keeps names apart even when two
// attachments were shared under the same name.
std::string attachment_name(int index, const char* extension)
{
    return std::string("share-") + DIGITS + "-" + std::to_string(index) + "." + extension;
}

class Capture : public tavrik_storage::testing::NotebookFolder {
protected:
    // Reuses one capture ID, so a second call within a test counts as another attempt at the same
    // capture, not as a new one.
    Result<std::string> run(std::string_view action, std::string_view target, std::string_view title,
        std::string_view text, const std::vector<CaptureAttachment>& attachments = {}) const
    {
        return import(*notebook, ID, action, target, title, text, attachments);
    }

    // Every file below the notebook root, hidden ones included, with its bytes.
    std::map<std::string, std::string> files() const
    {
        std::map<std::string, std::string> out;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            // Entries under a history folder are left out, so changes there don't count as changes
            // to the notebook.
            if (it->is_regular_file() && it->path().string().find("/history/") == std::string::npos)
                out[fs::relative(it->path(), root).string()] = read(it->path());
        }
        return out;
    }

    // The ASSERT only leaves this helper, so the calling test continues with its next check after
    // a failure.
    static void expect_error(const Result<std::string>& result, ErrorKind kind, std::string_view message)
    {
        ASSERT_FALSE(result) << *result;
        EXPECT_EQ(result.error().kind, kind);
        EXPECT_EQ(result.error().message, message);
    }
};

TEST_F(Capture, NewNoteWithAttachmentsIsImportedOnce)
{
    // The second name holds brackets and a line break, which would break the Markdown link if they
    // were copied into its label.
    std::vector<CaptureAttachment> attachments { { "photo.PNG", "png bytes" }, { "notes [draft]\n.txt", "text bytes" } };
    auto path = run("new", "", "Trip: plans?", "  Body text  \n", attachments);
    ASSERT_TRUE(path) << path.error();
    // The colon and the question mark are dropped from the title, and the first eight digits of
    // the ID are added to the name.
    EXPECT_EQ(*path, "Trip plans-0f8fad5b.md");
    // The body is trimmed, the picture gets an image link and the text file a plain one. In the
    // label each bracket and the line break becomes a space, so "notes [draft]" and the break turn
    // into "notes  draft  " with doubled spaces.
    EXPECT_EQ(read_at(*path), MARKER + "\nBody text\n\n![photo.PNG](.tavrik/attachments/" + attachment_name(0, "PNG")
            + ")\n\n[notes  draft  .txt](.tavrik/attachments/" + attachment_name(1, "txt") + ")\n");
    EXPECT_EQ(read_at(fs::path(".tavrik/attachments") / attachment_name(0, "PNG")), "png bytes");
    EXPECT_EQ(read_at(fs::path(".tavrik/attachments") / attachment_name(1, "txt")), "text bytes");

    auto before = files();
    // The text differs this time, yet the note must stay as it is: a repeated capture returns the
    // earlier path without comparing or merging the body.
    auto again = run("new", "", "Trip: plans?", "other text", attachments);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *path);
    EXPECT_EQ(files(), before);
}

TEST_F(Capture, AppendFollowsABlankLineAndLinksFromTheNotesFolder)
{
    write_at("Notes/empty.md", "");
    // Has no final line break, so the import must end that line itself before adding the blank
    // one.
    write_at("Notes/full.md", "# Inbox\nlast line");
    auto empty = run("append", "Notes/empty.md", "ignored", "first", { { "a.pdf", "pdf" } });
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(*empty, "Notes/empty.md");
    // The note lies one folder below the root, so its link has to climb with "../" to reach the
    // attachments.
    EXPECT_EQ(read_at("Notes/empty.md"),
        MARKER + "\nfirst\n\n[a.pdf](../.tavrik/attachments/" + attachment_name(0, "pdf") + ")\n");

    // A different ID makes this a separate capture, and also shows that bare digits are accepted.
    // The marker goes to the top of the note and the text to its end.
    ASSERT_TRUE(import(*notebook, "11111111222233334444555555555555", "append", "Notes/full.md", "", "more", {}));
    EXPECT_EQ(read_at("Notes/full.md"),
        "<!-- tavrik:capture 11111111222233334444555555555555 -->\n# Inbox\nlast line\n\nmore\n");
}

TEST_F(Capture, TaskIntoAnUnassignedNoteMakesATaskList)
{
    write_at("Inbox.md", "<!-- tavrik:unassigned {\"v\":1} -->\n");
    auto path = run("task", "Inbox.md", "Call *Ann*", "Ask about the trip", { { "map.jpg", "jpg" } });
    ASSERT_TRUE(path) << path.error();
    // The unassigned line is replaced by a task-list line, and the asterisks are removed from the
    // title. The description and its attachment go into the task file, not into the note.
    EXPECT_EQ(read_at("Inbox.md"), MARKER + "<!-- tavrik:task-list {\"v\":1} -->\n\n- [ ] Call Ann <!-- tavrik:task {\"v\":3,\"id\":\""
            + TASK_ID + "\"} -->\n");
    auto task = tavrik_storage::tasks::load(root, TASK_ID).expect("the task file loads").task;
    EXPECT_EQ(task.title, "Call Ann");
    EXPECT_FALSE(task.completed);
    // The description's links start from the tasks folder that holds the file.
    EXPECT_EQ(task.body, "Ask about the trip\n\n![map.jpg](../attachments/" + attachment_name(0, "jpg") + ")");

    auto before = files();
    ASSERT_EQ(run("task", "Inbox.md", "Call *Ann*", "Ask about the trip", { { "map.jpg", "jpg" } }).value(), "Inbox.md");
    EXPECT_EQ(files(), before);
}

// A new task takes over the fields its note defines. The second call has the same ID and so refers
// to the same task file, but Other.md defines no fields, so the file no longer matches what this
// import would write.
TEST_F(Capture, TaskTakesTheNotesFieldsAndRefusesAChangedTaskFile)
{
    tavrik_markdown::task_file::TaskFieldDefinition field;
    field.id = "prop_1";
    field.name = "Owner";
    write_at("Plans.md", *tavrik_markdown::task_fields::upsert_document_task_fields("# Plans\n", { field }));
    write_at("Other.md", "");
    ASSERT_TRUE(run("task", "Plans.md", "Book", "")) ;
    auto task = tavrik_storage::tasks::load(root, TASK_ID).expect("the task file loads").task;
    ASSERT_EQ(task.properties.size(), 1u);
    EXPECT_EQ(task.properties[0].name, "Owner");

    // Into a note without those fields the task file no longer fits.
    expect_error(run("task", "Other.md", "Book", ""), ErrorKind::InvalidInput,
        "Shared task was already changed; review the pending capture");
    EXPECT_EQ(read_at("Other.md"), "");
}

// Covers an import that stopped after writing the task file but before changing the note. The
// retry may adopt that file only if it equals what it would write itself.
TEST_F(Capture, TaskFileOfAnEarlierAttemptIsTakenOverWhenUnchanged)
{
    auto record = tavrik_markdown::task_file::TaskFile::make(TASK_ID, "Book", false);
    record.body = "Details";
    write_at(fs::path(".tavrik/tasks") / (TASK_ID + ".md"), *tavrik_markdown::task_file::serialize_task_file(record));
    write_at("a.md", "");
    // The surrounding whitespace is trimmed before the comparison, so this text still matches the
    // stored "Details".
    ASSERT_TRUE(run("task", "a.md", "Book", "  Details\n"));
    EXPECT_EQ(read_at("a.md"), MARKER + "\n- [ ] Book <!-- tavrik:task {\"v\":3,\"id\":\"" + TASK_ID + "\"} -->\n");

    // A different title stands for an edit made since the earlier attempt. The import must refuse
    // it rather than overwrite it, and the note must stay empty.
    record.title = "Edited";
    write_at(fs::path(".tavrik/tasks") / (TASK_ID + ".md"), *tavrik_markdown::task_file::serialize_task_file(record));
    write_at("b.md", "");
    expect_error(run("task", "b.md", "Book", "Details"), ErrorKind::InvalidInput,
        "Shared task was already changed; review the pending capture");
    EXPECT_EQ(read_at("b.md"), "");
}

TEST_F(Capture, RefusalsLeaveTheNoteAsItWas)
{
    write_at("List.md", "<!-- tavrik:task-list {\"v\":1} -->\n");
    write_at("board.canvas", "{}");
    expect_error(import(*notebook, "not-a-uuid", "new", "", "t", "x", {}), ErrorKind::InvalidInput, "Invalid capture ID");
    // One digit short: 31 instead of 32. The next ID has the right length but ends in "g", which
    // is not a hex digit.
    expect_error(import(*notebook, "0f8fad5b-d9cb-469f-a165-70867728950", "new", "", "t", "x", {}), ErrorKind::InvalidInput,
        "Invalid capture ID");
    expect_error(import(*notebook, "0f8fad5bd9cb469fa16570867728950g", "new", "", "t", "x", {}), ErrorKind::InvalidInput,
        "Invalid capture ID");
    // Actions are matched with their case, so "New" is not taken for "new".
    expect_error(run("New", "", "t", "x"), ErrorKind::InvalidInput, "Invalid capture action");
    expect_error(run("append", "List.md", "t", "x"), ErrorKind::InvalidInput, "Add a task to this task list instead");
    expect_error(run("append", "board.canvas", "t", "x"), ErrorKind::InvalidInput, "Capture requires a Markdown document");
    expect_error(run("append", "missing.md", "t", "x"), ErrorKind::NotFound, "No such file or directory");
    EXPECT_EQ(read_at("List.md"), "<!-- tavrik:task-list {\"v\":1} -->\n");
    EXPECT_FALSE(exists_at("missing.md"));
}

TEST_F(Capture, ContentLimits)
{
    const std::string big(MAX_TEXT_BYTES + 1, 'x');
    std::vector<CaptureAttachment> many(MAX_ATTACHMENTS + 1, CaptureAttachment { "a.txt", "a" });
    // Each file alone is within the limit. Together they exceed it by one byte when the limit is
    // even, so it is the sum that must be checked.
    std::vector<CaptureAttachment> huge { { "a.bin", std::string(MAX_ATTACHMENT_BYTES / 2 + 1, 'a') },
        { "b.bin", std::string(MAX_ATTACHMENT_BYTES / 2, 'b') } };
    // The list is built before the loop starts, so every attempt has run by the time the first one
    // is checked. An empty attachment is refused with the same message as an oversized one.
    for (const auto& attempt : {
             run("new", "", "t", big),
             run("new", "", "t", "x", many),
             run("new", "", "t", "x", { { "empty.txt", "" } }),
             run("new", "", "t", "x", huge),
         })
        expect_error(attempt, ErrorKind::InvalidInput, "Shared content is too large");
    EXPECT_EQ(names_at(""), std::set<std::string> {});

    // Exactly at both limits the import succeeds, even though the attachments share one name.
    std::vector<CaptureAttachment> twenty(MAX_ATTACHMENTS, CaptureAttachment { "a.txt", "a" });
    EXPECT_TRUE(run("new", "", "t", std::string(MAX_TEXT_BYTES, 'x'), twenty));
}

// Extensions keep only ASCII letters and digits, up to twelve of them, with their case unchanged:
// "abcdefghijklmnop" is cut to "abcdefghijkl" and "t-a_r" becomes "tar". Where nothing usable
// remains, as for a name without a dot, a leading dot or a dot in a folder part, "bin" is used.
TEST_F(Capture, AttachmentExtensions)
{
    auto path = run("new", "", "Files", "",
        { { "README", "1" }, { "archive.abcdefghijklmnop", "2" }, { "x.t-a_r", "3" }, { ".hidden", "4" },
            { "dir.d/file", "5" }, { "odd.\xff", "6" }, { "polish.ł", "7" }, { "pic.JPEG", "8" } });
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(names_at(".tavrik/attachments"), (std::set<std::string> {
                                                   attachment_name(0, "bin"),
                                                   attachment_name(1, "abcdefghijkl"),
                                                   attachment_name(2, "tar"),
                                                   attachment_name(3, "bin"),
                                                   attachment_name(4, "bin"),
                                                   attachment_name(5, "bin"),
                                                   attachment_name(6, "bin"),
                                                   attachment_name(7, "JPEG"),
                                               }));
    // Labels follow other rules than file names: the invalid byte becomes the replacement
    // character and "ł" is kept, although both files end in "bin". The upper-case JPEG still
    // counts as a picture.
    EXPECT_TRUE(read_at(*path).ends_with("\n\n[odd.\xEF\xBF\xBD](.tavrik/attachments/" + attachment_name(5, "bin")
        + ")\n\n[polish.ł](.tavrik/attachments/" + attachment_name(6, "bin") + ")\n\n![pic.JPEG](.tavrik/attachments/"
        + attachment_name(7, "JPEG") + ")\n"))
        << read_at(*path);
}

TEST_F(Capture, AnAttachmentNameHoldingOtherContentIsRefused)
{
    // Occupies the name this capture will use for its first attachment, with different bytes, so
    // accepting it would link the note to foreign content.
    write_at(fs::path(".tavrik/attachments") / attachment_name(0, "txt"), "other bytes");
    expect_error(run("new", "", "t", "x", { { "a.txt", "bytes" } }), ErrorKind::InvalidInput, "Shared attachment changed");
    fs::remove(root / ".tavrik/attachments" / attachment_name(0, "txt"));
    // A folder under that name is refused in the same way as a file with other content.
    fs::create_directory(root / ".tavrik/attachments" / attachment_name(0, "txt"));
    expect_error(run("new", "", "t", "x", { { "a.txt", "bytes" } }), ErrorKind::InvalidInput, "Shared attachment changed");
    // The empty note made for the capture stays for the next attempt, without text.
    EXPECT_EQ(read_at("t-0f8fad5b.md"), "");
}

TEST_F(Capture, AssetFoldersMustBeRealFolders)
{
    write_at(".tavrik/attachments", "a file");
    expect_error(run("new", "", "t", "x", { { "a.txt", "bytes" } }), ErrorKind::InvalidInput,
        "Capture assets require regular folders");
    fs::remove(root / ".tavrik/attachments");
    // The link must be refused even when it leads to a folder, because attachments written through
    // it would land outside the notebook's own tree.
    fs::create_directory_symlink(scratch, root / ".tavrik/attachments");
    expect_error(run("new", "", "t", "x", { { "a.txt", "bytes" } }), ErrorKind::InvalidInput,
        "Capture assets require regular folders");
}

struct TitleCase {
    std::string title;
    std::string safe;
};

class SafeTitle : public ::testing::TestWithParam<TitleCase> { };

TEST_P(SafeTitle, KeepsWhatAFileNameCanHold)
{
    EXPECT_EQ(safe_title(GetParam().title), GetParam().safe) << GetParam().title;
}

// The cases pin down the order of steps. Forbidden characters go first: 120 slashes and an "x"
// give "x", where cutting first would leave nothing. Then comes the cut to 100 characters, then
// the trimming of spaces: 99 letters, two spaces and "b" end as 99 letters. Dots at the ends go
// last, so " . x" keeps the space behind its dot. An empty result becomes "Shared note".
INSTANTIATE_TEST_SUITE_P(Cases, SafeTitle,
    ::testing::Values(TitleCase { "Trip: plans?", "Trip plans" }, TitleCase { "a/b\\c*d\"e<f>g|h", "abcdefgh" },
        TitleCase { "tab\there\x7f\xc2\x85", "tabhere" }, TitleCase { "  ..Notes..  ", "Notes" },
        TitleCase { " . x", " x" }, TitleCase { "...", "Shared note" }, TitleCase { "/:*?", "Shared note" },
        TitleCase { "   ", "Shared note" }, TitleCase { "", "Shared note" }, TitleCase { "Zażółć", "Zażółć" },
        TitleCase { std::string(150, 'a'), std::string(100, 'a') },
        TitleCase { std::string(99, 'a') + "  b", std::string(99, 'a') },
        TitleCase { std::string(120, '/') + "x", "x" }));

TEST_F(Capture, TitleOfOnlyForbiddenCharactersNamesASharedNote)
{
    EXPECT_EQ(run("new", "", "?/..", "x").value(), "Shared note-0f8fad5b.md");
    EXPECT_TRUE(exists_at("Shared note-0f8fad5b.md"));
}

// Only the last folder of a path is made. With the parent "a" missing, the call fails with
// NotFound instead of creating both levels, while a folder that already exists is simply accepted.
TEST_F(Capture, FolderAcceptsFoldersAndMakesMissingOnes)
{
    EXPECT_TRUE(folder(root / "new"));
    EXPECT_TRUE(fs::is_directory(root / "new"));
    EXPECT_TRUE(folder(root / "new"));
    auto nested = folder(root / "a" / "b");
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().kind, ErrorKind::NotFound);
}

} // namespace
