// The file dialogs as widgets, offscreen: the input's focus and keys, the
// cards, the dropdowns, the error line, and the confirmation's buttons.
#include "tavrik_desktop/workspace/files/view/dialogs.h"

#include "fixture.h"
#include "tavrik_desktop/background/pool.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/modal/confirm.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/modal/registry.h"
#include "tavrik_desktop/workspace/files/new_document.h"
#include "tavrik_desktop/workspace/files/prompts.h"
#include "tavrik_desktop/workspace/files/views.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QImage>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextLayout>
#include <QTextList>
#include <QTextDocument>
#include <QUrl>
#include <QPointer>
#include <QRegularExpression>
#include <QThreadPool>

using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
namespace files = tavrik_desktop::workspace::files;
namespace fs = std::filesystem;

namespace {

// Records what it is asked and replies from inside ask, so a test can check the outcome on its
// next line. The answer must be set beforehand; left empty, it passes nullopt.
struct Answering final : modal::Prompter {
    std::vector<modal::Question> asked;
    std::vector<QString> cancels;
    std::optional<int> answer;
    void ask(QWidget*, const modal::Question& question, const QString& cancel,
        std::function<void(std::optional<int>)> answered) override
    {
        asked.push_back(question);
        cancels.push_back(cancel);
        answered(answer);
    }
};

} // namespace

// Each test gets a fresh notebook on disk, a visible window and a workspace from init. The tests
// open a dialog through the files functions, find its widgets by object name, drive them with keys
// or clicks, then check the widgets or the disk. Renaming an object in the views therefore breaks
// the lookups here.
class DialogsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    std::shared_ptr<Fakes> fakes;
    std::unique_ptr<Workspace> w;
    std::unique_ptr<QWidget> window;
    // The notebook's folder on disk, against which the tests check what was created, moved or left
    // alone.
    fs::path root;

    // Found through the owner window. Null means no dialog is registered for it, which is how the
    // tests check that one has closed.
    QWidget* modal_window() const
    {
        auto entry = modal::ModalWindows::get().entry(window.get());
        return entry ? entry->window.data() : nullptr;
    }
    // The text of the trash preview shown for the note "Long.md" of `text`,
    // once its dialog is exposed; null when it is not.
    QTextBrowser* shown_long_trash_preview(const std::string& text) const
    {
        files::TrashPreview preview { "Long", text, root, rel("Long.md") };
        files::file_views().show_trash_preview(*window, preview);
        QWidget* dialog = modal_window();
        auto* shown = dialog ? dialog->findChild<QTextBrowser*>(QStringLiteral("trash-preview")) : nullptr;
        // The wait runs only when the browser was found, so a missing dialog is not waited for.
        return shown && QTest::qWaitForWindowExposed(dialog) ? shown : nullptr;
    }
    // Several rounds, because handling one event may post another. It waits for no condition, so
    // work of uncertain length, such as background reading, needs a QTRY macro instead.
    void settle()
    {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }

private slots:
    // The views are installed once for the whole run and cleared after the last test, not per
    // test.
    void initTestCase() { files::view::install(); }
    void cleanupTestCase() { files::set_file_views(nullptr); }
    void init()
    {
        // With false, tr returns the Polish strings the tests compare with.
        locale::set(false);
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        // Tests rely on both files: Plan.md is renamed from and collided with, and Sub/a.md is
        // trashed.
        root = scratch->notebook("Notes", { { "Plan.md", "# Plan\n" }, { "Sub/a.md", "" } });
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        WorkspacePorts ports = fake_ports(fakes);
        QWidget* owner = window.get();
        // The port keeps a raw pointer to the window, so the workspace must be destroyed before
        // the window is.
        ports.modal_open = [owner] { return modal::is_open(owner); };
        w = Workspace::create(WindowTarget { WindowTarget::Main { root, false } }, true, std::move(ports));
    }
    void cleanup()
    {
        // Runs after a failed test as well, when a dialog may still be open. The dialog goes
        // first, the loop turns so that closing can finish, and the workspace is dropped before
        // the window its port points to.
        if (QWidget* open = modal_window())
            modal::close(open);
        settle();
        w.reset();
        window.reset();
    }

    void the_name_dialog_takes_the_focus_and_enter_without_ctrl()
    {
        files::prompt_file_now(*w, *window, files::FilePrompt { files::FilePrompt::NewFolder { NotebookPath {} } });
        QWidget* dialog = modal_window();
        QVERIFY(dialog);
        settle();
        auto* input = dialog->findChild<QLineEdit*>(QStringLiteral("file-name"));
        QVERIFY(input);
        // Keyboard focus arrives through the event loop once the window is active, so it is polled
        // for.
        QTRY_VERIFY(input->hasFocus());
        QCOMPARE(input->placeholderText(), QStringLiteral("Nazwa"));
        QCOMPARE(dialog->findChild<QPushButton*>(QStringLiteral("confirm"))->text(), QStringLiteral("Utwórz"));
        QTest::keyClicks(input, QStringLiteral("Ideas"));
        // With Ctrl held the key must create nothing and leave the dialog open.
        QTest::keyClick(input, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(!fs::exists(root / "Ideas"));
        QVERIFY(modal_window());
        // Key_Enter is the keypad's key, while the press above used the main Key_Return. The
        // folder is checked before the loop turns again, so it has to be made within the key
        // press; the dialog may take a few turns to go.
        QTest::keyClick(input, Qt::Key_Enter);
        QVERIFY(fs::is_directory(root / "Ideas"));
        settle();
        QVERIFY(!modal_window());
    }

    // The field has the keyboard as the window shows, so that a key typed as
    // soon as the window is active goes into it, however late the event
    // loop turns.
    void a_new_dialog_shows_with_its_field_focused_data()
    {
        // The two dialogs come from different calls and name their fields differently, but owe the
        // same focus.
        QTest::addColumn<bool>("new_document");
        QTest::addColumn<QString>("field");
        QTest::newRow("a new folder's name") << false << QStringLiteral("file-name");
        QTest::newRow("a new document's name") << true << QStringLiteral("new-document-name");
    }
    void a_new_dialog_shows_with_its_field_focused()
    {
        QFETCH(bool, new_document);
        QFETCH(QString, field);
        if (new_document)
            files::new_note(*w, *window);
        else
            files::prompt_file_now(*w, *window, files::FilePrompt { files::FilePrompt::NewFolder { NotebookPath {} } });
        QWidget* dialog = modal_window();
        // Checked before the event loop turns, so the dialog has to be visible by the time the
        // call returns.
        QVERIFY(dialog && dialog->isVisible());
        auto* input = dialog->findChild<QLineEdit*>(field);
        QVERIFY(input);
        // The dialog's own focus widget is compared because hasFocus also needs an active window,
        // which may take some turns of the loop.
        QCOMPARE(dialog->focusWidget(), input);
        settle();
        QTRY_VERIFY(input->hasFocus());
        // The keys go to whichever widget holds the application's focus, not straight to the
        // input, so focus on the wrong widget makes the comparison below fail.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Ideas"));
        QCOMPARE(input->text(), QStringLiteral("Ideas"));
    }

    void a_refused_name_shows_under_the_input()
    {
        files::prompt_file_now(*w, *window,
            files::FilePrompt { files::FilePrompt::Rename { true, rel("Plan.md") } });
        QWidget* dialog = modal_window();
        QVERIFY(dialog);
        auto* input = dialog->findChild<QLineEdit*>(QStringLiteral("file-name"));
        // The field offers the name without its .md extension.
        QCOMPARE(input->text(), QStringLiteral("Plan"));
        auto* error = dialog->findChild<QLabel*>(QStringLiteral("file-form-error"));
        QVERIFY(error->isHidden());
        input->setText(QStringLiteral(".x"));
        // setText does not emit textEdited, which Qt keeps for typing by the user, so the test
        // sends it to act as an edit.
        emit input->textEdited(input->text());
        dialog->findChild<QPushButton*>(QStringLiteral("confirm"))->click();
        // isHidden tells whether the label itself was hidden, whatever the state of the windows
        // around it.
        QVERIFY(!error->isHidden());
        QCOMPARE(error->text(), QStringLiteral("Podaj nazwę bez ukośników i kropki na początku."));
        QCOMPARE(error->textFormat(), Qt::PlainText);
        // A refused name keeps the dialog open, so that it can be corrected.
        QVERIFY(modal_window());
    }

    void the_trash_asks_with_cancel_first()
    {
        // Shared with the window, so the test can still read what was recorded after the question
        // is answered.
        auto prompter = std::make_shared<Answering>();
        prompter->answer = 1;
        // Has to be in place before the prompt, as the question is asked during that call.
        modal::set_prompter(*window, prompter);
        files::prompt_file_now(*w, *window, files::FilePrompt { files::FilePrompt::Trash { true, rel("Sub/a.md") } });
        QCOMPARE(prompter->asked.size(), std::size_t(1));
        QCOMPARE(prompter->cancels.front(), QStringLiteral("Anuluj"));
        QCOMPARE(prompter->asked.front().label, QStringLiteral("Przenieś do Kosza"));
        // Answer 1 went ahead with the move, so with cancel first it stands for the button after
        // it. The file is gone without a turn of the loop, because the prompter answered at once.
        QVERIFY(!fs::exists(root / "Sub" / "a.md"));
        modal::set_prompter(*window, nullptr);
    }

    void the_new_document_dialog_shows_its_choices()
    {
        files::new_note(*w, *window);
        QWidget* dialog = modal_window();
        QVERIFY(dialog);
        settle();
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("new-document-name"));
        QTRY_VERIFY(name->hasFocus());
        auto* notebook = dialog->findChild<QPushButton*>(QStringLiteral("new-document-notebook"));
        auto* folder = dialog->findChild<QPushButton*>(QStringLiteral("new-document-folder"));
        QCOMPARE(notebook->text(), QStringLiteral("Notes"));
        // With this single notebook its button shows the name but cannot be pressed, while the
        // folder can still be chosen.
        QVERIFY(!notebook->isEnabled());
        QCOMPARE(folder->text(), QStringLiteral("Folder główny"));
        QVERIFY(folder->isEnabled());
        auto* note = dialog->findChild<QAbstractButton*>(QStringLiteral("new-document-type-0"));
        auto* canvas = dialog->findChild<QAbstractButton*>(QStringLiteral("new-document-type-2"));
        // The note type starts chosen, and picking another has to clear it, so both buttons are
        // checked before and after the click.
        QVERIFY(note->isChecked());
        QVERIFY(!canvas->isChecked());
        canvas->click();
        QVERIFY(canvas->isChecked());
        QVERIFY(!note->isChecked());
        QTest::keyClicks(name, QStringLiteral("Board"));
        QTest::keyClick(name, Qt::Key_Return, Qt::ControlModifier);
        // Ctrl+Return creates nothing here either. The plain key then makes a .canvas file, which
        // shows that the chosen type decides the extension.
        QVERIFY(!fs::exists(root / "Board.canvas"));
        QTest::keyClick(name, Qt::Key_Return);
        QVERIFY(fs::exists(root / "Board.canvas"));
        settle();
        QVERIFY(!modal_window());
    }

    void the_new_document_dialog_shows_a_failure()
    {
        files::new_note(*w, *window);
        QWidget* dialog = modal_window();
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("new-document-name"));
        // The notebook already holds Plan.md, and the default type is a note, so this name
        // collides.
        QTest::keyClicks(name, QStringLiteral("Plan"));
        dialog->findChild<QPushButton*>(QStringLiteral("create-document"))->click();
        auto* error = dialog->findChild<QLabel*>(QStringLiteral("new-document-error"));
        QVERIFY(!error->isHidden());
        QVERIFY(!error->text().isEmpty());
        // The existing note must keep its contents: a failed creation may not overwrite it.
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("# Plan\n"));
    }

    void the_trash_preview_shows_a_note_or_an_empty_folder_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<int>("height");
        QTest::newRow("note") << false << files::view::TRASH_PREVIEW_TEXT_HEIGHT;
        QTest::newRow("folder") << true << files::view::TRASH_PREVIEW_FOLDER_HEIGHT;
    }
    void the_trash_preview_shows_a_note_or_an_empty_folder()
    {
        QFETCH(bool, folder);
        QFETCH(int, height);
        // Without a text the preview stands for a folder; the note row fills it in below.
        files::TrashPreview preview { "Plan", std::nullopt, root, rel("Sub/Plan.md") };
        if (!folder)
            preview.text = "# Heading\n\n<b>not markup</b> [link](https://example.com)\n";
        files::file_views().show_trash_preview(*window, preview);
        QWidget* dialog = modal_window();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Podgląd z Kosza"));
        QCOMPARE(dialog->size(), QSize(files::view::TRASH_PREVIEW_WIDTH, height));
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("trash-preview-title"))->text(), QStringLiteral("Plan"));
        auto* text = dialog->findChild<QTextBrowser*>(QStringLiteral("trash-preview"));
        auto* empty = dialog->findChild<QLabel*>(QStringLiteral("trash-preview-empty"));
        // Exactly one of the two widgets exists: the browser for a note, the label for a folder.
        QCOMPARE(text == nullptr, folder);
        QCOMPARE(empty != nullptr, folder);
        if (folder) {
            QCOMPARE(empty->text(), QStringLiteral("Pusty folder"));
            return;
        }
        // The text holds a link and tags, so the browser must neither be editable nor follow links
        // by itself.
        QVERIFY(text->isReadOnly());
        QVERIFY(!text->openLinks() && !text->openExternalLinks());
        // The note is read in the background.
        QTRY_VERIFY2(text->toPlainText().startsWith(QStringLiteral("Heading")), qPrintable(text->toPlainText()));
    }

    void a_long_trashed_note_opens_at_its_top()
    {
        std::string text = "# First heading\n\n";
        // Two hundred paragraphs are far taller than the dialog, so there is something to scroll.
        for (int i = 0; i < 200; ++i)
            text += "Line " + std::to_string(i) + " of a long note.\n\n";
        auto* shown = shown_long_trash_preview(text);
        QVERIFY(shown);
        // A view not yet laid out also reports a scroll value of 0, so the position means
        // something only once there is a range.
        QTRY_VERIFY(shown->verticalScrollBar()->maximum() > 0);
        QCOMPARE(shown->verticalScrollBar()->value(), 0);
        QCOMPARE(shown->textCursor().position(), 0);
    }

    // A note of many pieces grows at its end until it is whole, the view
    // staying at its top; closed while it grows, nothing more comes.
    void a_long_trashed_note_grows_to_the_whole_note_at_its_top_and_stops_when_closed()
    {
        // A document or its pieces touched from the wrong thread.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject|QTextDocument|[Tt]hread")));
        std::string text = "# First heading\n\n";
        // The items form blocks 1 to 3000, after the heading in block 0; i = 0 gives "1. Item 0 of
        // a long list".
        for (int i = 0; i < 3000; ++i)
            text += std::to_string(i + 1) + ". Item " + std::to_string(i) + " of a long list\n";
        // The newline in front leaves a blank line after the last item, so the first paragraph
        // does not run on into the list.
        for (int i = 0; i < 3000; ++i)
            text += "\nParagraph " + std::to_string(i) + " of a long note.\n";
        // The reference: the same text parsed in one go with the same dialect. The pieces must add
        // up to exactly this.
        QTextDocument whole;
        whole.setMarkdown(qt(text), QTextDocument::MarkdownDialectGitHub);
        auto* shown = shown_long_trash_preview(text);
        QVERIFY(shown);
        // The beginning is awaited first and the whole after it, as the note arrives piece by
        // piece.
        QTRY_VERIFY_WITH_TIMEOUT(shown->toPlainText().startsWith(QStringLiteral("First heading")), 120000);
        QTRY_COMPARE_WITH_TIMEOUT(shown->toPlainText(), whole.toPlainText(), 120000);
        QCOMPARE(shown->verticalScrollBar()->value(), 0);
        QCOMPARE(shown->textCursor().position(), 0);
        // One list still, numbered through.
        QVERIFY(shown->document()->findBlockByNumber(3000).textList());
        // Blocks 1 and 3000 are the first and last items. Sharing one QTextList means the pieces
        // were joined; a list per piece would start its numbering again.
        QCOMPARE(shown->document()->findBlockByNumber(1).textList(), shown->document()->findBlockByNumber(3000).textList());
        modal::close(modal_window());
        QTRY_VERIFY(!modal_window());

        shown = shown_long_trash_preview(text);
        QVERIFY(shown);
        // Turns null when the browser is destroyed, which is how the test sees the closing finish.
        QPointer<QTextBrowser> closing(shown);
        // Waiting just for the beginning lets the dialog be closed while the rest may still be on
        // its way.
        QTRY_VERIFY_WITH_TIMEOUT(shown->toPlainText().startsWith(QStringLiteral("First heading")), 120000);
        modal::close(modal_window());
        QTRY_VERIFY(!closing);
        // Background work is run out first and the loop then turned, so that a late piece for the
        // closed browser would be delivered now, where a warning fails the test.
        tavrik_desktop::background::pool().waitForDone();
        settle();
        QVERIFY(!modal_window());
    }

    // 350,000 headings are some 15M px tall in the preview, past where Qt's
    // layout never returns (about 8.4M px): the preview shows a message.
    void a_trashed_note_too_tall_to_lay_out_shows_a_message()
    {
        std::string text;
        // One heading with its blank line is 6 bytes, so 2,100,000 bytes are set aside.
        text.reserve(350'000 * 6);
        // 15M px over 350,000 headings is about 43 px each, 10 of them the margin tidy sets.
        // Passing 8.4M px thus takes some 195,000 headings; smaller headings or margins in the
        // preview would raise that number.
        for (int i = 0; i < 350'000; ++i)
            text += "# ab\n\n";
        auto* shown = shown_long_trash_preview(text);
        QVERIFY(shown);
        const QString message = qt(locale::tr("Ta notatka jest zbyt długa, by pokazać jej podgląd."));
        QTRY_COMPARE_WITH_TIMEOUT(shown->toPlainText(), message, 240000);
        // Laid out to its end, the loop running meanwhile.
        QTRY_VERIFY(shown->document()->lastBlock().layout()->lineCount() > 0);
        // The message replaces the note's text alone; the title above it stays.
        QCOMPARE(modal_window()->findChild<QLabel*>(QStringLiteral("trash-preview-title"))->text(), QStringLiteral("Long"));
    }

    void the_trash_preview_reads_pictures_only_inside_the_notebook()
    {
        // Four pixels square, so that the size identifies the picture when it is loaded below.
        QImage picture(4, 4, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(QString::fromStdString((root / "Sub" / "in.png").string())));
        // A real picture, so a null result for its path comes from the refusal and not from a
        // missing file.
        QVERIFY(picture.save(QString::fromStdString((scratch->root() / "out.png").string())));
        // The former path puts the note in Sub, so in.png is looked for there, while ../../out.png
        // climbs two levels and leaves the notebook.
        files::TrashPreview preview { "Plan", std::string("![a](in.png) ![b](../../out.png)\n"), root, rel("Sub/Plan.md") };
        // Built without a modal or a parent, so the test owns the widget and frees it.
        std::unique_ptr<QWidget> content(files::view::trash_preview(preview, nullptr));
        auto* text = content->findChild<QTextBrowser*>(QStringLiteral("trash-preview"));
        QVERIFY(text);
        // The note's own document, read in the background.
        QTRY_VERIFY(!text->document()->isEmpty());
        // Asking the document takes the same route as drawing a picture, through the browser's
        // loadResource. The answer may be an image or the file's raw bytes, so both are turned
        // into a QImage.
        auto image = [&](const QUrl& url) {
            const QVariant loaded = text->document()->resource(QTextDocument::ImageResource, url);
            return loaded.canConvert<QImage>() ? qvariant_cast<QImage>(loaded)
                                               : QImage::fromData(loaded.toByteArray());
        };
        QCOMPARE(image(QUrl(QStringLiteral("in.png"))).size(), QSize(4, 4));
        QVERIFY(image(QUrl(QStringLiteral("../../out.png"))).isNull());
        // The same picture by its absolute file URL, which takes the other branch of loadResource
        // and must be refused too.
        const QString outside = QString::fromStdString((scratch->root() / "out.png").string());
        QVERIFY(image(QUrl::fromLocalFile(outside)).isNull());
    }
};

// Supplies main with a QApplication, which widgets need. The moc include after it is required
// because the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
