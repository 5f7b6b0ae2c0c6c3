// The dispatch and the note tools on real notebooks: what each answers, what
// it writes, and that a refused call leaves every file as it was.
#include "ai_fixture.h"

#include "tavrik_markdown/task_list.h"
#include "tavrik_markdown/unassigned.h"
#include "tavrik_platform/fault_injection.h"
#include "tavrik_storage/recovery.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace tools = tavrik_core::ai::tools;
using namespace tavrik_core::ai::testing;
namespace fs = std::filesystem;

namespace {

// The marker is the first line of a note and decides its kind; with the newline added, these can
// be put directly before a body.
const std::string NOTE_UNASSIGNED = std::string(tavrik_markdown::unassigned::MARKER_LINE) + "\n";
const std::string NOTE_TASK_LIST = std::string(tavrik_markdown::task_list::MARKER_LINE) + "\n";
// Shared by the tests below, as every tool that takes a revision must refuse a stale one in the
// same words.
constexpr const char* NOTE_CONFLICT = "Conflict: content changed. Read again and retry with the new revision.";

// Successful calls go through ok(), refused ones through failure(call(...)), which turns an
// unexpected success into text that shows up in the comparison.
class NoteTools : public AiNotebook {
protected:
    // The call's result, which must succeed.
    Json ok(std::string_view name, const Json& arguments) const
    {
        // EXPECT is used because ASSERT cannot return from a function that gives a value. On
        // failure the null result lets the test run on and report its other checks.
        auto result = call(name, arguments);
        EXPECT_TRUE(result) << name << ": " << result.error();
        return result ? *result : Json();
    }
    // Hashes nothing in advance: it takes the text on disk at this moment, so call it after the
    // last put().
    std::string revision_of(const std::string& relative) const { return tools::revision(get(relative)); }
};

TEST_F(NoteTools, DispatchIsExactAndPassesOtherNamesOn)
{
    put("a.md", "# A\n");
    // Missing and null arguments both reach the tool, which then complains about its first
    // argument; the dispatch does not reject them itself.
    EXPECT_EQ(failure(tools::call(Json { { "name", "read_note" } }, notebook())), "Missing string: path");
    EXPECT_EQ(failure(tools::call(Json { { "name", "read_note" }, { "arguments", nullptr } }, notebook())),
        "Missing string: path");
    // Tool names are matched with their case. The path is valid here, so the name alone causes the
    // refusal.
    EXPECT_EQ(failure(call("Read_Note", { { "path", "a.md" } })), "Unknown tool");
    EXPECT_EQ(failure(tools::call(Json { { "name", 7 }, { "arguments", { { "path", "a.md" } } } }, notebook())),
        "Unknown tool");
    EXPECT_EQ(failure(tools::call(Json(), notebook())), "Unknown tool");
    EXPECT_EQ(ok("list_notes", Json())["notes"], Json::array({ "a.md" }));
    // The query "# a" finds "# A", so the search ignores case; it must have matched the text, as
    // the path holds no "#".
    EXPECT_EQ(ok("search_notes", { { "query", "# a" } })["notes"], Json::array({ "a.md" }));
    EXPECT_EQ(ok("read_note", { { "path", "a.md" } })["markdown"], "# A\n");
}

TEST_F(NoteTools, ReadNoteEchoesThePathAndDocumentInfoGivesTheNotebookPath)
{
    // The offsets expected below count from the start of the file, marker included: the marker
    // line with its newline takes 34 bytes, so "Plan" is at 34, and the 28 bytes up to the second
    // heading put "Week one" at 62.
    const std::string note = NOTE_TASK_LIST + "# Plan\n\nSee [it](../c.md).\n\n## Week *one*\n";
    put("a/b.md", note);
    put("c.md", "[b](a/b.md)\n");
    // Links twice, once as Markdown and once as a wiki link, yet must appear once among the
    // backlinks.
    put("a/d.md", "[b](b.md) and [[b]]\n");
    put("e.md", "no link\n");

    // The doubled slash still opens the note, and the answer repeats the path as the caller wrote
    // it.
    Json read = ok("read_note", { { "path", "a//b.md" } });
    EXPECT_EQ(tavrik_common::write_compact(read),
        R"({"path":"a//b.md","document_kind":"task_list","revision":")" + tools::revision(note) + R"(","markdown":)"
            + tavrik_common::json_string(note) + "}");

    // The same spelling comes back here as "a/b.md", the form that the backlinks use too. The
    // heading's emphasis marks are dropped from its text.
    Json info = ok("get_document_info", { { "path", "a//b.md" } });
    EXPECT_EQ(tavrik_common::write_compact(info),
        R"({"path":"a/b.md","document_kind":"task_list","revision":")" + tools::revision(note) + R"(",)"
            R"("headings":[{"level":1,"offset":34,"text":"Plan"},{"level":2,"offset":62,"text":"Week one"}],)"
            R"("backlinks":["a/d.md","c.md"]})");

    EXPECT_EQ(failure(call("get_document_info", { { "path", "../b.md" } })),
        "Use a relative path without '.' or '..' components");
    EXPECT_EQ(failure(call("get_document_info", { { "path", "a/gone.md" } })), "No such file or directory");
    // No such file was put, so the message shows that the ending is checked before the file is
    // looked for.
    EXPECT_EQ(failure(call("read_note", { { "path", "a.txt" } })), "Select a Markdown note");
}

TEST_F(NoteTools, ListTreeGivesEveryEntryAndTheKindOfEachNote)
{
    // The tree lists a folder before its contents, gives a document_kind to notes but not to
    // canvases, and leaves out the hidden folder with its image.
    put("folder/note.md", NOTE_UNASSIGNED);
    put("folder/board.canvas", "{}");
    put("plain.md", "# x\n");
    put(".tavrik/images/p.png", "png");
    Json tree = ok("list_tree", Json());
    EXPECT_EQ(tavrik_common::write_compact(tree),
        R"({"entries":[{"path":"folder","kind":"folder"},{"path":"folder/board.canvas","kind":"canvas"},)"
        R"({"path":"folder/note.md","kind":"note","document_kind":"unassigned"},)"
        R"({"path":"plain.md","kind":"note","document_kind":"note"}]})");

    std::ofstream(root / "folder/big.md").close();
    // One byte over the limit is the smallest size that must be refused. Resizing sets the length
    // without writing the data.
    fs::resize_file(root / "folder/big.md", tavrik_core::ai::MAX_NOTE_BYTES + 1);
    // Telling a note's kind takes reading it, so a single oversized note, even in a subfolder,
    // fails the whole listing and is not skipped.
    EXPECT_EQ(failure(call("list_tree", Json())), "Note exceeds 72 MB");
}

TEST_F(NoteTools, CreateNoteGivesTheRequestedKind)
{
    // An expected text that starts with "!" stands for a refusal with the rest as its message;
    // otherwise it is the file's content. The tables further down use the same convention.
    struct Case {
        const char* name;
        Json arguments;
        std::string expected;
    };
    // Without a kind the text is stored as given, its own marker included. A kind adds its marker
    // unless the text already has it, "note" adds none, and a marker of a different kind is a
    // conflict. A null kind is invalid and not the same as an absent one. The NUL case passes its
    // length because a plain literal would end at the NUL.
    const std::vector<Case> cases = {
        { "no kind", { { "markdown", "x" } }, "x" },
        { "task list", { { "markdown", "x" }, { "document_kind", "task_list" } }, NOTE_TASK_LIST + "x" },
        { "unassigned", { { "markdown", "x" }, { "document_kind", "unassigned" } }, NOTE_UNASSIGNED + "x" },
        { "note", { { "markdown", "x" }, { "document_kind", "note" } }, "x" },
        { "same marker", { { "markdown", NOTE_TASK_LIST + "x" }, { "document_kind", "task_list" } }, NOTE_TASK_LIST + "x" },
        { "marker kept", { { "markdown", NOTE_UNASSIGNED + "x" } }, NOTE_UNASSIGNED + "x" },
        { "empty", { { "markdown", "" } }, "" },
        { "null", { { "markdown", "x" }, { "document_kind", nullptr } }, "!Invalid document_kind" },
        { "number", { { "markdown", "x" }, { "document_kind", 1 } }, "!Invalid document_kind" },
        { "other word", { { "markdown", "x" }, { "document_kind", "Note" } }, "!Invalid document_kind" },
        { "unassigned text as task list", { { "markdown", NOTE_UNASSIGNED + "x" }, { "document_kind", "task_list" } },
            "!Markdown marker conflicts with document_kind" },
        { "task list text as note", { { "markdown", NOTE_TASK_LIST + "x" }, { "document_kind", "note" } },
            "!Markdown marker conflicts with document_kind" },
        { "NUL", { { "markdown", std::string("a\0b", 3) } }, "!Markdown cannot contain NUL" },
        { "no markdown", Json::object(), "!Missing string: markdown" },
    };
    int n = 0;
    for (const auto& [name, given, expected] : cases) {
        SCOPED_TRACE(name);
        Json arguments = given;
        // A new path for each case, since create_note never replaces a file and a reused name
        // would fail with "File exists".
        const std::string path = "n" + std::to_string(n++) + ".md";
        arguments["path"] = path;
        auto created = call("create_note", arguments);
        if (expected.starts_with("!")) {
            EXPECT_EQ(failure(created), expected.substr(1));
            // A refusal must not leave an empty file that takes the name.
            EXPECT_FALSE(exists(path));
            continue;
        }
        ASSERT_TRUE(created) << created.error();
        EXPECT_EQ(get(path), expected);
        EXPECT_EQ((*created)["path"], path);
        // The answer describes what was written, marker included, and not the text that was passed
        // in, so its revision can be used for the next write.
        EXPECT_EQ((*created)["markdown"], expected);
        EXPECT_EQ((*created)["revision"], tools::revision(expected));
        EXPECT_EQ((*created)["document_kind"], tools::document_kind(expected));
    }
}

TEST_F(NoteTools, CreateNoteNeverReplacesAndNeedsItsFolder)
{
    put("a.md", "mine\n");
    // Only serves to bring the folder "sub" into being for the last call.
    put("sub/.keep.md", "");
    auto before = contents();
    EXPECT_EQ(failure(call("create_note", { { "path", "a.md" }, { "markdown", "theirs" } })), "File exists");
    EXPECT_EQ(failure(call("create_note", { { "path", "missing/b.md" }, { "markdown", "x" } })),
        "No such file or directory");
    EXPECT_EQ(failure(call("create_note", { { "path", "b.txt" }, { "markdown", "x" } })),
        "Document names must end with .md");
    // Compared once after all three refusals: "mine" is untouched, no note was added, and nothing
    // was put under "missing".
    EXPECT_EQ(contents(), before);
    EXPECT_TRUE(ok("create_note", { { "path", "sub/b.md" }, { "markdown", "x" } })["path"] == "sub/b.md");
}

TEST_F(NoteTools, CreateNoteLeavesNoEmptyNoteWhenItsSaveFails)
{
    {
        // Makes the rename step of the save fail as on a full disk. The fault ends with this
        // block, so the second half of the test runs without it.
        tavrik_platform::ScopedFault full_disk(tavrik_platform::FaultPoint::Rename, ENOSPC);
        auto created = call("create_note", { { "path", "a.md" }, { "markdown", "x" } });
        EXPECT_FALSE(created);
    }
    // The failed call gives the name back, so the same call can be repeated later.
    EXPECT_FALSE(exists("a.md"));

    // A save that wrote the note but could not commit its tasks keeps it.
    put(".tavrik/tasks", "not a folder");
    // The comment makes this line a tracked task, so saving the note also has to commit to the
    // tasks folder, where a plain file now stands in the way.
    const std::string task = "- [ ] Call <!-- tavrik:task {\"v\":3,\"id\":\"tsk_1\"} -->\n";
    auto written = call("create_note", { { "path", "b.md" }, { "markdown", task } });
    // Searched for and not compared whole, as only this part of the message matters here.
    EXPECT_NE(failure(written).find("was saved, but its tasks were not committed"), std::string::npos)
        << failure(written);
    // Here an error does not mean that nothing was written: the note stays, since removing it
    // would lose text that was already saved.
    EXPECT_EQ(get("b.md"), task);
}

TEST_F(NoteTools, WriteNoteNeedsTheFreshRevisionAndKeepsTheOldText)
{
    put("a.md", "one\n");
    // Must be taken between the two writes: it belongs to "one", which the next line replaces as
    // another program might.
    const std::string stale = revision_of("a.md");
    put("a.md", "two\n");
    EXPECT_EQ(failure(call("write_note", { { "path", "a.md" }, { "markdown", "three\n" }, { "revision", stale } })),
        NOTE_CONFLICT);
    EXPECT_EQ(get("a.md"), "two\n");

    Json written = ok("write_note", { { "path", "a.md" }, { "markdown", "three\n" }, { "revision", revision_of("a.md") } });
    // The returned revision is that of the new text, so a caller can chain a further write without
    // reading again.
    EXPECT_EQ(tavrik_common::write_compact(written),
        R"({"path":"a.md","document_kind":"note","markdown":"three\n","revision":")" + tools::revision("three\n")
            + R"(","durability_warning":false})");
    EXPECT_EQ(get("a.md"), "three\n");

    auto versions = tavrik_storage::recovery::versions(notebook(), tavrik_notebook::NotebookPath::make("a.md").expect("path"));
    ASSERT_TRUE(versions) << versions.error();
    // Just one version: neither the direct writes of put() nor the refused call stored any, only
    // the write that succeeded kept the text it replaced.
    ASSERT_EQ(versions->size(), 1u);
    EXPECT_EQ(read(versions->front()), "two\n");
}

