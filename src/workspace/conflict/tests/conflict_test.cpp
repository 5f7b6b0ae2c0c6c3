// The comparison of two texts by tables, and the resolutions on real
// notebooks whose file is rewritten behind the session, so that the save
// really conflicts.
#include "tavrik_desktop/workspace/conflict/conflict.h"

#include "fixture.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_storage/recovery.h"

#include <QtTest/QTest>

#include <algorithm>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::conflict;
using namespace tavrik_desktop::workspace::testing;

namespace {

using Lines = std::vector<ComparisonLine>;
using Toggles = QList<QPair<int, bool>>;

// The contents of the revisions kept for `path` in the open notebook, in the order the session
// lists them.
std::vector<std::string> history_of(const Workspace& w, const char* path)
{
    std::vector<std::string> texts;
    for (const auto& revision : w.session->note_history(rel(path)).expect("a readable history"))
        texts.push_back(revision.content);
    return texts;
}

bool contains(const std::vector<std::string>& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

} // namespace

// QTest passes table columns through QVariant, so the two list types must be known to the
// meta-type system before addColumn() and QFETCH can use them.
Q_DECLARE_METATYPE(Lines)
Q_DECLARE_METATYPE(Toggles)

namespace tavrik_desktop::workspace::conflict {
// Must stand in the namespace of ComparisonLine, where QTest finds it by argument-dependent
// lookup. A selected "b" of the user's prints as [b|Moja wersja|x]; the caller frees the returned
// array.
char* toString(const ComparisonLine& line)
{
    return QTest::toString(QString::fromStdString("[" + line.text + "|" + std::string(line.label) + "|"
        + (line.selected ? "x" : " ") + "]"));
}
} // namespace tavrik_desktop::workspace::conflict

class ConflictTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    // Shared with the workspaces under test, so a test can read what they recorded, such as the
    // queued syncs.
    std::shared_ptr<Fakes> fakes;
    std::filesystem::path root;

    // A main window on "Notes" with `path` open, its editor holding `mine`
    // while the file was rewritten to `disk`, and the save that met it.
    std::unique_ptr<Workspace> in_conflict(const char* path, const std::string& mine, const std::string& disk)
    {
        // The order matters: the document is opened while the file still holds its first text, and
        // only then is the file rewritten, so the session's idea of the disk is out of date when
        // it saves.
        fakes->sync_config = SyncConfig { { { root, "", "", "editor" } } };
        auto w = main_window(fakes, root);
        navigation::navigate(*w, document(path));
        // With merging left on, the save could combine the two texts instead of stopping at the
        // conflict.
        w->session->set_merge_on_save(false);
        w->session->update_editor_text(mine);
        Scratch::write(root / path, disk);
        // A failed QVERIFY returns without a value, which this function cannot do, so each check
        // sits in a lambda of its own. A failure is recorded and the helper goes on.
        [&] { QVERIFY(!save(*w)); }();
        [&] { QVERIFY(w->save_conflict); }();
        // From here on the list holds only what the resolution itself queues.
        fakes->queued_syncs.clear();
        return w;
    }

private slots:
    // QTest runs this before every test function and every table row, so files rewritten by one
    // never reach the next.
    void init()
    {
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        fakes->preferences_path = scratch->preferences();
        root = scratch->notebook("Notes", {
            { "Plan.md", "# Plan\nbase\n" },
            { "Other.md", "# Other\n" },
            { "Board.canvas", "{\"nodes\":[],\"edges\":[]}" },
        });
    }

    void comparison_lines_data()
    {
        QTest::addColumn<QString>("mine");
        QTest::addColumn<QString>("disk");
        QTest::addColumn<Lines>("lines");
        QTest::newRow("disk adds a line") << "a\nb\n" << "a\nb\nc\n"
            << Lines { { "a\n", UNCHANGED, true }, { "b\n", UNCHANGED, true }, { "c\n", DISK, false } };
        // The "\r" belongs to the line's text, so "y\r\n" must come through whole for the disk's
        // breaks to survive.
        QTest::newRow("both changed, crlf on disk") << "x\n" << "y\r\n"
            << Lines { { "x\n", MINE, true }, { "y\r\n", DISK, false } };
        // The last piece "b" has no break and must not be given one.
        QTest::newRow("mine adds a last line without a break") << "a\nb" << "a\n"
            << Lines { { "a\n", UNCHANGED, true }, { "b", MINE, true } };
        QTest::newRow("both empty") << "" << "" << Lines {};
        // All lines come from the disk and start unselected, so the joined text is empty, just
        // like mine.
        QTest::newRow("mine empty") << "" << "p\nq\n" << Lines { { "p\n", DISK, false }, { "q\n", DISK, false } };
    }
    void comparison_lines()
    {
        QFETCH(QString, mine);
        QFETCH(QString, disk);
        QFETCH(Lines, lines);
        const Comparison comparison = Comparison::build(mine.toStdString(), disk.toStdString());
        QCOMPARE(comparison.lines, lines);
        QCOMPARE(comparison.result, mine.toStdString());
        // The rule for a fresh comparison: before any toggle, the selected lines joined give back
        // mine byte for byte.
        QCOMPARE(comparison.joined(), mine.toStdString());
    }

