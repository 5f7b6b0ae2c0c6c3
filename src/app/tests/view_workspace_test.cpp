// The ports the shell fills in a real workspace: other windows open through
// the shell's opener, with the session moved along, and a window knows its
// screen.
#include "tavrik_desktop/app/view_workspace.h"
#include "tavrik_desktop/app/windows.h"
#include "tavrik_desktop/workspace/view/drag/sidebar_drag.h"
#include "tavrik_desktop/workspace/view/frame.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QMimeData>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using namespace tavrik_desktop;
using namespace tavrik_desktop::app;

// Runs ViewWorkspace and open_workspace_window against an opener that only takes notes. The opener
// from recorder() stores each request in m_asked and gives back success with a null window, or an
// error once m_fail is set; the tests read m_asked to see what got through. Most tests build the
// port directly with open_main, while the first-frame test goes through the factory and the event
// loop. cleanup() runs after each test, so windows, records and the failure switch do not reach
// the next one.
class ViewWorkspaceTest : public QObject {
    Q_OBJECT

private:
    std::vector<std::pair<WindowTarget, bool>> m_asked;
    bool m_fail = false;

    // The lambda holds `this`, so an opener must not be called after the test object is gone.
    // Success carries a null widget: the tests here look at the request and the error, not at a
    // new window.
    OpenWindow recorder()
    {
        return [this](WindowTarget target, bool no_state_files) -> tavrik_common::Result<QWidget*, WindowError> {
            // Recorded before the failure check, so a refused request is in m_asked too; the error
            // test reads it there as m_asked[1].
            m_asked.emplace_back(std::move(target), no_state_files);
            if (m_fail)
                return WindowError { "Cannot create the window", { "no screen is connected" } };
            return static_cast<QWidget*>(nullptr);
        };
    }

    ViewWorkspace* open_main(QWidget* window)
    {
        return new ViewWorkspace(WindowTarget { WindowTarget::Main {} }, true, window, recorder());
    }

private slots:
    void cleanup()
    {
        // The list is a snapshot, and deleting one window can take another in it along. The
        // QPointer is null by then, and deleting null does nothing.
        QList<QPointer<QWidget>> windows;
        for (QWidget* widget : QApplication::topLevelWidgets())
            windows << widget;
        for (const auto& window : windows)
            delete window.data();
        m_asked.clear();
        // Reset here rather than in the test that sets it, because a failed check leaves that test
        // early.
        m_fail = false;
    }

    // A window shown after its build: its views are made, at its size,
    // while it is still hidden, in the turn after the build; it shows in
    // the turn after that with them, and a click then reaches them at once.
    // Closed before its show, it goes without showing.
    void a_window_shown_after_its_build_has_its_views_from_the_first_frame()
    {
        QTemporaryDir dir;
        QFile note(dir.filePath(QStringLiteral("Plan.md")));
        QVERIFY(note.open(QIODevice::WriteOnly));
        note.write("# Plan\n");
        // Closing writes the buffered text out, so the note is complete on disk before the folder
        // is opened as a notebook.
        note.close();
        Context context;
        context.make_workspace = view_workspace_factory(recorder());
        context.showing = Showing::AfterBuild;
        const WindowTarget target { WindowTarget::Main { std::filesystem::path(dir.path().toStdString()), false } };
        auto opened = open_workspace_window(context, target, true);
        QVERIFY(opened);
        QPointer<QWidget> window = *opened;
        QVERIFY(!window->isVisible());
        QVERIFY(!window->findChild<QWidget*>(QStringLiteral("header-bar")));

        // The turn after the build: the views, at the window's size.
        QCoreApplication::sendPostedEvents();
        // Posted events are sent by hand instead of waiting, since a wait could run both turns and
        // hide the step between them. This check fails if building and showing fall together.
        QVERIFY(!window->isVisible());
        auto* header = window->findChild<QWidget*>(QStringLiteral("header-bar"));
        auto* content = window->findChild<QWidget*>(QStringLiteral("content-body"));
        QVERIFY(header && content);
        // Sizes must already agree while the window is hidden; a root still at its default size
        // would make the first frame jump.
        QCOMPARE(window->findChild<QWidget*>(QStringLiteral("workspace-root"))->size(), window->size());
        QVERIFY(!content->findChildren<QWidget*>().isEmpty());

        // The next one shows it with them.
        QCoreApplication::sendPostedEvents();
        QVERIFY(window->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(header->isVisible());
        QCOMPARE(header->width(), window->width());
        auto* toggle = window->findChild<QAbstractButton*>(QStringLiteral("toggle-sidebar"));
        QVERIFY(toggle && toggle->isVisible());
        toggle->click();
        // Both lookups are repeated on each try, because the sidebar may not exist until the click
        // has been worked through. The first one guards the second against null.
        QTRY_VERIFY(window->findChild<QWidget*>(QStringLiteral("notebook-sidebar"))
            && window->findChild<QWidget*>(QStringLiteral("notebook-sidebar"))->isVisible());

        auto again = open_workspace_window(context, target, true);
        QVERIFY(again);
        QPointer<QWidget> closed = *again;
        // No events are sent between the build and this close, so the turns that would make the
        // views and show the window are still to come. The pointer going null shows that the
        // window deleted itself.
        QVERIFY(closed->close());
        QTRY_VERIFY(!closed);
    }

    void another_window_opens_through_the_shell()
    {
        auto* window = new QWidget;
        ViewWorkspace* port = open_main(window);
        QVERIFY(port->workspace());
        const auto& ports = port->workspace()->ports();

        // The port returns an optional error text, so an empty value means success, even though
        // the recorder made no window.
        auto failed = ports.open_workspace_window(
            workspace::WindowTarget { workspace::WindowTarget::Main { std::filesystem::path("/notes"), true } }, true);
        QVERIFY(!failed);
        QCOMPARE(m_asked.size(), std::size_t(1));
        // get_if gives null when the target is of another kind, so the pointer is checked before
        // its fields are read.
        auto* main = std::get_if<WindowTarget::Main>(&m_asked[0].first.value);
        QVERIFY(main);
        QCOMPARE(main->path, std::optional<std::filesystem::path>("/notes"));
        QVERIFY(main->open_demo_note);
        QVERIFY(m_asked[0].second);

        // The opener's error reaches the workspace as its text.
        m_fail = true;
        failed = ports.open_workspace_window(workspace::WindowTarget { workspace::WindowTarget::Main {} }, false);
        // The title and the detail are joined with a colon and a space. m_asked is not cleared
        // within a test, so this second request is at index 1.
        QCOMPARE(failed, std::optional<std::string>("Cannot create the window: no screen is connected"));
        QVERIFY(!m_asked[1].second);
    }

    void a_note_target_carries_its_session_and_screen()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QFile note(folder.filePath("a.md"));
        QVERIFY(note.open(QIODevice::WriteOnly));
        note.write("# A\n");
        note.close();
        auto session = tavrik_core::NotebookSession::open(folder.path().toStdString());
        QVERIFY(session);
        // One file in the folder gives one entry. The same count is read from the passed session
        // below, which shows that the opened notebook arrived and not an empty one.
        QCOMPARE(session->snapshot().entries.size(), std::size_t(1));

        // A note window asked for by the workspace reaches the opener with
        // the session and the screen it was given.
        auto* window = new QWidget;
        ViewWorkspace* port = open_main(window);
        QVERIFY(port->workspace());
        // The session is moved out here, so `session` must not be read after this call; further
        // checks go through the recorded target.
        const auto failed = port->workspace()->ports().open_workspace_window(
            WindowTarget { WindowTarget::Note { std::move(*session), QStringLiteral("HDMI-1") } }, false);
        QVERIFY(!failed);
        QCOMPARE(m_asked.size(), std::size_t(1));
        auto* passed = std::get_if<WindowTarget::Note>(&m_asked[0].first.value);
        QVERIFY(passed);
        QCOMPARE(passed->session.snapshot().entries.size(), std::size_t(1));
        QCOMPARE(passed->display, std::optional<QString>("HDMI-1"));
    }