TEST_F(NoteTools, PatchNoteReplacesOneUniqueFragment)
{
    struct Case {
        std::string note;
        Json arguments;
        std::string expected;
    };
    // Matches are counted without overlap. In "aaa" the search for "aa" goes on at index 2 after
    // the match at 0 and finds no second one, which gives "ba"; "aaaa" matches at 0 and 2 and is
    // refused. An empty new_text deletes the fragment, an empty old_text is refused, and case
    // counts.
    for (const auto& [note, given, expected] : std::vector<Case> {
             { "aaa", { { "old_text", "aa" }, { "new_text", "b" } }, "ba" },
             { "x aa y", { { "old_text", "aa" }, { "new_text", "" } }, "x  y" },
             { "aaaa", { { "old_text", "aa" }, { "new_text", "b" } }, "!old_text must match exactly once" },
             { "aaa", { { "old_text", "" }, { "new_text", "b" } }, "!old_text must match exactly once" },
             { "aaa", { { "old_text", "c" }, { "new_text", "b" } }, "!old_text must match exactly once" },
             { "aaa", { { "old_text", "A" }, { "new_text", "b" } }, "!old_text must match exactly once" },
             { "aaa", { { "old_text", "aa" } }, "!Missing string: new_text" },
             { "aaa", { { "new_text", "b" } }, "!Missing string: old_text" },
         }) {
        SCOPED_TRACE(note + " " + given.dump());
        put("a.md", note);
        Json arguments = given;
        arguments["path"] = "a.md";
        // Always the right revision, so a refusal can only come from the fragment arguments.
        arguments["revision"] = tools::revision(note);
        auto patched = call("patch_note", arguments);
        if (expected.starts_with("!")) {
            EXPECT_EQ(failure(patched), expected.substr(1));
            // A refused patch must leave the note byte for byte as it was.
            EXPECT_EQ(get("a.md"), note);
        } else {
            ASSERT_TRUE(patched) << patched.error();
            EXPECT_EQ((*patched)["markdown"], expected);
            EXPECT_EQ(get("a.md"), expected);
        }
    }
}