    void toggles_join_the_selected_lines_data()
    {
        QTest::addColumn<QString>("mine");
        QTest::addColumn<QString>("disk");
        // (index, checked) in order.
        QTest::addColumn<Toggles>("toggles");
        QTest::addColumn<QString>("result");
        // The lines are "a\n" at 0, "b\n" at 1 and the disk's "c\n" at 2; checking 2 gives all
        // three.
        QTest::newRow("check an added disk line") << "a\nb\n" << "a\nb\nc\n"
            << Toggles { { 2, true } } << "a\nb\nc\n";
        QTest::newRow("disk line in place of mine keeps its crlf") << "x\n" << "y\r\n"
            << Toggles { { 1, true }, { 0, false } } << "y\r\n";
        // Nothing is put between lines, so "a" and "b\n" run together as "ab\n".
        QTest::newRow("a last line without a break joins the next") << "a" << "b\n"
            << Toggles { { 1, true } } << "ab\n";
        QTest::newRow("nothing selected") << "a\nb\n" << "a\nc\n"
            << Toggles { { 0, false }, { 1, false } } << "";
    }
    void toggles_join_the_selected_lines()
    {
        QFETCH(QString, mine);
        QFETCH(QString, disk);
        QFETCH(Toggles, toggles);
        QFETCH(QString, result);
        auto w = main_window(fakes, root);
        // Built directly from the table's texts: toggling touches neither the file nor the editor,
        // so no real conflict is needed.
        Conflict c(*w, root, rel("Plan.md"), mine.toStdString(), disk.toStdString());
        // There is no comparison yet, so even index 0 is refused.
        QVERIFY(!c.toggle(0, false));
        c.compare();
        // This text must be gone after the first toggle, and the edited flag with it.
        c.edit_result("typed by hand");
        for (const auto& [index, checked] : toggles)
            QVERIFY(c.toggle(std::size_t(index), checked));
        QCOMPARE(QString::fromStdString(c.comparison->result), result);
        QVERIFY(!c.comparison->result_edited);
        // An index equal to the number of lines is the first one out of range.
        QVERIFY(!c.toggle(c.comparison->lines.size(), true));
    }

    void opening_reads_both_texts()
    {
        auto w = in_conflict("Plan.md", "# Plan\nmine\n", "# Plan\ndisk\n");
        auto c = open_conflict(*w);
        QVERIFY(c);
        QCOMPARE(c->mine, std::string("# Plan\nmine\n"));
        QCOMPARE(c->disk, std::string("# Plan\ndisk\n"));
        QCOMPARE(c->root, root);
        QVERIFY(c->path == rel("Plan.md"));
        QVERIFY(c->comparable());

        // With the file gone the versions cannot be read: the result is null and the reason goes
        // to the workspace's error.
        std::filesystem::remove(root / "Plan.md");
        QVERIFY(!open_conflict(*w));
        QVERIFY(w->error);

        // Nothing has been navigated to in this window, so there is no document to resolve.
        auto none = main_window(fakes, root);
        QVERIFY(!open_conflict(*none));
    }

    void keep_mine_writes_mine_and_keeps_disk_in_the_history()
    {
        auto w = in_conflict("Plan.md", "# Plan\nmine\n", "# Plan\ndisk\n");
        auto c = open_conflict(*w);
        QCOMPARE(c->resolve(ConflictChoice::KeepMine), Outcome::Resolved);
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\nmine\n"));
        // The text that lost is not thrown away: the overwritten disk version can still be found
        // in the note's history.
        QVERIFY(contains(history_of(*w, "Plan.md"), "# Plan\ndisk\n"));
        QVERIFY(!w->save_conflict);
        QVERIFY(!w->error);
        // Exactly one sync is queued, for the notebook that was resolved.
        QCOMPARE(fakes->queued_syncs, std::vector<std::filesystem::path> { root });
        // A plain save works again, which shows that the session has taken the written file as its
        // new base.
        QVERIFY(save(*w));
    }

