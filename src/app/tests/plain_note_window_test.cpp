// The running program's plain Markdown editor on a long note, beside its
// preview (the split mode with the sidebar floating over the note): keys
// typed fast into the source reach the file through the autosave, and the
// preview ends on the typed text once the keys pause. Alone (the page
// given up): what is typed, pasted and undone anywhere in a note is what
// each save writes. The plain editor's autosave writes off the UI thread
// while the user types on, and a quit then writes every letter. A note too
// tall for Qt's layout, typed into and moved to the trash, shows a message
// in the trash's preview in place of its text. A draft taken back in the
// plain editor leaves the keys where its text ends.
// The note is opened by a click on its sidebar row, keys go to the focused
// source editor, and the file on disk is the oracle.
#include "program.h"

#include "tavrik_desktop/workspace/editor_mode.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/view/note/markdown_preview.h"
#include "tavrik_desktop/workspace/view/note/tall_document.h"
#include "tavrik_desktop/workspace/web_editor/web_editor.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_platform/fault_injection.h"
#include "tavrik_notebook/path.h"
#include "tavrik_storage/recovery.h"

#include <QtGui/QClipboard>
#include <QtGui/QKeyEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextBrowser>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

using namespace tavrik_desktop;
using app::testing::Program;
using workspace::view::note::MarkdownPreview;

namespace {

// The plain source editor of the open note, once it takes edits, given
// the keyboard focus by a click; null when it never is.
QPlainTextEdit* focused_source(Program& program)
{
    QPlainTextEdit* source = nullptr;
    const bool editable = Program::wait_for([&] {
        source = program.shown<QPlainTextEdit>("note-source-input");
        return source && source->document()->isUndoRedoEnabled() && !source->isReadOnly();
    });
    if (!editable)
        return nullptr;
    Program::click(source->viewport());
    return Program::wait_for([&] { return program.focused() == source; }) ? source : nullptr;
}

// The note opened in the split mode in a window narrow enough for the
// sidebar to float over the note: the page stays hidden, the plain body
// shows the source and its preview. False when the note did not open.
bool open_split(Program& program, const QString& path)
{
    workspace::Workspace& w = program.workspace();
    workspace::select_editor_mode(w, preferences::EditorMode::Split);
    program.window()->resize(900, 800);
    if (!program.open(path))
        return false;
    if (!w.sidebar.visible)
        w.toggle_sidebar();
    return true;
}

// The shown text view of that name in any window; null when none.
QTextBrowser* shown_browser(const char* name)
{
    for (QWidget* top : QApplication::topLevelWidgets())
        for (QTextBrowser* view : top->findChildren<QTextBrowser*>(QString::fromLatin1(name)))
            if (view->isVisible())
                return view;
    return nullptr;
}

// The notebook's trash entries (their folder names), and the texts they hold.
std::vector<std::pair<std::string, std::string>> trashed(const std::filesystem::path& notebook)
{
    std::vector<std::pair<std::string, std::string>> entries;
    std::error_code missing;
    for (const auto& entry : std::filesystem::directory_iterator(notebook / ".tavrik" / "trash", missing)) {
        std::ifstream in(entry.path() / "content", std::ios::binary);
        entries.emplace_back(entry.path().filename().string(), std::string(std::istreambuf_iterator<char>(in), {}));
    }
    return entries;
}

// The notebook's entries outside its hidden folder, by path.
std::set<std::string> notebook_entries(const std::filesystem::path& root)
{
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(root))
        if (entry.path().filename() != ".tavrik")
            entries.insert(entry.path().filename().string());
    return entries;
}

