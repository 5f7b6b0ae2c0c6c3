// The running program's plain Markdown editor on a long note, beside its
// preview (the split mode with the sidebar floating over the note): keys
// typed fast into the source reach the file through the autosave, and the
// preview ends on the typed text once the keys pause.
// The note is opened by a click on its sidebar row, keys go to the focused
// source editor, and the file on disk is the oracle.
#include "program.h"

#include "tavrik_desktop/workspace/editor_mode.h"
#include "tavrik_desktop/workspace/view/note/markdown_preview.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtGui/QTextCursor>
#include <QtTest/QTest>
#include <QtWidgets/QPlainTextEdit>

using namespace tavrik_desktop;
using app::testing::Program;
using workspace::view::note::MarkdownPreview;

namespace {

// The shown widget of that name and type in the main window; null when none.
template <typename Widget> Widget* shown_in_window(const Program& program, const char* name)
{
    for (Widget* widget : program.window()->findChildren<Widget*>(QString::fromLatin1(name)))
        if (widget->isVisible())
            return widget;
    return nullptr;
}

} // namespace

class PlainNoteWindowTest : public QObject {
    Q_OBJECT

private slots:
    void fast_keys_beside_a_long_preview_reach_the_file_and_the_preview()
    {
        std::string note = "# Long\n\n";
        while (note.size() < static_cast<std::size_t>(MarkdownPreview::QUIET_FROM) + 1024)
            note += "A paragraph with **bold** and `code`.\n\n";
        note += "The end.\n";
        Program program({ { "Long.md", note } });
        QVERIFY(program.start());
        workspace::Workspace& w = program.workspace();
        // The split mode in a window narrow enough for the sidebar to float
        // over the note: the page stays hidden, the plain body shows both.
        workspace::select_editor_mode(w, preferences::EditorMode::Split);
        program.window()->resize(900, 800);
        QVERIFY(program.open(QStringLiteral("Long.md")));
        if (!w.sidebar.visible)
            w.toggle_sidebar();
        QPlainTextEdit* source = nullptr;
        MarkdownPreview* preview = nullptr;
        QVERIFY2(Program::wait_for([&] {
            source = shown_in_window<QPlainTextEdit>(program, "note-source-input");
            preview = shown_in_window<MarkdownPreview>(program, "markdown-preview");
            return source && preview;
        }), qPrintable(QStringLiteral("sidebar %1, width %2").arg(w.sidebar.visible).arg(program.window()->width())));
        QVERIFY(Program::wait_for([&] {
            return source->document()->isUndoRedoEnabled() && !preview->rendering()
                && preview->toPlainText().contains(QStringLiteral("The end."));
        }));
        // The caret at the end of the last line, as a click there puts it.
        Program::click(source->viewport());
        QVERIFY(Program::wait_for([&] { return program.focused() == source; }));
        QTextCursor end(source->document());
        end.movePosition(QTextCursor::End);
        end.movePosition(QTextCursor::PreviousCharacter);
        source->setTextCursor(end);
        program.type(QStringLiteral(" Typed fast"));
        program.key(Qt::Key_Return);
        program.type(QStringLiteral("## Last"));
        const std::string expected = note.substr(0, note.size() - 1) + " Typed fast\n## Last\n";
        QVERIFY2(Program::wait_for([&] { return program.file("Long.md") == expected; }),
            program.file("Long.md").substr(note.size() - 40).c_str());
        QVERIFY(Program::wait_for([&] {
            return !preview->rendering() && preview->toPlainText().endsWith(QStringLiteral("The end. Typed fast\nLast"));
        }));
    }
};

TAVRIK_PROGRAM_TEST_MAIN(PlainNoteWindowTest)
#include "plain_note_window_test.moc"
