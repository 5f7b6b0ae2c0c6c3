// The note view's rules: the document view's choice, drops, the toolbar's
// states, the footer and the plain body's values.
#include "tavrik_desktop/workspace/view/drag/sidebar_drag.h"
#include "tavrik_desktop/workspace/view/note/rules.h"

#include <QtTest/QTest>

using namespace tavrik_desktop::workspace::view;
using namespace tavrik_desktop::workspace::view::note;
using tavrik_notebook::NotebookPath;

// Checks the note view's rules as plain function calls with literal inputs, with no widget built.
// Most slots come in pairs: Qt Test runs the one ending in _data first to fill a table, then calls
// its partner once per row, which fetches the row by column name and compares the rule's result
// with the expected column. The tests share no state, so each stands alone. Types used as columns
// must be declared to Qt's meta-type system, which these macros do.
Q_DECLARE_METATYPE(DocumentLayout)
Q_DECLARE_METATYPE(EditorMode)
Q_DECLARE_METATYPE(PageSize)

namespace {

// The label is the same "x" for every entry, so drop results differ only by root, path and the
// document flag. The path must be one that NotebookPath::make accepts, as its value is taken
// unchecked.
drag::SidebarDrag entry(const char* root, const char* path, bool document = true)
{
    return drag::SidebarDrag { drag::SidebarDrag::Entry { root, NotebookPath::make(path).value(), "x", document } };
}

} // namespace

class RulesTest : public QObject {
    Q_OBJECT

private slots:
    void document_layout_data()
    {
        // Names and types here must match the QFETCH lines of the partner slot, and each row must
        // stream its values in this order.
        QTest::addColumn<bool>("canvas");
        QTest::addColumn<bool>("task_list");
        QTest::addColumn<bool>("task");
        QTest::addColumn<bool>("history");
        QTest::addColumn<DocumentLayout>("expected");
        // A canvas keeps the task panel but not the history, though both are asked for.
        QTest::newRow("canvas with a task") << true << false << true << true << DocumentLayout { DocumentBody::Canvas, true, false };
        QTest::newRow("canvas alone") << true << false << false << false << DocumentLayout { DocumentBody::Canvas, false, false };
        // The task list wins over both panels: task and history are true here, and neither is in
        // the result.
        QTest::newRow("task list: board only") << false << true << true << true << DocumentLayout { DocumentBody::TaskBoard, false, false };
        QTest::newRow("note with both panels") << false << false << true << true << DocumentLayout { DocumentBody::Note, true, true };
        QTest::newRow("note with history") << false << false << false << true << DocumentLayout { DocumentBody::Note, false, true };
        QTest::newRow("plain note") << false << false << false << false << DocumentLayout { DocumentBody::Note, false, false };
    }
    void document_layout()
    {
        QFETCH(bool, canvas);
        QFETCH(bool, task_list);
        QFETCH(bool, task);
        QFETCH(bool, history);
        QFETCH(DocumentLayout, expected);
        // The namespace is spelled out because inside the class the slot of the same name hides
        // the function.
        QVERIFY(note::document_layout(canvas, task_list, task, history) == expected);
    }

    void panel_width_data()
    {
        QTest::addColumn<float>("details");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("width");
        // With no set width the panel takes a third of the row: 1200 / 3 = 400. In the next row
        // 600 / 3 = 200 is raised to the minimum of 280.
        QTest::newRow("a third of the row") << -1.0f << 1200 << 400;
        QTest::newRow("never under 280") << -1.0f << 600 << 280;
        QTest::newRow("the set width") << 500.0f << 1200 << 500;
        // The upper limit follows the row: 65 % of 1200 is 780, so a set width of 1000 is cut to
        // that.
        QTest::newRow("at most 65 %") << 1000.0f << 1200 << 780;
        QTest::newRow("a narrow set width") << 100.0f << 1200 << 280;
    }
    void panel_width()
    {
        QFETCH(float, details);
        QFETCH(int, row);
        QFETCH(int, width);
        // A negative column value stands for "no width set", which the rule takes as an empty
        // optional.
        QCOMPARE(inspector_panel_width(details < 0 ? std::nullopt : std::optional<float>(details), row), width);
    }