    void a_window_reports_its_screen()
    {
        auto* window = new QWidget;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        ViewWorkspace* port = open_main(window);
        QVERIFY(port->workspace());
        // Compared with the name the window's own screen reports, so the test holds on whichever
        // platform screen it runs.
        QCOMPARE(port->workspace()->ports().window_display(), std::optional<QString>(window->screen()->name()));
    }

    // The window frame reads the one drag record, and every window redraws
    // when a drag starts or ends.
    void the_frame_sees_the_sidebar_drag_of_the_drag_record()
    {
        using workspace::view::ActiveDrag;
        using workspace::view::drag::DragRecord;
        using workspace::view::drag::SidebarDrag;
        auto* window = new QWidget;
        ViewWorkspace* port = open_main(window);
        // The spy starts after the port is built, so changes during the build are not counted.
        QSignalSpy redraws(port->workspace(), &workspace::Workspace::changed);
        const auto path = tavrik_notebook::NotebookPath::make("a.md").value();
        auto& record = DragRecord::global();
        QCOMPARE(sidebar_drag_kind(), ActiveDrag::None);
        // begin() hands over the mime data, which the unique_ptr frees. The last field of the
        // entry decides the kind: true gives Document, false gives Folder.
        std::unique_ptr<QMimeData> document(record.begin(SidebarDrag { SidebarDrag::Entry { "/n", path, "a", true } }));
        QCOMPARE(sidebar_drag_kind(), ActiveDrag::Document);
        QCOMPARE(redraws.size(), 1);
        // No end() comes between the drags: a new begin() replaces the record's current drag, and
        // still counts as one redraw.
        std::unique_ptr<QMimeData> folder(record.begin(SidebarDrag { SidebarDrag::Entry { "/n", path, "a", false } }));
        QCOMPARE(sidebar_drag_kind(), ActiveDrag::Folder);
        std::unique_ptr<QMimeData> notebook(record.begin(SidebarDrag { SidebarDrag::Notebook { "/n", "n" } }));
        QCOMPARE(sidebar_drag_kind(), ActiveDrag::Notebook);
        record.end();
        QCOMPARE(sidebar_drag_kind(), ActiveDrag::None);
        // Three begins and one end make four redraws. The record is shared by the whole process,
        // so the end() also leaves it empty for whatever runs next.
        QCOMPARE(redraws.size(), 4);
    }
};

// Hands the test out as a plain QObject, so the class can stay in this source file; the caller
// owns it.
std::unique_ptr<QObject> make_view_workspace_test()
{
    return std::make_unique<ViewWorkspaceTest>();
}

#include "view_workspace_test.moc"
