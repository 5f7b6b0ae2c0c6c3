/*
 * Runs Notebook against real files in a temporary folder, checking both the values it returns and
 * what is left on disk. The fixture opens a notebook on that folder, then a test lays out files
 * directly, calls the notebook with paths built by P, and looks at the result or, through
 * error_of, at the refusal. Paths may be given with forward slashes, but their text comes back
 * with backslashes. Expected full paths are built from notebook->root(), the canonical form of the
 * folder, which can differ from the fixture's root.
 */
#include "tavrik_notebook/notebook.h"

#include "temp_folder.h"

#include "tavrik_platform/fault_injection.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace tavrik_notebook;
using namespace tavrik_notebook::testing;
using tavrik_common::Error;
using tavrik_common::ErrorKind;
using tavrik_common::make_error;
namespace fs = std::filesystem;

namespace {

Error not_a_directory(std::string message)
{
    return make_error(ErrorKind::NotADirectory, std::move(message));
}

// One value for the refusals of reading, renaming, creating and moving, so that they are all held
// to the same error.
const Error SYMLINKS = invalid("Symlinks cannot be used for notebook operations");

class NotebookTest : public TempFolder {
protected:
    void SetUp() override
    {
        // The base has to run first: the folder named by root is what gets opened on the next
        // line.
        TempFolder::SetUp();
        notebook.emplace(Notebook::open(root).expect("opens"));
    }

    // The scan as "path/" for folders and "path" for documents.
    std::vector<std::string> listing()
    {
        auto snapshot = notebook->scan();
        // EXPECT rather than ASSERT, since gtest's ASSERT macros return void and this method
        // returns a list. A failed scan is recorded here and gives an empty list.
        EXPECT_TRUE(snapshot) << snapshot.error();
        std::vector<std::string> out;
        if (snapshot) {
            for (const auto& entry : snapshot->entries)
                out.push_back(entry.path.text() + (entry.is_folder ? "/" : ""));
        }
        return out;
    }

    // Optional because a Notebook comes only from opening a folder, and SetUp is the first place
    // where that can happen.
    std::optional<Notebook> notebook;
};

} // namespace

TEST_F(NotebookTest, OpensOnlyFoldersAtTheirCanonicalPath)
{
    write(root / "file.md", "x");
    EXPECT_EQ(error_of(Notebook::open(root / "file.md")), not_a_directory("Notebook must be a directory"));
    EXPECT_EQ(error_of(Notebook::open(root / "missing")).kind, ErrorKind::NotFound);

    fs::create_directory(root / "real");
    fs::create_directory_symlink(root / "real", root / "alias");
    // The folder to open may itself be reached through a link, unlike entries inside a notebook.
    // The link is resolved once, so root() names "real" and not "alias".
    auto through_link = Notebook::open(root / "alias");
    ASSERT_TRUE(through_link);
    EXPECT_EQ(through_link->root(), fs::canonical(root / "real"));
    // Opening writes nothing, not even the hidden folder.
    EXPECT_TRUE(names_in(root / "real").empty());
    EXPECT_EQ(notebook->root(), fs::canonical(root));
}

TEST_F(NotebookTest, ScanListsFoldersFirstThenDocumentsEachSubtreeAfterItsFolder)
{
    // The root is not an entry of its own scan, so an empty notebook gives an empty list.
    EXPECT_TRUE(listing().empty());
    fs::create_directories(root / "b");
    fs::create_directories(root / "A" / "Inner");
    write(root / "c.md", "");
    write(root / "B.md", "");
    write(root / "a.canvas", "{}");
    write(root / "A" / "z.md", "");
    write(root / "A" / "Inner" / "deep.MD", "");
    write(root / "b" / "\xC3\xA9.md", "");
    write(root / "b" / "Z.md", "");
    write(root / "b" / "a.md", "");
    // Within a folder, subfolders come first and then documents, both in byte order. In "b", Z
    // (5A) precedes a (61), which precedes the two-byte letter starting with C3. At the root, B.md
    // comes before a.canvas for the same reason, and after all of "b/", because a folder's subtree
    // is finished before any document beside it.
    EXPECT_EQ(listing(), (std::vector<std::string> { "A/", "A\\Inner/", "A\\Inner\\deep.MD", "A\\z.md", "b/", "b\\Z.md",
                             "b\\a.md", "b\\\xC3\xA9.md", "B.md", "a.canvas", "c.md" }));
    auto snapshot = notebook->scan();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->root, notebook->root());
}