// Letters typed one by one into the focused widget, as a keyboard layout
// gives them: a key event with the letter's text (the pair of a letter
// beyond the first plane in one event).
void type_letters(const Program& program, const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString letter = text.mid(i, length);
        i += length - 1;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, letter);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, letter);
        QCoreApplication::sendEvent(program.focused(), &press);
        QCoreApplication::sendEvent(program.focused(), &release);
    }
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
        QVERIFY(open_split(program, QStringLiteral("Long.md")));
        QPlainTextEdit* source = nullptr;
        MarkdownPreview* preview = nullptr;
        QVERIFY2(Program::wait_for([&] {
            source = program.shown<QPlainTextEdit>("note-source-input");
            preview = program.shown<MarkdownPreview>("markdown-preview");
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

    void the_autosave_writes_off_the_ui_thread_while_keys_come_and_a_quit_keeps_every_letter()
    {
        std::string note = "# Long\n\n";
        while (note.size() < 256 * 1024)
            note += "A line of the long note, with *words* in it.\n";
        note += "The end.";
        Program program({ { "Long.md", note }, { "Other.md", "# Other\n" } });
        workspace::reset_finish_for_tests();
        QVERIFY(program.start());
        workspace::Workspace& w = program.workspace();
        QVERIFY(open_split(program, QStringLiteral("Long.md")));
        QPlainTextEdit* source = nullptr;
        QVERIFY(Program::wait_for([&] {
            source = program.shown<QPlainTextEdit>("note-source-input");
            return source && source->document()->isUndoRedoEnabled();
        }));
        const auto entries = notebook_entries(program.notebook());

        // Each write is held until the case lets it go, on the pool as the
        // window's executor runs it; it notes on which thread it ran.
        struct Writes {
            std::mutex mutex;
            std::vector<workspace::BackgroundJob> held;
            std::set<std::thread::id> threads;
            int ran = 0;
        };
        auto writes = std::make_shared<Writes>();
        w.wiring().ports.run_editor_save = [writes](workspace::BackgroundJob job) {
            std::lock_guard lock(writes->mutex);
            writes->held.push_back([writes, job] {
                {
                    std::lock_guard lock(writes->mutex);
                    writes->threads.insert(std::this_thread::get_id());
                }
                auto answer = job();
                std::lock_guard lock(writes->mutex);
                ++writes->ran;
                return answer;
            });
        };
        const auto held = [&] {
            std::lock_guard lock(writes->mutex);
            return writes->held.size();
        };
        const auto let_go = [&] {
            std::lock_guard lock(writes->mutex);
            workspace::qt_background(writes->held.front());
            writes->held.erase(writes->held.begin());
        };
        // A written file replaced on this, the UI thread.
        int renames_here = 0;
        auto renames = std::make_unique<tavrik_platform::ScopedFault>(tavrik_platform::FaultPoint::Rename, [&] {
            ++renames_here;
            return 0;
        });

        Program::click(source->viewport());
        QVERIFY(Program::wait_for([&] { return program.focused() == source; }));
        QTextCursor end(source->document());
        end.movePosition(QTextCursor::End);
        source->setTextCursor(end);
        program.type(QStringLiteral(" one"));
        QVERIFY(Program::wait_for([&] { return held() == 1; }));
        // Keys while the save is on its way: it writes the text it was given.
        program.type(QStringLiteral(" two"));
        QCOMPARE(program.file("Long.md"), note);
        let_go();
        QVERIFY(Program::wait_for([&] { return program.file("Long.md") == note + " one"; }));
        // The text typed meanwhile follows with the next autosave.
        QVERIFY(Program::wait_for([&] { return held() == 1; }));
        let_go();
        QVERIFY(Program::wait_for([&] { return program.file("Long.md") == note + " one two"; }));
        QCOMPARE(renames_here, 0);
        renames.reset();
        QVERIFY(Program::wait_for([&] {
            std::lock_guard lock(writes->mutex);
            return writes->ran == 2;
        }));
        {
            std::lock_guard lock(writes->mutex);
            QVERIFY(!writes->threads.contains(std::this_thread::get_id()));
        }

        // A quit while the next save waits: the quit writes every letter,
        // and the save it took back writes nothing after it.
        program.type(QStringLiteral(" three"));
        QVERIFY(Program::wait_for([&] { return held() == 1; }));
        program.type(QStringLiteral(" four"));
        program.action(Action::Quit)->trigger();
        QVERIFY(Program::wait_for([&] { return workspace::finish_done(); }));
        QCOMPARE(program.file("Long.md"), note + " one two three four");
        let_go();
        QVERIFY(Program::wait_for([&] {
            std::lock_guard lock(writes->mutex);
            return writes->ran == 3;
        }));
        QCOMPARE(program.file("Long.md"), note + " one two three four");
        QCOMPARE(program.file("Other.md"), std::string("# Other\n"));
        QCOMPARE(notebook_entries(program.notebook()), entries);
        workspace::reset_finish_for_tests();
    }

    // Keys at the top, in the middle and at the end of a note in the plain
    // editor alone (letters of two, three and four bytes in UTF-8 among
    // them, backspaces), a paste over a selection across lines and an undo
    // of it, a paste: after each, Ctrl+S writes exactly the text the editor
    // shows.
    // 250,000 headings are some 10M px tall in the trash's preview, past
    // where Qt's layout never returns (about 8.4M px). The note typed into
    // in the plain editor, then moved to the trash from its row's menu and
    // opened there: the preview shows the message, at its top, while the
    // trash holds the note with every letter typed.
    void a_note_too_tall_to_lay_out_typed_into_and_trashed_shows_a_message_in_the_trash()
    {
        std::string note;
        note.reserve(250'000 * 6 + 16);
        for (int i = 0; i < 250'000; ++i)
            note += "# ab\n\n";
        note += "The end.\n";
        Program program({ { "Tall.md", note }, { "Other.md", "# Other\n" } });
        QVERIFY(program.start());
        workspace::Workspace& w = program.workspace();
        QVERIFY(open_split(program, QStringLiteral("Tall.md")));
        QPlainTextEdit* source = focused_source(program);
        QVERIFY(source);
        program.key(Qt::Key_End, Qt::ControlModifier);
        program.key(Qt::Key_Left);
        program.type(QStringLiteral(" Typed"));
        const std::string typed = note.substr(0, note.size() - 1) + " Typed\n";
        QVERIFY2(Program::wait_for([&] { return program.file("Tall.md") == typed; }),
            program.file("Tall.md").substr(note.size() - 40).c_str());

        if (!w.sidebar.visible)
            w.toggle_sidebar();
        QVERIFY(Program::wait_for([&] { return program.click_sidebar_row(QStringLiteral("Tall.md"), Qt::RightButton); }));
        QVERIFY(Program::wait_for([&] {
            return Program::choose_menu_item(QStringLiteral("entry-menu"),
                { QStringLiteral("Przenieś do Kosza"), QStringLiteral("Move to Trash") });
        }));
        QVERIFY(Program::click_button({ QStringLiteral("Przenieś do Kosza"), QStringLiteral("Move to Trash") }));
        QVERIFY(Program::wait_for([&] { return !std::filesystem::exists(program.notebook() / "Tall.md"); }));
        const auto entries = trashed(program.notebook());
        QCOMPARE(entries.size(), std::size_t(1));
        QVERIFY(entries.front().second == typed);

        if (!w.sidebar.visible)
            w.toggle_sidebar();
        QVERIFY(Program::wait_for([&] { return program.click_sidebar_row(QStringLiteral("trash-toggle")); }));
        QVERIFY(Program::wait_for([&] {
            return program.click_sidebar_row(QString::fromStdString(entries.front().first), Qt::RightButton);
        }));
        QVERIFY(Program::wait_for([&] {
            return Program::choose_menu_item(QStringLiteral("context-menu"), { QStringLiteral("Otwórz"), QStringLiteral("Open") });
        }));
        QTextBrowser* preview = nullptr;
        QVERIFY(Program::wait_for([&] { return (preview = shown_browser("trash-preview")) != nullptr; }));
        const QString message = workspace::view::note::too_long_to_preview();
        QVERIFY2(Program::wait_for([&] { return preview->toPlainText() == message; }),
            qPrintable(preview->toPlainText().left(80)));
        QCOMPARE(preview->textCursor().position(), 0);
        QCOMPARE(program.file("Other.md"), std::string("# Other\n"));
        QCOMPARE(trashed(program.notebook()), entries);
        QCOMPARE(w.error.value_or(std::string()), std::string());
    }

    // The error line's "Restore the text" with the plain editor alone (the
    // page given up): the keyboard goes to the source, the caret where the
    // text taken back ends, in the middle of a note longer than a screen;
    // what is typed next is written there.
    void a_draft_taken_back_in_the_plain_editor_takes_the_keys_where_its_text_ends()
    {
        std::string note = "# Drafted\n\n";
        for (int i = 0; i < 300; ++i)
            note += "Line " + std::to_string(i) + " of the note.\n";
        std::string draft = note;
        draft.insert(draft.find("Line 150 ") + std::string("Line 150 of the note.").size(), " lost words");
        Program program({ { "Drafted.md", note }, { "Other.md", "# Other\n" } });
        QVERIFY(program.start());
        workspace::Workspace& w = program.workspace();
        workspace::web_editor::use_markdown_fallback(w);
        QVERIFY(tavrik_storage::recovery::checkpoint(
            w.session->notebook(), tavrik_notebook::NotebookPath::make("Drafted.md").value(), draft));
        QVERIFY(program.open(QStringLiteral("Drafted.md")));
        QPlainTextEdit* source = nullptr;
        QVERIFY(Program::wait_for([&] {
            source = program.shown<QPlainTextEdit>("note-source-input");
            return source && source->document()->isUndoRedoEnabled() && !source->isReadOnly();
        }));
        QVERIFY(Program::click_button({ QStringLiteral("Przywróć tekst"), QStringLiteral("Restore the text") }));
        QVERIFY2(Program::wait_for([&] { return program.focused() == source; }),
            program.focused() ? qPrintable(program.focused()->objectName()) : "nothing focused");
        QVERIFY(source->toPlainText() == QString::fromStdString(draft));
        // The caret's line is in view.
        QVERIFY(source->viewport()->rect().contains(source->cursorRect().center()));
        program.type(QStringLiteral(" typed"));
        std::string expected = draft;
        expected.insert(expected.find(" lost words") + std::string(" lost words").size(), " typed");
        QVERIFY2(Program::wait_for([&] { return program.file("Drafted.md") == expected; }),
            program.file("Drafted.md").substr(draft.find("Line 149"), 120).c_str());
        QCOMPARE(program.file("Other.md"), std::string("# Other\n"));
    }

    void typed_pasted_and_undone_text_is_saved_as_shown()
    {
        std::string note = "---\ntitle: Plain\n---\n# Plain\n\n";
        for (int i = 0; i < 400; ++i)
            note += "Line " + std::to_string(i) + " with **bold**, `code` and \xc5\xbc.\n";
        Program program({ { "Plain.md", note } });
        QVERIFY(program.start());
        workspace::Workspace& w = program.workspace();
        workspace::web_editor::use_markdown_fallback(w);
        QVERIFY(program.open(QStringLiteral("Plain.md")));
        QPlainTextEdit* source = focused_source(program);
        QVERIFY(source);
        auto place = [&](int position, int anchor = -1) {
            QTextCursor cursor(source->document());
            cursor.setPosition(anchor < 0 ? position : anchor);
            if (anchor >= 0)
                cursor.setPosition(position, QTextCursor::KeepAnchor);
            source->setTextCursor(cursor);
        };
        auto line_start = [&](int line) { return source->document()->findBlockByNumber(line).position(); };
        std::string last;
        auto saved_as_shown = [&] {
            program.key(Qt::Key_S, Qt::ControlModifier);
            const bool same = Program::wait_for([&] {
                last = program.file("Plain.md");
                return QString::fromStdString(last) == source->toPlainText();
            });
            if (!same)
                qWarning("file: %s", last.substr(0, 200).c_str());
            return same;
        };

        place(line_start(3) + 2);
        type_letters(program, QString::fromUtf8("\xc4\x85\xe2\x82\xac\xf0\x9f\x98\x80 top "));
        QVERIFY(saved_as_shown());
        place(line_start(200) + 5);
        type_letters(program, QString::fromUtf8("middle \xc5\xbc"));
        program.key(Qt::Key_Backspace);
        program.key(Qt::Key_Backspace);
        QVERIFY(saved_as_shown());
        const QString before_paste = source->toPlainText();
        QGuiApplication::clipboard()->setText(QString::fromUtf8("pasted\nover \xf0\x9f\x98\x80 lines\n"));
        place(line_start(230) + 3, line_start(210) + 7);
        program.key(Qt::Key_V, Qt::ControlModifier);
        QVERIFY(Program::wait_for([&] { return source->toPlainText().contains(QStringLiteral("over")); }));
        QVERIFY(saved_as_shown());
        program.key(Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(Program::wait_for([&] { return source->toPlainText() == before_paste; }));
        QVERIFY(saved_as_shown());
        QTextCursor end(source->document());
        end.movePosition(QTextCursor::End);
        source->setTextCursor(end);
        type_letters(program, QString::fromUtf8("The end \xe2\x9c\x93"));
        QGuiApplication::clipboard()->setText(QString::fromUtf8("\xf0\x9f\x98\x80\xf0\x9f\x8c\x8d"));
        program.key(Qt::Key_V, Qt::ControlModifier);
        type_letters(program, QStringLiteral("!"));
        QVERIFY(saved_as_shown());
        // What the keys made, known without the editor.
        std::string expected = note;
        expected.insert(expected.find("# Plain") + 2, "\xc4\x85\xe2\x82\xac\xf0\x9f\x98\x80 top ");
        const std::size_t middle = expected.find("Line 195 ");
        expected.insert(middle + 5, "middle");
        expected += "The end \xe2\x9c\x93\xf0\x9f\x98\x80\xf0\x9f\x8c\x8d!";
        QCOMPARE(last, expected);
    }

    // A note whose lines all end in CRLF keeps them through keys, a paste
    // and its undo: only what the user changed changes on disk.
    void a_crlf_note_typed_into_pasted_into_and_undone_keeps_its_line_ends()
    {
        const std::string note = "# Crlf\r\n\r\nOne \xc5\xbc\r\nTwo\r\nThree\r\n";
        Program program({ { "Crlf.md", note } });
        QVERIFY(program.start());
        workspace::Workspace& w = program.workspace();
        workspace::web_editor::use_markdown_fallback(w);
        QVERIFY(program.open(QStringLiteral("Crlf.md")));
        QPlainTextEdit* source = focused_source(program);
        QVERIFY(source);
        auto saved = [&](const std::string& expected) {
            program.key(Qt::Key_S, Qt::ControlModifier);
            const bool same = Program::wait_for([&] { return program.file("Crlf.md") == expected; });
            if (!same)
                qWarning("file: %s", program.file("Crlf.md").c_str());
            return same;
        };
        auto place = [&](int block, int column) {
            QTextCursor cursor(source->document());
            cursor.setPosition(source->document()->findBlockByNumber(block).position() + column);
            source->setTextCursor(cursor);
        };

        place(3, 3);
        type_letters(program, QStringLiteral(" and a half"));
        const std::string typed = "# Crlf\r\n\r\nOne \xc5\xbc\r\nTwo and a half\r\nThree\r\n";
        QVERIFY(saved(typed));
        QGuiApplication::clipboard()->setText(QStringLiteral("pasted\nlines\n"));
        place(2, 0);
        program.key(Qt::Key_V, Qt::ControlModifier);
        QVERIFY(saved("# Crlf\r\n\r\npasted\r\nlines\r\nOne \xc5\xbc\r\nTwo and a half\r\nThree\r\n"));
        program.key(Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(saved(typed));
    }
};

TAVRIK_PROGRAM_TEST_MAIN(PlainNoteWindowTest)
#include "plain_note_window_test.moc"