    void keep_disk_shows_disk_and_keeps_the_draft()
    {
        auto w = in_conflict("Plan.md", "# Plan\nmine\n", "# Plan\ndisk\n");
        auto c = open_conflict(*w);
        QCOMPARE(c->resolve(ConflictChoice::KeepDisk), Outcome::Resolved);
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\ndisk\n"));
        QCOMPARE(w->session->editor()->text, std::string("# Plan\ndisk\n"));
        // The page must show the disk's text too, not just the session's editor; resolve() loads
        // the note again for this.
        QCOMPARE(w->pages.markdown->text(), QStringLiteral("# Plan\ndisk\n"));
        // The user's text, which is now in neither the file nor the editor, is kept as the
        // recovery draft.
        QCOMPARE(tavrik_storage::recovery::draft(w->session->notebook(), rel("Plan.md")).expect("a readable draft"), std::optional<std::string>("# Plan\nmine\n"));
        QVERIFY(!w->save_conflict);
    }

    void keep_both_writes_numbered_copies()
    {
        auto w = in_conflict("Plan.md", "# Plan\nmine\n", "# Plan\ndisk\n");
        QCOMPARE(open_conflict(*w)->resolve(ConflictChoice::KeepBoth), Outcome::Resolved);
        QCOMPARE(Scratch::read(root / "Plan (my version).md"), std::string("# Plan\nmine\n"));
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\ndisk\n"));
        // The user's text has a file of its own now, so no draft is kept.
        QCOMPARE(tavrik_storage::recovery::draft(w->session->notebook(), rel("Plan.md")).expect("a readable draft"), std::optional<std::string>());

        // A second conflict on the same note: "Plan (my version).md" is taken, so the copy must
        // get the number 2 and leave the first copy alone.
        w->session->update_editor_text("# Plan\nmine again\n");
        Scratch::write(root / "Plan.md", "# Plan\ndisk again\n");
        QVERIFY(!save(*w));
        QCOMPARE(open_conflict(*w)->resolve(ConflictChoice::KeepBoth), Outcome::Resolved);
        QCOMPARE(Scratch::read(root / "Plan (my version 2).md"), std::string("# Plan\nmine again\n"));
    }

    void keep_selected_writes_the_result_even_when_empty()
    {
        auto w = in_conflict("Plan.md", "a\nb\n", "a\nc\n");
        auto c = open_conflict(*w);
        c->compare();
        // Switches off "a\n" and "b\n"; "c\n" was off already, and the result is empty.
        for (std::size_t i = 0; i < c->comparison->lines.size(); ++i)
            c->toggle(i, false);
        QCOMPARE(c->resolve(ConflictChoice::KeepSelected), Outcome::Resolved);
        // An empty result is still a choice: the file stays, with a size of 0, and is not deleted.
        QVERIFY(std::filesystem::exists(root / "Plan.md"));
        QCOMPARE(std::filesystem::file_size(root / "Plan.md"), std::uintmax_t(0));

        auto edited = in_conflict("Other.md", "a\n", "b\n");
        auto e = open_conflict(*edited);
        e->compare();
        // No toggle follows, so this text is what gets saved, whatever lines are selected.
        e->edit_result("by hand\n");
        QCOMPARE(e->resolve(ConflictChoice::KeepSelected), Outcome::Resolved);
        QCOMPARE(Scratch::read(root / "Other.md"), std::string("by hand\n"));
    }

    void keep_selected_without_a_comparison_keeps_the_conflict()
    {
        auto w = in_conflict("Plan.md", "# Plan\nmine\n", "# Plan\ndisk\n");
        auto c = open_conflict(*w);
        QCOMPARE(c->resolve(ConflictChoice::KeepSelected), Outcome::Nothing);
        QVERIFY(w->save_conflict);
        // Outcome::Nothing differs from Failed in that no error is set for the dialog to show.
        QVERIFY(!c->error);
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\ndisk\n"));
    }