TEST_F(NotebookTest, ScanSkipsWhatIsNotAVisibleDocumentOrFolder)
{
    write(root / ".hidden.md", "");
    write(root / "photo.png", "");
    write(root / "notes.txt", "");
    write(root / "Plan.MD", "");
    // The document is visible by its own name but lies below a hidden folder, so the scan must not
    // go down into ".tavrik" at all.
    write(root / ".tavrik" / "tasks" / "t.md", "");
    fs::create_directories(root / ".git");
    fs::create_directories(root / "Real");
    write(root / "Real" / "inside.md", "");
    // Both links lead to targets inside the notebook that are listed themselves. They are still
    // left out, so "Real" and its note appear once.
    fs::create_directory_symlink(root / "Real", root / "LinkedFolder");
    fs::create_symlink(root / "Plan.MD", root / "linked.md");
    // The name ends in .md but a FIFO is not a regular file. Opening one for reading would also
    // block until a writer came, so the scan has to judge by file type and not by name.
    ASSERT_EQ(::mkfifo((root / "pipe.md").c_str(), 0644), 0);
    // On Linux a name may hold a backslash, or be blanks only; such entries
    // cannot be addressed and are skipped, not a failure of the whole scan.
    write(root / "odd\\name.md", "");
    fs::create_directories(root / "   ");
    write(root / "   " / "lost.md", "");
    // Plan.MD stays in the list because the suffix is compared without regard to case.
    EXPECT_EQ(listing(), (std::vector<std::string> { "Real/", "Real\\inside.md", "Plan.MD" }));
}