TEST_F(NoteTools, ChooseDocumentKindOnlyForAnUnassignedNote)
{
    struct Case {
        std::string note;
        Json kind;
        std::string expected;
    };
    // Choosing "note" drops the marker line and "task_list" swaps it for its own, with the lines
    // after it kept. The choice can be made once: a plain note already counts as decided, even for
    // the kind it has. Going to "unassigned" is refused, and a kind that is no string is reported
    // as missing.
    for (const auto& [note, kind, expected] : std::vector<Case> {
             { NOTE_UNASSIGNED + "<!-- tavrik:icon {\"v\":1,\"emoji\":\"x\"} -->\nbody\n", "note",
                 "<!-- tavrik:icon {\"v\":1,\"emoji\":\"x\"} -->\nbody\n" },
             { NOTE_UNASSIGNED + "body\n", "task_list", NOTE_TASK_LIST + "body\n" },
             { "plain\n", "note", "!Document already has a purpose" },
             { NOTE_TASK_LIST + "x\n", "task_list", "!Document already has a purpose" },
             { NOTE_UNASSIGNED + "body\n", "unassigned", "!Choose note or task_list" },
             { NOTE_UNASSIGNED + "body\n", "Note", "!Choose note or task_list" },
             { NOTE_UNASSIGNED + "body\n", 1, "!Missing string: document_kind" },
         }) {
        SCOPED_TRACE(kind.dump());
        put("a.md", note);
        auto chosen = call("choose_document_kind", { { "path", "a.md" }, { "document_kind", kind }, { "revision", tools::revision(note) } });
        if (expected.starts_with("!")) {
            EXPECT_EQ(failure(chosen), expected.substr(1));
            EXPECT_EQ(get("a.md"), note);
        } else {
            ASSERT_TRUE(chosen) << chosen.error();
            EXPECT_EQ(get("a.md"), expected);
            // The answer gives the kind now in force, which is read back from the text without its
            // old marker.
            EXPECT_EQ((*chosen)["document_kind"], kind);
        }
    }
}

