// The entry tools and the trash and history tools on real notebooks: what
// each answers and which entries move.
#include "ai_fixture.h"

#include "tavrik_storage/recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tools = tavrik_core::ai::tools;
namespace recovery = tavrik_storage::recovery;
using namespace tavrik_core::ai::testing;
using tavrik_notebook::NotebookPath;
namespace fs = std::filesystem;

namespace {

// The answer when the revision passed in is not that of the note's current text.
constexpr const char* CONFLICT = "Conflict: content changed. Read again and retry with the new revision.";

// Adds helpers to the notebook fixture: ok() for calls that must succeed, trashed() for a view of
// the trash that does not go through the tools. Calls that must fail use failure(call(...))
// instead.
class EntryTools : public AiNotebook {
protected:
    Json ok(std::string_view name, const Json& arguments) const
    {
        // A failed call is recorded and answered with a null Json instead of ending the test,
        // since the fatal assertions cannot be used in a function that returns a value.
        auto result = call(name, arguments);
        EXPECT_TRUE(result) << name << ": " << result.error();
        return result ? *result : Json();
    }
    // Where the trashed entries came from, sorted.
    std::vector<std::string> trashed() const
    {
        std::vector<std::string> out;
        for (const auto& entry : notebook().trash_entries().expect("trash"))
            out.push_back(entry.path.text());
        // Sorted so that a test can compare the whole list without relying on the order the trash
        // is read in.
        std::sort(out.begin(), out.end());
        return out;
    }
    static NotebookPath at(const char* text) { return NotebookPath::make(text).expect("path"); }
};

TEST_F(EntryTools, CreateFolderAnswersThePathAsPassed)
{
    // Gives the notebook a folder "a". Only the last part of the path is created, which is why
    // "none/b" fails below.
    put("a/keep.md", "x");
    EXPECT_EQ(tavrik_common::write_compact(ok("create_folder", { { "path", "a//b" } })), R"({"path":"a//b"})");
    EXPECT_TRUE(fs::is_directory(root / "a/b"));
    // "a//b" above and "a/b" here name the same folder, so the second creation finds it already
    // there.
    EXPECT_EQ(failure(call("create_folder", { { "path", "a/b" } })), "File exists");
    EXPECT_EQ(failure(call("create_folder", { { "path", "none/b" } })), "No such file or directory");
    EXPECT_EQ(failure(call("create_folder", { { "path", ".hidden" } })), "Use a non-hidden name without path separators");
}

TEST_F(EntryTools, RenameAndMoveGoThroughTheSessionAndRewriteLinks)
{
    put("a.md", "[b](b.md)\n");
    put("b.md", "B\n");
    put("dest/keep.md", "k\n");
    EXPECT_EQ(tavrik_common::write_compact(ok("rename_entry", { { "path", "b.md" }, { "name", "c.md" } })),
        R"({"success":true,"warning":null})");
    EXPECT_EQ(get("c.md"), "B\n");
    EXPECT_EQ(get("a.md"), "[b](c.md)\n");
    EXPECT_EQ(tavrik_common::write_compact(ok("move_entry", { { "path", "c.md" }, { "folder", "dest" } })),
        R"({"success":true,"warning":null})");
    EXPECT_EQ(get("dest/c.md"), "B\n");
    EXPECT_EQ(get("a.md"), "[b](dest/c.md)\n");
    // Back to the root: the empty folder path.
    ok("move_entry", { { "path", "dest/c.md" }, { "folder", "" } });
    EXPECT_EQ(get("c.md"), "B\n");

    // Taken before the refused calls and compared after them: a refusal must leave the files as
    // they were.
    const auto before = contents();
    EXPECT_EQ(failure(call("rename_entry", { { "path", "c.md" } })), "Missing string: name");
    EXPECT_EQ(failure(call("rename_entry", { { "path", "c.md" }, { "name", "c.txt" } })), "Renaming must preserve the document type");
    EXPECT_EQ(failure(call("move_entry", { { "path", "c.md" } })), "Missing string: folder");
    // The empty path means the root. It is valid as the target folder, as used above, but not as
    // the entry to move.
    EXPECT_EQ(failure(call("move_entry", { { "path", "", }, { "folder", "dest" } })), "Cannot move root");
    EXPECT_EQ(failure(call("move_entry", { { "path", "c.md" }, { "folder", "../x" } })), "Use a relative path without '.' or '..' components");
    EXPECT_EQ(contents(), before);
}

TEST_F(EntryTools, SingleTrashTakesADocumentOrAnEmptyFolder)
{
    put("f/n.md", "n\n");
    put("g/.keep", "");
    // Writing a file and removing it again leaves the empty folder g behind.
    fs::remove(root / "g/.keep");
    const auto before = contents();
    EXPECT_EQ(failure(call("trash_entry", { { "path", "f" } })), "Only empty folders can be moved to trash");
    // Only the JSON value true asks for the whole tree.
    EXPECT_EQ(failure(call("trash_entry", { { "path", "f" }, { "recursive", "true" } })), "Only empty folders can be moved to trash");
    EXPECT_EQ(failure(call("trash_entry", { { "path", "f" }, { "recursive", 1 } })), "Only empty folders can be moved to trash");
    EXPECT_EQ(contents(), before);

    EXPECT_EQ(tavrik_common::write_compact(ok("trash_entry", { { "path", "f/n.md" } })), R"({"success":true,"warning":null})");
    // An explicit false acts like leaving the argument out, and g goes because it is empty.
    ok("trash_entry", { { "path", "g" }, { "recursive", false } });
    EXPECT_FALSE(exists("f/n.md"));
    EXPECT_FALSE(exists("g"));
    EXPECT_EQ(trashed(), (std::vector<std::string> { "f\\n.md", "g" }) );
}

TEST_F(EntryTools, RecursiveTrashGoesDeepestFirst)
{
    put("f/n.md", "n\n");
    put("f/s/m.md", "m\n");
    put("other.md", "o\n");
    // fx begins with the same letter as f but is not inside it, so a match on the bare text of the
    // path would wrongly take it along.
    put("fx/keep.md", "k\n");
    Json result = ok("trash_entry", { { "path", "f" }, { "recursive", true } });
    // A folder can go only once it is empty: f/s/m.md leaves first, which empties f/s, and f
    // follows after f/s and f/n.md. These four steps make four entries in the trash.
    EXPECT_EQ(tavrik_common::write_compact(result), R"({"committed":["f/s/m.md","f/s","f/n.md","f"],"complete":true})");
    EXPECT_FALSE(exists("f"));
    EXPECT_EQ(get("other.md"), "o\n");
    EXPECT_EQ(get("fx/keep.md"), "k\n");
    EXPECT_EQ(trashed().size(), 4u);

    // With recursive set, a path that matches nothing is a complete success with an empty list,
    // not an error.
    EXPECT_EQ(tavrik_common::write_compact(ok("trash_entry", { { "path", "gone/x" }, { "recursive", true } })),
        R"({"committed":[],"complete":true})");
    EXPECT_EQ(failure(call("trash_entry", { { "path", "" }, { "recursive", true } })), "Cannot trash the notebook root");
    // "./" is refused by the path rules before it could be taken for the root, so its message
    // differs from that of the empty path.
    EXPECT_EQ(failure(call("trash_entry", { { "path", "./" }, { "recursive", true } })), "Use a relative path without '.' or '..' components");
    EXPECT_EQ(get("other.md"), "o\n");
}

TEST_F(EntryTools, RecursiveTrashStopsAtAFolderWithAnUnlistedFile)
{
    put("f/n.md", "n\n");
    put("f/s/m.md", "m\n");
    // The walk does not list this file, so it is never trashed and f is not empty when its own
    // turn comes.
    put("f/photo.png", "png");
    Json result = ok("trash_entry", { { "path", "f" }, { "recursive", true } });
    // A stop halfway is still a successful call, which is why ok() accepts it. The error and
    // complete:false sit in the result beside the entries already moved, and those are not put
    // back.
    EXPECT_EQ(tavrik_common::write_compact(result),
        R"({"committed":["f/s/m.md","f/s","f/n.md"],"error":"Only empty folders can be moved to trash","complete":false})");
    EXPECT_EQ(get("f/photo.png"), "png");
    EXPECT_EQ(trashed().size(), 3u);
}

TEST_F(EntryTools, TrashIsListedAndRestored)
{
    put("a/n.md", "n\n");
    ok("trash_entry", { { "path", "a/n.md" } });
    // Null arguments are accepted here because list_trash requires none; restore_trash below
    // reports its missing id instead.
    Json listed = ok("list_trash", Json());
    ASSERT_EQ(listed["entries"].size(), 1u);
    EXPECT_EQ(listed["entries"][0]["path"], "a/n.md");
    // The id is taken from the listing, as a client would do: restore_trash finds an entry by id,
    // not by path.
    const std::string id = listed["entries"][0]["id"].get<std::string>();

    const auto before = contents();
    EXPECT_EQ(failure(call("restore_trash", { { "id", "entry-nope00" } })), "Trash entry not found");
    EXPECT_EQ(failure(call("restore_trash", Json())), "Missing string: id");
    EXPECT_EQ(contents(), before);

    EXPECT_EQ(tavrik_common::write_compact(ok("restore_trash", { { "id", id } })), R"({"path":"a/n.md"})");
    EXPECT_EQ(get("a/n.md"), "n\n");
    // Restoring also removes the entry from the trash, so the same id cannot be restored twice.
    EXPECT_EQ(ok("list_trash", Json()), Json::parse(R"({"entries":[]})"));
}

TEST_F(EntryTools, HistoryIsReadAndAVersionOrTheDraftRestored)
{
    put("n.md", "three\n");
    EXPECT_EQ(tavrik_common::write_compact(ok("read_history", { { "path", "n.md" } })), R"({"versions":[],"draft":null})");

    // archive() stores the text it is given and leaves n.md alone, so the note still reads
    // "three\n" while its history holds "one\n" and "two\n".
    ASSERT_TRUE(recovery::archive(notebook(), at("n.md"), "one\n"));
    ASSERT_TRUE(recovery::archive(notebook(), at("n.md"), "two\n"));
    // The older version made older on disk, so the order is certain.
    auto files = recovery::versions(notebook(), at("n.md")).expect("versions");
    ASSERT_EQ(files.size(), 2u);
    for (const auto& file : files) {
        // Versions are listed newest first by file time. Moving "one\n" back an hour puts "two\n"
        // at index 0.
        if (read(file) == "one\n")
            fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
    }

    Json history = ok("read_history", { { "path", "n.md" } });
    ASSERT_EQ(history["versions"].size(), 2u);
    EXPECT_EQ(history["versions"][0]["markdown"], "two\n");
    EXPECT_EQ(history["versions"][1]["markdown"], "one\n");
    EXPECT_EQ(history["draft"], nullptr);
    const std::string newest = history["versions"][0]["id"].get<std::string>();

    const auto before = contents();
    // The revision is computed from the note's text, so a test can work out the one it needs
    // without reading the note through a tool.
    const std::string current = tools::revision("three\n");
    // Version ids match case exactly. The case below relies on the id holding a lowercase letter,
    // or this copy would be the same id.
    std::string upper = newest;
    // The cast to unsigned char matters: toupper is undefined for a negative char.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        Json arguments;
        const char* expected;
    };
    // Each case spoils one argument and keeps the others valid, so its message can come only from
    // that one. The conflict case passes the revision of "two\n", the text being restored, while
    // the note still holds "three\n": the revision must be that of the text about to be replaced.
    const std::vector<Case> cases = {
        { { { "path", "n.md" }, { "version", upper }, { "revision", current } }, "Version not found" },
        { { { "path", "n.md" }, { "version", "draft" }, { "revision", current } }, "No draft" },
        { { { "path", "n.md" }, { "version", newest }, { "revision", tools::revision("two\n") } }, CONFLICT },
        { { { "path", "n.md" }, { "version", newest } }, "Missing string: revision" },
        { { { "path", "n.md" }, { "revision", current } }, "Missing string: version" },
        { { { "path", "gone.md" }, { "version", newest }, { "revision", current } }, "No such file or directory" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure(call("restore_version", c.arguments)), c.expected) << c.arguments;
        // Compared inside the loop, so that a change is reported at the case that made it.
        EXPECT_EQ(contents(), before);
    }

    Json saved = ok("restore_version", { { "path", "n.md" }, { "version", newest }, { "revision", current } });
    EXPECT_EQ(saved["markdown"], "two\n");
    EXPECT_EQ(get("n.md"), "two\n");
    // The replaced text joins the history.
    history = ok("read_history", { { "path", "n.md" } });
    std::vector<std::string> texts;
    for (const auto& version : history["versions"])
        texts.push_back(version["markdown"].get<std::string>());
    // Searched for anywhere in the list, because the order of the versions is not what this step
    // checks.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "three\n"), texts.end());

    // The checkpoint stores a draft without changing the note, so the revision passed with "draft"
    // is still that of "two\n".
    ASSERT_TRUE(recovery::checkpoint(notebook(), at("n.md"), "drafted\n"));
    EXPECT_EQ(ok("read_history", { { "path", "n.md" } })["draft"], "drafted\n");
    ok("restore_version", { { "path", "n.md" }, { "version", "draft" }, { "revision", tools::revision("two\n") } });
    EXPECT_EQ(get("n.md"), "drafted\n");

    // History outlives its note.
    fs::remove(root / "n.md");
    // "one\n", "two\n" and "three\n" are in the history by now. The lower bound leaves room for a
    // further version from restoring the draft, which replaced "two\n".
    EXPECT_GE(ok("read_history", { { "path", "n.md" } })["versions"].size(), 3u);
}

} // namespace