    void the_guards_in_order()
    {
        // Another document or notebook than the dialog's.
        auto w = in_conflict("Plan.md", "# Plan\nmine\n", "# Plan\ndisk\n");
        // The first pair has the right notebook but another document, the second the right
        // document path in another notebook; either mismatch alone must stop the resolution.
        for (const auto& [where, what] : { std::pair { root, rel("Other.md") }, std::pair { root / "elsewhere", rel("Plan.md") } }) {
            Conflict c(*w, where, what, "# Plan\nmine\n", "# Plan\ndisk\n");
            c.compare();
            QCOMPARE(c.resolve(ConflictChoice::KeepMine), Outcome::Failed);
            QCOMPARE(*c.error, std::string(tavrik_desktop::locale::tr(OTHER_DOCUMENT)));
            // This guard leaves the comparison as it was, unlike the check of the editor's text
            // below.
            QVERIFY(c.comparison);
        }
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\ndisk\n"));

        // The editor text changed: mine taken, the comparison cleared, and
        // the next attempt works on the new text.
        auto changed = in_conflict("Plan.md", "# Plan\nmine\n", "# Plan\ndisk 2\n");
        auto d = open_conflict(*changed);
        d->compare();
        // Changed after the dialog took its copy, so resolve() has to notice that its `mine` is
        // out of date.
        changed->session->update_editor_text("# Plan\nnewer\n");
        QCOMPARE(d->resolve(ConflictChoice::KeepMine), Outcome::Failed);
        QCOMPARE(*d->error, std::string(tavrik_desktop::locale::tr(EDITOR_CHANGED)));
        QCOMPARE(d->mine, std::string("# Plan\nnewer\n"));
        QCOMPARE(d->disk, std::string("# Plan\ndisk 2\n"));
        QVERIFY(!d->comparison);
        // The failed call took over the editor's text, so the same choice now goes through and
        // writes the newer text.
        QCOMPARE(d->resolve(ConflictChoice::KeepMine), Outcome::Resolved);
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\nnewer\n"));

        // The file changed again: nothing written, both texts read again.
        auto again = in_conflict("Plan.md", "# Plan\nmine\n", "# Plan\ndisk 3\n");
        auto e = open_conflict(*again);
        e->compare();
        // A third text, written after the versions were read: the session's own check must find
        // it, as the guards in resolve() look only at the document and the editor.
        Scratch::write(root / "Plan.md", "# Plan\nthird\n");
        QCOMPARE(e->resolve(ConflictChoice::KeepMine), Outcome::Failed);
        // Compared without locale::tr, because this message is shown as it stands in every
        // language.
        QCOMPARE(*e->error, std::string(CHANGED_AGAIN));
        QCOMPARE(e->disk, std::string("# Plan\nthird\n"));
        QCOMPARE(e->mine, std::string("# Plan\nmine\n"));
        QVERIFY(!e->comparison);
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\nthird\n"));
        QVERIFY(again->save_conflict);

        // A read-only notebook.
        auto read_only = in_conflict("Plan.md", "# Plan\nmine\n", "# Plan\ndisk 4\n");
        auto f = open_conflict(*read_only);
        // Set after the versions are read, so the failure comes from the resolution itself. It is
        // not a conflict, so its own message is shown unchanged.
        read_only->session->set_writable(false);
        QCOMPARE(f->resolve(ConflictChoice::KeepMine), Outcome::Failed);
        QCOMPARE(*f->error, std::string("This notebook is read-only"));
    }

    void cancelling_leaves_the_conflict_for_the_next_save()
    {
        auto w = in_conflict("Plan.md", "# Plan\nmine\n", "# Plan\ndisk\n");
        // Destroys the dialog's state without resolving, as closing the dialog does; the flag and
        // the file must stay, and the next save must fail again.
        open_conflict(*w).reset();
        QVERIFY(w->save_conflict);
        QVERIFY(!save(*w));
        QVERIFY(w->save_conflict);
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\ndisk\n"));
    }

    void a_gone_workspace_closes()
    {
        auto w = in_conflict("Plan.md", "# Plan\nmine\n", "# Plan\ndisk\n");
        auto c = open_conflict(*w);
        // Destroying the workspace clears the QPointer in `c`, which is the first thing resolve()
        // looks at.
        w.reset();
        QCOMPARE(c->resolve(ConflictChoice::KeepMine), Outcome::Gone);
    }

    void a_canvas_is_not_compared()
    {
        auto w = main_window(fakes, root);
        // comparable() goes by the path alone, so the texts can be anything.
        Conflict c(*w, root, rel("Board.canvas"), "{}", "{}");
        QVERIFY(!c.comparable());
    }
};

// Runs on a QCoreApplication without a display, so no test here may create a widget. The moc file
// is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(ConflictTest)
#include "conflict_test.moc"