TEST_F(NoteTools, SetNoteMetadataReplacesTheHeaderLines)
{
    // A cover has to name an existing imported image; "gone.png" below has none and is refused.
    put(".tavrik/images/p.png", "png");
    const std::string icon = "<!-- tavrik:icon {\"v\":1,\"emoji\":\"🌱\"} -->\n";
    const std::string cover = "<!-- tavrik:cover {\"v\":1,\"image\":\"old.png\"} -->\n";
    // Has the same form as a header line but follows a heading in its case, so it belongs to the
    // body and must survive.
    const std::string body_icon = "<!-- tavrik:icon {\"v\":1,\"emoji\":\"later\"} -->\n";
    struct Case {
        const char* name;
        std::string note;
        Json arguments;
        std::string expected;
    };
    for (const auto& [name, note, given, expected] : std::vector<Case> {
             { "icon removed from the header only", icon + "\n# Title\n" + body_icon, { { "icon", nullptr } },
                 "\n# Title\n" + body_icon },
             { "icon replaced", NOTE_UNASSIGNED + icon + "body\n", { { "icon", "🔥" } },
                 "<!-- tavrik:icon {\"v\":1,\"emoji\":\"🔥\"} -->\n" + NOTE_UNASSIGNED + "body\n" },
             { "dashes escaped", "body\n", { { "icon", "a--b" } },
                 "<!-- tavrik:icon {\"v\":1,\"emoji\":\"a\\u002d\\u002db\"} -->\nbody\n" },
             { "both: cover first", icon + cover + "body", { { "cover", "p.png" }, { "icon", "x" } },
                 "<!-- tavrik:cover {\"v\":1,\"image\":\"p.png\"} -->\n<!-- tavrik:icon {\"v\":1,\"emoji\":\"x\"} -->\nbody" },
             { "cover removed", cover + icon + "body\n", { { "cover", nullptr } }, icon + "body\n" },
             { "nothing asked", icon + "body\n", Json::object(), icon + "body\n" },
             { "cover outside the images", "body\n", { { "cover", "x/y.png" } }, "!Use an imported asset path" },
             { "cover missing", "body\n", { { "cover", "gone.png" } }, "!No such file or directory" },
             { "icon of another type", "body\n", { { "icon", 5 } }, "!Metadata must be string or null" },
             { "cover of another type", "body\n", { { "icon", "x" }, { "cover", false } }, "!Metadata must be string or null" },
         }) {
        SCOPED_TRACE(name);
        put("a.md", note);
        Json arguments = given;
        arguments["path"] = "a.md";
        arguments["revision"] = tools::revision(note);
        auto set = call("set_note_metadata", arguments);
        if (expected.starts_with("!")) {
            EXPECT_EQ(failure(set), expected.substr(1));
            // Matters most for the last case: its icon is valid, but the bad cover must stop the
            // call before either is written.
            EXPECT_EQ(get("a.md"), note);
        } else {
            ASSERT_TRUE(set) << set.error();
            EXPECT_EQ(get("a.md"), expected);
        }
    }
}