TEST_F(NotebookTest, ScanListsAnUnreadableSubFolderWithoutItsContents)
{
    write(root / "a" / "x.md", "");
    write(root / "locked" / "secret.md", "");
    write(root / "z" / "deep" / "n.md", "");
    write(root / "top.md", "");
    struct Case {
        const char* what;
        // These are the folders to make unreadable, in the order in which the snapshot is expected
        // to report them.
        std::vector<std::string> folders;
        std::vector<std::string> listing;
    };
    // A locked folder keeps its own line and loses only what is below it. In the second case "a/"
    // and "z\deep/" remain while x.md and n.md are gone, and "locked", readable this time, shows
    // its note.
    const Case cases[] = {
        { "one folder", { "locked" },
            { "a/", "a\\x.md", "locked/", "z/", "z\\deep/", "z\\deep\\n.md", "top.md" } },
        { "a nested one and another", { "a", "z/deep" },
            { "a/", "locked/", "locked\\secret.md", "z/", "z\\deep/", "top.md" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Root may read any folder: the seam stands in for the mode there.
        std::optional<tavrik_platform::ScopedFault> fault;
        if (::geteuid() == 0) {
            // The callback gets the folder about to be listed and returns an errno, or 0 to let
            // the read go ahead. It captures the case by reference, which holds because the fault
            // is reset before this iteration ends.
            fault.emplace(tavrik_platform::FaultPoint::ListDirectory, [&](const fs::path& folder) {
                for (const auto& locked : c.folders)
                    if (folder == notebook->root() / locked)
                        return EACCES;
                return 0;
            });
        } else {
            for (const auto& folder : c.folders)
                fs::permissions(root / folder, fs::perms::none);
        }
        auto snapshot = notebook->scan();
        // The fault and the modes are undone before the first ASSERT, which would leave the test
        // at once and let the folders stay locked. The next case also needs them readable again.
        fault.reset();
        for (const auto& folder : c.folders)
            fs::permissions(root / folder, fs::perms::owner_all);
        ASSERT_TRUE(snapshot) << snapshot.error();
        // Built here instead of by listing(), which would scan again after the folders were
        // unlocked and would not give the unreadable list.
        std::vector<std::string> out;
        for (const auto& entry : snapshot->entries)
            out.push_back(entry.path.text() + (entry.is_folder ? "/" : ""));
        EXPECT_EQ(out, c.listing);
        std::vector<NotebookPath> unreadable;
        for (const auto& folder : c.folders)
            unreadable.push_back(P(folder));
        EXPECT_EQ(snapshot->unreadable, unreadable);
    }

    // The notebook folder itself unreadable: nothing to show.
    tavrik_platform::ScopedFault fault(tavrik_platform::FaultPoint::ListDirectory, EACCES);
    EXPECT_EQ(error_of(notebook->scan()).kind, ErrorKind::PermissionDenied);
}

TEST_F(NotebookTest, ListingFailuresNameTheFolder)
{
    write(root / "a.md", "");
    auto listed = notebook->children(P("a.md"));
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().kind, ErrorKind::NotADirectory);
    // The message carries the full path on disk followed by the system's text for ENOTDIR, so a
    // caller can show which folder failed.
    EXPECT_EQ(listed.error().message, (notebook->root() / "a.md").string() + ": Not a directory");
    EXPECT_EQ(error_of(notebook->children(P("missing"))).kind, ErrorKind::NotFound);
}

TEST_F(NotebookTest, ResolvingRefusesLinksAndAVanishedRoot)
{
    fs::create_directories(root / "Real");
    write(root / "Real" / "n.md", "");
    fs::create_directory_symlink(root / "Real", root / "Link");
    fs::create_symlink(root / "Real" / "n.md", root / "l.md");

    EXPECT_EQ(notebook->resolve_existing(P("Real/n.md")).value(), notebook->root() / "Real" / "n.md");
    // The empty path stands for the notebook folder itself and resolves to its root.
    EXPECT_EQ(notebook->resolve_existing(NotebookPath()).value(), notebook->root());
    // The link is tried in several places: on the way to an entry, as the entry itself, as the
    // parent of a new document, and as the destination of a move. All of these targets lie inside
    // the notebook, so it is the link that is refused and not where it leads.
    EXPECT_EQ(error_of(notebook->resolve_existing(P("Link/n.md"))), SYMLINKS);
    EXPECT_EQ(error_of(notebook->document(P("l.md"))), SYMLINKS);
    EXPECT_EQ(error_of(notebook->rename(P("l.md"), "m.md")), SYMLINKS);
    EXPECT_EQ(error_of(notebook->create_document(P("Link/new.md"))), SYMLINKS);
    EXPECT_EQ(error_of(notebook->move_entry(P("Real/n.md"), P("Link"))), SYMLINKS);
    EXPECT_EQ(error_of(notebook->resolve_existing(P("Real/missing.md"))).kind, ErrorKind::NotFound);

    // The folder is moved aside to a sibling name while the Notebook stays open. Its next scans
    // must notice first that nothing is there, and then that a plain file has taken the place.
    fs::path moved = root.string() + "-moved";
    fs::rename(root, moved);
    EXPECT_EQ(error_of(notebook->scan()).kind, ErrorKind::NotFound);
    write(root, "now a file");
    EXPECT_EQ(error_of(notebook->scan()), invalid("Notebook root is no longer a regular directory"));
    // The file has to go first, because a directory cannot be renamed over a regular file.
    fs::remove(root);
    fs::rename(moved, root);
    // The same Notebook works again: the root is looked up by its path when scanning, so a failed
    // scan leaves no lasting state behind.
    EXPECT_TRUE(notebook->scan());
}

TEST_F(NotebookTest, DocumentAndFolderChecks)
{
    // A folder with a document's suffix. It must be refused as a document and accepted as a
    // folder, so the type on disk decides as well as the name.
    fs::create_directories(root / "Notes.md");
    write(root / "a.md", "");
    write(root / "a.txt", "");
    ASSERT_EQ(::mkfifo((root / "pipe.md").c_str(), 0644), 0);
    const Error not_document = invalid("Select a regular document (.md or .canvas)");
    EXPECT_EQ(notebook->document(P("a.md")).value(), P("a.md"));
    EXPECT_EQ(error_of(notebook->document(P("Notes.md"))), not_document);
    EXPECT_EQ(error_of(notebook->document(P("a.txt"))), not_document);
    EXPECT_EQ(error_of(notebook->document(P("pipe.md"))), not_document);
    // A missing entry is told apart from one of the wrong type, although both are refused.
    EXPECT_EQ(error_of(notebook->document(P("gone.md"))).kind, ErrorKind::NotFound);
    EXPECT_EQ(notebook->folder(P("Notes.md")).value(), P("Notes.md"));
    EXPECT_EQ(notebook->folder(NotebookPath()).value(), NotebookPath());
    EXPECT_EQ(error_of(notebook->folder(P("a.md"))), not_a_directory("Select a folder"));
}

TEST_F(NotebookTest, CreatingNeverOverwrites)
{
    write(root / "Plan.md", "keep me");
    // The refusal must come from the create itself, and the contents are read again to show that
    // the existing file was not emptied on the way.
    EXPECT_EQ(error_of(notebook->create_document(P("Plan.md"))).kind, ErrorKind::AlreadyExists);
    EXPECT_EQ(read(root / "Plan.md"), "keep me");
    EXPECT_EQ(error_of(notebook->create_document(P("Plan.txt"))), invalid("Document names must end with .md"));
    // The suffix check ignores case, and the name is kept as given and not changed to lower case.
    ASSERT_EQ(notebook->create_document(P("Other.MD")).value(), P("Other.MD"));
    EXPECT_EQ(read(root / "Other.MD"), "");

    // Missing parents are not made along the way, so X has to be created before X/Y can be, as
    // happens a few lines below.
    EXPECT_EQ(error_of(notebook->create_folder(P("X/Y"))).kind, ErrorKind::NotFound);
    EXPECT_EQ(error_of(notebook->create_folder(P("Plan.md/Y"))), not_a_directory("Parent must be a folder"));
    EXPECT_EQ(error_of(notebook->create_folder(NotebookPath())), invalid("The notebook root cannot be changed"));
    ASSERT_TRUE(notebook->create_folder(P("X")));
    ASSERT_TRUE(notebook->create_folder(P("X/Y")));
    EXPECT_EQ(error_of(notebook->create_folder(P("X"))).kind, ErrorKind::AlreadyExists);
    EXPECT_TRUE(fs::is_directory(root / "X" / "Y"));

    const std::string board = "{\"version\":1}";
    ASSERT_EQ(notebook->create_canvas(P("X/Board.canvas"), board).value(), P("X/Board.canvas"));
    EXPECT_EQ(read(root / "X" / "Board.canvas"), board);
    // The second create brings other contents, so the read that follows would show it if they had
    // replaced the first board.
    EXPECT_EQ(error_of(notebook->create_canvas(P("X/Board.canvas"), "other")).kind, ErrorKind::AlreadyExists);
    EXPECT_EQ(read(root / "X" / "Board.canvas"), board);
    EXPECT_EQ(error_of(notebook->create_canvas(P("X/Board.md"), board)), invalid("Canvas names must end with .canvas"));
    // No temporary file is left behind by the refused create.
    EXPECT_EQ(names_in(root / "X"), (std::set<std::string> { "Board.canvas", "Y" }));
}

TEST_F(NotebookTest, RenameKeepsTheTypeAndNeverReplaces)
{
    write(root / "a.md", "A");
    write(root / "b.md", "B");
    write(root / "Notes" / ".hidden", "h");
    // The type is taken from the suffix, so a note can become neither a canvas nor a file that is
    // no document.
    EXPECT_EQ(error_of(notebook->rename(P("a.md"), "b.canvas")), invalid("Renaming must preserve the document type"));
    EXPECT_EQ(error_of(notebook->rename(P("a.md"), "a.txt")), invalid("Renaming must preserve the document type"));
    EXPECT_EQ(error_of(notebook->rename(NotebookPath(), "x")), invalid("The notebook root cannot be changed"));
    // A new name is one component. With a separator in it, rename would turn into a move to
    // another folder.
    EXPECT_EQ(error_of(notebook->rename(P("a.md"), "x/y.md")).message, "Use a non-hidden name without path separators");
    EXPECT_EQ(error_of(notebook->rename(P("gone.md"), "x.md")).kind, ErrorKind::NotFound);

    EXPECT_EQ(error_of(notebook->rename(P("a.md"), "b.md")).kind, ErrorKind::AlreadyExists);
    EXPECT_EQ(read(root / "a.md"), "A");
    EXPECT_EQ(read(root / "b.md"), "B");

    // Renaming an entry to its present name succeeds and changes nothing. The check for a taken
    // name must not count the entry as its own obstacle.
    EXPECT_EQ(notebook->rename(P("a.md"), "a.md").value(), P("a.md"));
    EXPECT_EQ(read(root / "a.md"), "A");
    // From .md to .MD the type is the same, as suffixes are compared without case.
    EXPECT_EQ(notebook->rename(P("a.md"), "Renamed.MD").value(), P("Renamed.MD"));
    EXPECT_EQ(read(root / "Renamed.MD"), "A");
    EXPECT_FALSE(fs::exists(root / "a.md"));

    // A folder moves with everything in it, hidden files included.
    EXPECT_EQ(notebook->rename(P("Notes"), "Archive").value(), P("Archive"));
    EXPECT_EQ(read(root / "Archive" / ".hidden"), "h");

    write(root / "photo.png", "");
    EXPECT_EQ(error_of(notebook->rename(P("photo.png"), "p.png")), invalid("Only documents and folders can be changed"));
}

TEST_F(NotebookTest, MoveEntryIntoFolders)
{
    write(root / "Notes" / "Sub" / "x.md", "");
    write(root / "plan.md", "outer");
    write(root / "Notes" / "plan.md", "inner");
    EXPECT_EQ(error_of(notebook->move_entry(P("Notes"), P("Notes/Sub"))), invalid("A folder cannot be moved inside itself"));
    // relocate takes the complete new path, while move_entry takes the destination folder and
    // keeps the entry's name. Both have to refuse a destination below the folder being moved.
    EXPECT_EQ(error_of(notebook->relocate(P("Notes"), P("Notes/Sub/Notes"))), invalid("A folder cannot be moved inside itself"));
    // The target here is Notes/plan.md, which exists. Different contents in the two files show
    // that neither was replaced.
    EXPECT_EQ(error_of(notebook->move_entry(P("plan.md"), P("Notes"))).kind, ErrorKind::AlreadyExists);
    EXPECT_EQ(read(root / "plan.md"), "outer");
    EXPECT_EQ(read(root / "Notes" / "plan.md"), "inner");
    EXPECT_EQ(error_of(notebook->move_entry(P("plan.md"), P("Notes/plan.md"))), not_a_directory("Select a folder"));
    EXPECT_EQ(error_of(notebook->move_entry(NotebookPath(), P("Notes"))), invalid("The notebook root cannot be moved"));

    // The inner note moves to Notes/Sub/plan.md. Next, Notes/Sub moves to the root as "Sub",
    // taking x.md along; the empty path is a valid destination.
    EXPECT_EQ(notebook->move_entry(P("Notes/plan.md"), P("Notes/Sub")).value(), P("Notes/Sub/plan.md"));
    EXPECT_EQ(read(root / "Notes" / "Sub" / "plan.md"), "inner");
    EXPECT_EQ(notebook->move_entry(P("Notes/Sub"), NotebookPath()).value(), P("Sub"));
    EXPECT_TRUE(fs::exists(root / "Sub" / "x.md"));
    // A sibling whose name merely starts with the folder's is not inside it.
    EXPECT_EQ(notebook->relocate(P("Sub"), P("Notes/Sub2")).value(), P("Notes/Sub2"));
    // Moving does not create the folders of the new path either.
    EXPECT_EQ(error_of(notebook->relocate(P("plan.md"), P("Missing/plan.md"))).kind, ErrorKind::NotFound);
}

TEST_F(NotebookTest, SingleDocumentNotebook)
{
    write(root / "Folder" / "plan.md", "p");
    write(root / "Folder" / ".plan.md", "");
    fs::create_directories(root / "Folder" / ".bexand");
    // The result is a pair: a notebook opened on the document's parent folder, and the document's
    // path inside that notebook.
    auto opened = Notebook::containing_document(root / "Folder" / "plan.md");
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->first.root(), fs::canonical(root / "Folder"));
    EXPECT_EQ(opened->second, P("plan.md"));
    // No migration runs for a single file.
    EXPECT_TRUE(fs::exists(root / "Folder" / ".bexand"));

    EXPECT_EQ(error_of(Notebook::containing_document(root / "Folder")),
        invalid("Select a regular document (.md or .canvas)"));
    // The file exists and is a regular one, but its hidden name would not make a valid notebook
    // path.
    EXPECT_EQ(error_of(Notebook::containing_document(root / "Folder" / ".plan.md")).message,
        "Use a non-hidden name without path separators");
    // Neither "/" nor a path ending in ".." names a document, so they are refused by their form
    // even though both exist on disk.
    EXPECT_EQ(error_of(Notebook::containing_document("/")), invalid("Select a Tavrik document"));
    EXPECT_EQ(error_of(Notebook::containing_document(root / "Folder" / "..")), invalid("Select a Tavrik document"));
    EXPECT_EQ(error_of(Notebook::containing_document(root / "Folder" / "plan.md" / "x.md")).kind, ErrorKind::NotADirectory);

    // The current folder belongs to the whole process, so it is put back before the ASSERT below
    // can leave the test. A bare "plan.md" has an empty parent path, which must be taken as the
    // current folder.
    fs::path previous = fs::current_path();
    fs::current_path(root / "Folder");
    auto here = Notebook::containing_document("plan.md");
    fs::current_path(previous);
    ASSERT_TRUE(here) << here.error();
    EXPECT_EQ(here->first.root(), fs::canonical(root / "Folder"));
}

TEST_F(NotebookTest, CreateNamedMakesExactlyOneNewFolder)
{
    auto created = Notebook::create_named(root, "Journal");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->root(), fs::canonical(root / "Journal"));
    // A folder of that name is an error here, even if it could be opened as a notebook.
    EXPECT_EQ(error_of(Notebook::create_named(root, "Journal")).kind, ErrorKind::AlreadyExists);
    EXPECT_EQ(error_of(Notebook::create_named(root, ".hidden")).message, "Use a non-hidden name without path separators");
    // Only the last folder is made; the parent has to exist already.
    EXPECT_EQ(error_of(Notebook::create_named(root / "missing", "x")).kind, ErrorKind::NotFound);
}