    void drops_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::addColumn<bool>("sync");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("document");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("another note") << true << false << "/n" << "b.md" << true << true;
        QTest::newRow("the open note itself") << true << false << "/n" << "dir/a.md" << true << false;
        // The trailing slash on the root must not make the open note look like a different one.
        QTest::newRow("the open note from a path with a double slash") << true << false << "/n/" << "dir/a.md" << true << false;
        // Paths are compared with case, so this counts as another note and is accepted.
        QTest::newRow("same name, other case") << true << false << "/n" << "dir/A.md" << true << true;
        QTest::newRow("same path in another notebook") << true << false << "/m" << "dir/a.md" << true << true;
        QTest::newRow("a folder") << true << false << "/n" << "dir" << false << false;
        QTest::newRow("read-only notebook") << false << false << "/n" << "b.md" << true << false;
        QTest::newRow("sync running") << true << true << "/n" << "b.md" << true << false;
    }
    void drops()
    {
        QFETCH(bool, writable);
        QFETCH(bool, sync);
        QFETCH(QString, root);
        QFETCH(QString, path);
        QFETCH(bool, document);
        QFETCH(bool, accepted);
        const NotebookPath open = NotebookPath::make("dir/a.md").value();
        const auto target = drop_target(std::filesystem::path("/n"), &open, writable, sync);
        // With a root and an open note given, a target exists exactly when the notebook is
        // writable and no sync runs; the last two rows are refused for want of one.
        QCOMPARE(target.has_value(), writable && !sync);
        // The temporary byte arrays live until the whole expression ends, so the pointers stay
        // valid through both calls.
        QCOMPARE(accepts_drop(target, entry(root.toUtf8().constData(), path.toUtf8().constData(), document)), accepted);
    }

    void notebooks_and_missing_documents_are_refused()
    {
        const NotebookPath open = NotebookPath::make("a.md").value();
        const auto target = drop_target(std::filesystem::path("/n"), &open, true, false);
        // The target is valid here, so it is the kind of drag that gets refused.
        QVERIFY(!accepts_drop(target, drag::SidebarDrag { drag::SidebarDrag::Notebook { "/m", "m" } }));
        QVERIFY(!drop_target(std::filesystem::path("/n"), nullptr, true, false));
        QVERIFY(!drop_target(std::nullopt, &open, true, false));
    }

    void toolbar_states_data()
    {
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("task_title");
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("ready") << true << false << "bold" << true;
        QTest::newRow("not ready") << false << false << "bold" << false;
        QTest::newRow("in a task title") << true << true << "bold" << false;
        // "task" is the one command tried that stays enabled in a task title; the next row shows
        // that it still needs the toolbar to be ready.
        QTest::newRow("task in a task title") << true << true << "task" << true;
        QTest::newRow("task, not ready") << false << true << "task" << false;
    }
    void toolbar_states()
    {
        QFETCH(bool, ready);
        QFETCH(bool, task_title);
        QFETCH(QString, command);
        QFETCH(bool, enabled);
        NoteToolbarState state { ready, task_title, {} };
        QCOMPARE(command_enabled(state, command.toStdString()), enabled);
    }

    void toolbar_buttons_and_active_states()
    {
        const auto& buttons = toolbar_buttons();
        QStringList ids;
        // The size is passed along with the data, so the id need not end in a null byte.
        for (const auto& button : buttons)
            ids << QString::fromUtf8(button.id.data(), static_cast<int>(button.id.size()));
        // The order matters too: the checks below pick buttons by index.
        QCOMPARE(ids, (QStringList { "note-bold", "note-italic", "note-strike", "note-inline-code", "note-heading",
                           "note-bullets", "note-numbered", "note-task", "note-quote" }));
        QVERIFY(buttons[3].divider_after && buttons[8].divider_after);
        // The flags do not follow button positions: the third is set, yet the button at index 2
        // stays inactive while the one at index 5 is active.
        NoteToolbarState state { true, false, { true, false, true, false } };
        QVERIFY(button_active(state, buttons[0]));
        QVERIFY(!button_active(state, buttons[1]));
        QVERIFY(button_active(state, buttons[5]));
        QVERIFY(!button_active(state, buttons[2]));
        // Bold's flag is still set, but being in a task title overrides it.
        state.task_title = true;
        QVERIFY(!button_active(state, buttons[0]));
    }

    void footer_compares_bytes()
    {
        QCOMPARE(footer_text("a", "a"), std::string_view("Zapisano"));
        QCOMPARE(footer_text("a", "b"), std::string_view("Niezapisane zmiany"));
        QCOMPARE(footer_text("a", "a "), std::string_view("Niezapisane zmiany"));
        // The explicit lengths carry the comparison past the null byte. Built from the bare
        // literals, both views would stop at "a" and count as equal.
        QCOMPARE(footer_text(std::string_view("a\0b", 3), std::string_view("a\0c", 3)), std::string_view("Niezapisane zmiany"));
        QCOMPARE(footer_text("", ""), std::string_view("Zapisano"));
    }

    void shown_mode_data()
    {
        QTest::addColumn<bool>("fallback");
        QTest::addColumn<EditorMode>("mode");
        QTest::addColumn<bool>("note_window");
        QTest::addColumn<EditorMode>("shown");
        // The fallback overrides the chosen mode, whichever of the two it is.
        QTest::newRow("fallback in visual") << true << EditorMode::Visual << false << EditorMode::Markdown;
        QTest::newRow("fallback in split") << true << EditorMode::Split << false << EditorMode::Markdown;
        QTest::newRow("visual") << false << EditorMode::Visual << false << EditorMode::Visual;
        QTest::newRow("split") << false << EditorMode::Split << false << EditorMode::Split;
        // A single-note window replaces only the visual mode; split, in the next row, is kept.
        QTest::newRow("single-note visual") << false << EditorMode::Visual << true << EditorMode::Markdown;
        QTest::newRow("single-note split") << false << EditorMode::Split << true << EditorMode::Split;
    }
    void shown_mode()
    {
        QFETCH(bool, fallback);
        QFETCH(EditorMode, mode);
        QFETCH(bool, note_window);
        QFETCH(EditorMode, shown);
        QCOMPARE(note::shown_mode(fallback, mode, note_window), shown);
    }

    void plain_body_values()
    {
        QCOMPARE(page_width(PageSize::Automatic), 900.0);
        // A5 is 148 mm wide: 148 / 25.4 * 96 = 559.37008 px. QCOMPARE allows doubles a relative
        // difference of only about 1e-12, so the value must be the one rounded to four decimals.
        QCOMPARE(page_width(PageSize::A5), 559.3701);
        QCOMPARE(page_width(PageSize::A4), 793.7008);
        QCOMPARE(page_width(PageSize::Letter), 816.0);
        QCOMPARE(heading_size(1), 38);
        QCOMPARE(heading_size(2), 22);
        // Sizes stop shrinking at level 3: level 6 gives 20 as well.
        QCOMPARE(heading_size(3), 20);
        QCOMPARE(heading_size(6), 20);
        // Of the three pairs checked, only true with false leaves the source editable.
        QVERIFY(source_read_only(false, false));
        QVERIFY(source_read_only(true, true));
        QVERIFY(!source_read_only(true, false));
    }
};

// This main creates a QCoreApplication only, so a test added here cannot use widgets.
QTEST_GUILESS_MAIN(RulesTest)
#include "rules_test.moc"