// Every writer refuses bad arguments before it writes: no file of the
// notebook, the hidden folder's included, changes.
TEST_F(NoteTools, RefusedWritesChangeNothing)
{
    // Holds the unassigned marker, an icon and "aa" exactly once, so each tool could succeed on it
    // and only the bad argument of a case stands in the way.
    const std::string note = NOTE_UNASSIGNED + "<!-- tavrik:icon {\"v\":1,\"emoji\":\"x\"} -->\nbody aa\n";
    put("a.md", note);
    put("sub/b.md", "b\n");
    put("board.canvas", "{}");
    put(".tavrik/images/p.png", "png");
    // A file in the hidden folder, so that the comparison also notices a draft that was removed or
    // rewritten.
    put(".tavrik/drafts/keep", "draft");
    const std::string fresh = tools::revision(note);
    // The revision of a text that this note never held.
    const std::string stale = tools::revision("older");

    struct Case {
        const char* tool;
        Json arguments;
        const char* expected;
    };
    // Each case breaks one thing. Paths are refused by their form: "a/../a.md" fails though it
    // leads back to an existing note, and an empty path counts as no Markdown note. A value of the
    // wrong type is reported like a missing one, except for metadata, where null has a meaning and
    // the message names the allowed types.
    const std::vector<Case> cases = {
        { "create_note", { { "markdown", "x" } }, "Missing string: path" },
        { "create_note", { { "path", 5 }, { "markdown", "x" } }, "Missing string: path" },
        { "create_note", { { "path", "new.md" }, { "markdown", 5 } }, "Missing string: markdown" },
        { "create_note", { { "path", "../new.md" }, { "markdown", "x" } }, "Use a relative path without '.' or '..' components" },
        { "create_note", { { "path", ".tavrik/new.md" }, { "markdown", "x" } }, "Use a non-hidden name without path separators" },
        { "create_note", { { "path", "new.md" }, { "markdown", "x" }, { "document_kind", "list" } }, "Invalid document_kind" },
        { "write_note", { { "markdown", "x" }, { "revision", fresh } }, "Missing string: path" },
        { "write_note", { { "path", "a.md" }, { "revision", fresh } }, "Missing string: markdown" },
        { "write_note", { { "path", "a.md" }, { "markdown", "x" } }, "Missing string: revision" },
        { "write_note", { { "path", "a.md" }, { "markdown", "x" }, { "revision", 5 } }, "Missing string: revision" },
        { "write_note", { { "path", "../a.md" }, { "markdown", "x" }, { "revision", fresh } }, "Use a relative path without '.' or '..' components" },
        { "write_note", { { "path", "a.md" }, { "markdown", "x" }, { "revision", stale } }, NOTE_CONFLICT },
        { "write_note", { { "path", "gone.md" }, { "markdown", "x" }, { "revision", fresh } }, "No such file or directory" },
        { "write_note", { { "path", "board.canvas" }, { "markdown", "x" }, { "revision", fresh } }, "Select a Markdown note" },
        { "patch_note", { { "path", "a.md" }, { "old_text", "aa" }, { "new_text", "b" } }, "Missing string: revision" },
        { "patch_note", { { "path", "a.md" }, { "old_text", 1 }, { "new_text", "b" }, { "revision", fresh } }, "Missing string: old_text" },
        { "patch_note", { { "path", "a.md" }, { "old_text", "aa" }, { "new_text", "b" }, { "revision", stale } }, NOTE_CONFLICT },
        { "patch_note", { { "path", "/a.md" }, { "old_text", "aa" }, { "new_text", "b" }, { "revision", fresh } }, "Use a relative path without '.' or '..' components" },
        { "choose_document_kind", { { "path", "a.md" }, { "document_kind", "note" } }, "Missing string: revision" },
        { "choose_document_kind", { { "path", "a.md" }, { "document_kind", nullptr }, { "revision", fresh } }, "Missing string: document_kind" },
        { "choose_document_kind", { { "path", "a.md" }, { "document_kind", "note" }, { "revision", stale } }, NOTE_CONFLICT },
        { "choose_document_kind", { { "path", "a/../a.md" }, { "document_kind", "note" }, { "revision", fresh } }, "Use a relative path without '.' or '..' components" },
        { "set_note_metadata", { { "path", "a.md" }, { "icon", "y" } }, "Missing string: revision" },
        { "set_note_metadata", { { "path", "a.md" }, { "icon", Json::array() }, { "revision", fresh } }, "Metadata must be string or null" },
        { "set_note_metadata", { { "path", "a.md" }, { "icon", "y" }, { "revision", stale } }, NOTE_CONFLICT },
        { "set_note_metadata", { { "path", "a.md" }, { "cover", "../p.png" }, { "revision", fresh } }, "Use an imported asset path" },
        { "set_note_metadata", { { "path", "" }, { "icon", "y" }, { "revision", fresh } }, "Select a Markdown note" },
    };
    // Taken once before the loop and never renewed, so a change made by one case also shows in
    // those after it.
    const auto before = contents();
    for (const auto& [tool, arguments, expected] : cases) {
        SCOPED_TRACE(std::string(tool) + " " + arguments.dump());
        EXPECT_EQ(failure(call(tool, arguments)), expected);
        EXPECT_EQ(contents(), before);
    }
    // Arguments that are no object count as none at all.
    for (const char* tool : { "create_note", "write_note", "patch_note", "choose_document_kind", "set_note_metadata" }) {
        // The message names "path" for all five tools: it is the first argument each of them asks
        // for, and the array's "a.md" is not taken for it.
        EXPECT_EQ(failure(call(tool, Json::array({ "a.md" }))), "Missing string: path") << tool;
        EXPECT_EQ(contents(), before);
    }
}

} // namespace
