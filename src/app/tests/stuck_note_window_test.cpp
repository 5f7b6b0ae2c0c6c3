// The real program window with the real note page on notes that cannot be
// saved as usual: a note whose file is read-only opens read-only and says
// so; a note whose save starts failing while the user types asks what to do
// on closing, and keeps the text until the user chooses; a note whose task
// file is damaged saves, names that file and lets the user go. Keys reach
// the page as key events, the window closes through its close event, and
// the files are the oracle.
#include "tavrik_common/digest.h"
#include "tavrik_desktop/app/view_workspace.h"
#include "tavrik_desktop/app/windows.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/web_editor/snapshot.h"
#include "tavrik_desktop/workspace/web_editor/web_editor.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "page_script.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace tavrik_desktop;
namespace we = tavrik_desktop::workspace::web_editor;
namespace fs = std::filesystem;

namespace {

// Only how long a wait may last before the test gives up on a state that
// never comes.
constexpr int PATIENCE_MS = 60000;

using tavrik_desktop::workspace::web_editor::testing::run_script;

workspace::Selection document(const char* path)
{
    return workspace::Selection::Document { tavrik_notebook::NotebookPath::make(path).value() };
}

std::string file_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

fs::path draft_of(const fs::path& root, const char* note)
{
    return root / ".tavrik" / "drafts" / tavrik_common::sha256_hex(note) / "draft.md";
}

// The visible top-level window showing the unsaved-text question.
QWidget* question()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->findChild<QWidget*>(QStringLiteral("unsaved-question")))
            return top;
    return nullptr;
}

} // namespace

class StuckNoteWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    fs::path m_root;
    QPointer<QWidget> m_window;

    workspace::Workspace& w()
    {
        auto* port = dynamic_cast<app::ViewWorkspace*>(app::workspace_of(m_window));
        return *port->workspace();
    }
    QWebEngineView* page_view() { return m_window->findChild<QWebEngineView*>(); }

    void open_window()
    {
        app::Context context;
        context.make_workspace = app::view_workspace_factory({});
        auto opened = open_workspace_window(context, app::WindowTarget { app::WindowTarget::Main { m_root, false } }, true);
        QVERIFY(opened);
        m_window = *opened;
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
    }

    // Opens `note` and waits until the page shows `shown`, focused, with the
    // caret at the end of its last paragraph.
    void open_note(const char* note, const QString& shown)
    {
        workspace::navigation::navigate(w(), document(note));
        QTRY_VERIFY_WITH_TIMEOUT(we::note_page(w()) && we::note_page(w())->ready, PATIENCE_MS);
        QWebEngineView* view = page_view();
        QTRY_VERIFY_WITH_TIMEOUT(run_script(view, QStringLiteral("document.querySelector('#editor .ProseMirror')?.innerText ?? ''"))
                                     .toString()
                                     .contains(shown),
            PATIENCE_MS);
        m_window->activateWindow();
        QApplication::setActiveWindow(m_window);
        view->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(view->focusProxy() && view->focusProxy()->hasFocus(), PATIENCE_MS);
        run_script(view, QStringLiteral(
            "(() => { const editor = document.querySelector('#editor .ProseMirror'); editor.focus();"
            " const paragraphs = editor.querySelectorAll('p'); const last = paragraphs[paragraphs.length - 1];"
            " const range = document.createRange(); range.selectNodeContents(last); range.collapse(false);"
            " const selection = window.getSelection(); selection.removeAllRanges(); selection.addRange(range); })()"));
    }

    void type(const char* letters)
    {
        for (const char* c = letters; *c; ++c) {
            QTest::keyClick(page_view()->focusProxy(), *c);
            QTest::qWait(30);
        }
    }

    QString error_line()
    {
        auto* bar = m_window->findChild<QWidget*>(QStringLiteral("error-bar"));
        if (!bar || !bar->isVisible())
            return {};
        return QString::fromStdString(w().error.value_or(""));
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_root = fs::canonical(m_dir->path().toStdString());
        write(m_root / "Plan.md", "# Plan\n\nHello\n");
        write(m_root / "Other.md", "# Other\n\nSecond note\n");
    }
    void cleanup()
    {
        delete m_window.data();
        QCoreApplication::processEvents();
        for (const auto& entry : fs::recursive_directory_iterator(m_root))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
        m_dir.reset();
    }

    void a_read_only_note_opens_read_only_and_says_which_file()
    {
        write(m_root / "Notes" / "ro-note.md", "# Read only\n\nKept as it is\n");
        fs::permissions(m_root / "Notes" / "ro-note.md", fs::perms::owner_read | fs::perms::group_read);
        open_window();
        open_note("Notes/ro-note.md", QStringLiteral("Kept as it is"));
        QTRY_VERIFY_WITH_TIMEOUT(error_line().contains(QStringLiteral("Notes/ro-note.md")), PATIENCE_MS);
        type("xyz");
        QTest::qWait(600);
        QVERIFY(!workspace::has_unsaved_editor(w()));
        QCOMPARE(file_text(m_root / "Notes" / "ro-note.md"), std::string("# Read only\n\nKept as it is\n"));
        // Nothing unsaved: the window closes at once.
        m_window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!m_window || !m_window->isVisible(), PATIENCE_MS);
    }

    void a_note_that_stops_saving_asks_on_closing_and_keeps_the_text_until_the_user_chooses()
    {
        open_window();
        open_note("Plan.md", QStringLiteral("Hello"));
        // The file turns read-only behind the window's back.
        fs::permissions(m_root / "Plan.md", fs::perms::owner_read | fs::perms::group_read);
        type("abc");
        QTRY_VERIFY_WITH_TIMEOUT(workspace::has_unsaved_editor(w()), PATIENCE_MS);

        m_window->close();
        QWidget* asked = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((asked = question()), PATIENCE_MS);
        QVERIFY(asked->findChild<QLabel*>(QStringLiteral("unsaved-reason"))
                    ->text()
                    .contains(QStringLiteral("Could not save Plan.md: Document is read-only")));
        QTest::mouseClick(asked->findChild<QPushButton*>(QStringLiteral("unsaved-keep")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!question(), PATIENCE_MS);
        QTest::qWait(300);
        QVERIFY(m_window && m_window->isVisible());
        QCOMPARE(file_text(m_root / "Plan.md"), std::string("# Plan\n\nHello\n"));
        QCOMPARE(file_text(draft_of(m_root, "Plan.md")), std::string("# Plan\n\nHelloabc\n"));

        m_window->close();
        QTRY_VERIFY_WITH_TIMEOUT((asked = question()), PATIENCE_MS);
        QTest::mouseClick(asked->findChild<QPushButton*>(QStringLiteral("unsaved-discard")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!m_window || !m_window->isVisible(), PATIENCE_MS);
        QCOMPARE(file_text(m_root / "Plan.md"), std::string("# Plan\n\nHello\n"));
    }

    void a_damaged_task_file_is_named_left_as_it_is_and_the_note_can_be_left()
    {
        const std::string damaged = "<!-- tavrik:task {\"v\":1,\"id\":\"tsk_ca";
        write(m_root / "Calls.md",
            "# Calls\n\n- [ ] Call Ann <!-- tavrik:task {\"v\":3,\"id\":\"tsk_call\"} -->\n\nNotes here\n");
        write(m_root / ".tavrik" / "tasks" / "tsk_call.md", damaged);
        open_window();
        open_note("Calls.md", QStringLiteral("Notes here"));
        type("q");
        QTRY_VERIFY_WITH_TIMEOUT(file_text(m_root / "Calls.md").find("Notes hereq") != std::string::npos, PATIENCE_MS);
        QTRY_VERIFY_WITH_TIMEOUT(error_line().contains(QStringLiteral("Calls.md was saved, but its tasks were not "
                                                                      "committed: .tavrik/tasks/tsk_call.md: Invalid task file")),
            PATIENCE_MS);

        // Another note, as the sidebar opens it.
        workspace::navigation::navigate_from_ui(w(), document("Other.md"));
        QTRY_COMPARE_WITH_TIMEOUT(w().session->selection(), document("Other.md"), PATIENCE_MS);
        QCOMPARE(file_text(m_root / ".tavrik" / "tasks" / "tsk_call.md"), damaged);
        m_window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!m_window || !m_window->isVisible(), PATIENCE_MS);
        QCOMPARE(file_text(m_root / ".tavrik" / "tasks" / "tsk_call.md"), damaged);
    }
};

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    we::apply_rendering();
    we::register_schemes();
    QApplication app(argc, argv);
    StuckNoteWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "stuck_note_window_test.moc"
