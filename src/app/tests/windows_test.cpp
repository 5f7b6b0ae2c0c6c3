// Workspace windows on the offscreen platform: sizes, the close decision
// with dialogs and popovers, and the actions at the window's root.
#include "tavrik_desktop/app/actions.h"
#include "tavrik_desktop/app/run.h"
#include "tavrik_desktop/app/modal_port.h"
#include "tavrik_desktop/app/windows.h"
#include "tavrik_desktop/modal/modal.h"

#include "fakes.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QKeySequence>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tavrik_desktop;
using namespace tavrik_desktop::app;
using tavrik_test::FakeWorkspace;

// Opens real windows through open_workspace_window with a FakeWorkspace behind each, then checks
// their geometry, their closing and the way actions travel from key to workspace. context()
// supplies the factory, which adds each fake to m_made in order of opening, and a fake's `calls`
// list shows what reached it. Dialogs come from the real modal code, except where RecordingModals
// stands in to note raise requests. The metatype declared here lets an Action be a column in a
// test's data table.
Q_DECLARE_METATYPE(tavrik_desktop::Action)

namespace {

// A registry in which `owner` has a popover open; records raise requests.
class RecordingModals final : public ModalPort {
public:
    explicit RecordingModals(QWidget* owner) : m_owner(owner) {}
    // Never blocking while is_open() is true for the owner: together they describe a popover, not
    // a dialog.
    bool blocks_owner(QWidget*) const override { return false; }
    bool is_open(QWidget* owner) const override { return owner == m_owner; }
    void close(QWidget*) override {}
    // Once set, the flag stays set, and a request for another window does not set it.
    void raise(QWidget* owner) override { raised = raised || owner == m_owner; }
    bool raised = false;

private:
    QWidget* m_owner;
};

// A real dialog (or, with an anchor, a popover) of `owner`.
QPointer<QWidget> open_modal(QWidget* owner, bool popover)
{
    // With an anchor the modal is a popover, without one a dialog; the close tests depend on this
    // difference. The result is a QPointer because the modal can be deleted while a test still
    // holds it.
    modal::Options options;
    options.title = QStringLiteral("Test");
    options.size = QSize(300, 200);
    if (popover)
        options.anchor = QRectF(10, 10, 20, 20);
    return modal::open(owner, std::move(options), [](QWidget*) { return new QLabel(QStringLiteral("content")); });
}

} // namespace

class WindowsTest : public QObject {
    Q_OBJECT

private:
    RegistryModals m_modals;
    // Plain pointers to fakes owned by their windows: once a window is deleted, its entry must not
    // be followed.
    QList<FakeWorkspace*> m_made;
    // Copied into a fake when it is made. Set it before open(); a later change has to go to the
    // fake's own close_answer.
    bool m_close_answer = true;

    // The lambda keeps `this` and so fills the m_made of the running test. The index of a fake is
    // the order in which its window was opened.
    Context context()
    {
        return Context { &m_modals, [this](WindowTarget target, bool no_state_files, QWidget* window) {
                            auto* workspace = new FakeWorkspace(std::move(target), no_state_files, window);
                            workspace->close_answer = m_close_answer;
                            m_made << workspace;
                            return workspace;
                        } };
    }

    QWidget* open(WindowTarget target, bool no_state_files = false)
    {
        auto window = open_workspace_window(context(), std::move(target), no_state_files);
        // QVERIFY leaves a function with a bare return, which does not fit one that returns a
        // window, so a failed open stops the whole run with the error text.
        if (!window)
            qFatal("window did not open: %s", window.error().text().c_str());
        return *window;
    }

private slots:
    void cleanup()
    {
        // Deleting a window deletes its dialogs too: guard each pointer.
        QList<QPointer<QWidget>> windows;
        for (QWidget* widget : QApplication::topLevelWidgets())
            windows << widget;
        for (const auto& window : windows)
            delete window.data();
        // Cleared only after the windows are gone, since deleting them leaves these pointers
        // dangling.
        m_made.clear();
        m_close_answer = true;
    }

    void sizes_titles_and_minimums_data()
    {
        // The table holds a number for the kind instead of a target, because note and task targets
        // need a session, which the test body opens on its own temporary folder.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QString>("title");
        QTest::newRow("main") << 0 << QSize(1280, 800) << QSize(760, 500) << "Tavrik";
        QTest::newRow("note") << 1 << QSize(680, 640) << QSize(360, 360) << "";
        QTest::newRow("task") << 2 << QSize(460, 580) << QSize(320, 320) << "Kupić mleko";
    }
    void sizes_titles_and_minimums()
    {
        QFETCH(int, kind);
        QFETCH(QSize, size);
        QFETCH(QSize, minimum);
        QFETCH(QString, title);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        auto session = tavrik_core::NotebookSession::open(folder.path().toStdString());
        QVERIFY(session);
        // Only the chosen branch runs, so the session is moved at most once; for a main window it
        // stays unused.
        WindowTarget target = kind == 0 ? WindowTarget { WindowTarget::Main {} }
            : kind == 1 ? WindowTarget { WindowTarget::Note { std::move(*session), std::nullopt } }
                        : WindowTarget { WindowTarget::Task { std::move(*session), {}, "Kupić mleko", std::nullopt } };
        QWidget* window = open(std::move(target), true);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->windowTitle(), title);
        QCOMPARE(window->minimumSize(), minimum);
        const QRect available = window->screen()->availableGeometry();
        // The order matters: first cut to the screen, then raised to the minimum, so the minimum
        // wins. A main window on a free area of 1000 × 450 would be 1000 × 500, taller than the
        // screen.
        QCOMPARE(window->geometry().size(), size.boundedTo(available.size()).expandedTo(minimum));
        // Centred, give or take the frame the platform adds.
        QVERIFY((window->geometry().center() - available.center()).manhattanLength() <= 4);
        // No smaller than the minimum.
        window->resize(100, 100);
        // 100 × 100 is below each row's minimum, so both sides are pulled up to it.
        QCOMPARE(window->size(), minimum);
        // The flag reaches the workspace unchanged.
        QCOMPARE(m_made.size(), 1);
        QCOMPARE(m_made[0]->no_state_files, true);
        QCOMPARE(workspace_of(window), m_made[0]);
    }

    void centred_bounds_fit_the_screen()
    {
        // The spare space is halved: (1400 - 1280) / 2 = 60 and (900 - 800) / 2 = 50.
        QCOMPARE(centred_bounds(QRect(0, 0, 1400, 900), QSize(1280, 800), QSize(760, 500)), QRect(60, 50, 1280, 800));
        // The screen is smaller than the wanted size both ways, so the window takes all of it and
        // starts at the screen's own x of 100, not at 0.
        QCOMPARE(centred_bounds(QRect(100, 0, 1024, 700), QSize(1280, 800), QSize(760, 500)), QRect(100, 0, 1024, 700));
        // The minimum beats a 600 × 400 screen. Only the size is compared, since no position can
        // make the window fit.
        QCOMPARE(centred_bounds(QRect(0, 0, 600, 400), QSize(1280, 800), QSize(760, 500)).size(), QSize(760, 500));
    }

    void a_moved_window_is_kept_inside_the_screen_data()
    {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QPoint>("kept");
        // The screen's free area: 1600 × 960 below a 40 px panel.
        QTest::newRow("inside") << QRect(160, 100, 880, 560) << QPoint(160, 100);
        // Both edges are pushed in: x from -40 to 0, and y from -20 to 40, the lower edge of the
        // panel.
        QTest::newRow("past the top left") << QRect(-40, -20, 1280, 800) << QPoint(0, 40);
        // The far edges decide: x is 1600 - 1280 = 320, and y is 40 + 960 - 800 = 200.
        QTest::newRow("past the bottom right") << QRect(700, 500, 1280, 800) << QPoint(320, 200);
        // Nothing fits, so the top left corner wins and the overhang goes to the right and the
        // bottom, which keeps the top of the window in reach.
        QTest::newRow("larger than the screen") << QRect(-100, -100, 2000, 1200) << QPoint(0, 40);
    }
    void a_moved_window_is_kept_inside_the_screen()
    {
        QFETCH(QRect, frame);
        QFETCH(QPoint, kept);
        QCOMPARE(kept_inside(QRect(0, 40, 1600, 960), frame), kept);
    }

    void an_open_dialog_is_raised_and_the_window_stays()
    {
        QWidget* window = open(WindowTarget { WindowTarget::Main {} });
        QPointer<QWidget> dialog = open_modal(window, false);
        QVERIFY(dialog);
        QVERIFY(m_modals.blocks_owner(window));
        // close() returns false when the close event is refused, which is how the test sees that
        // the dialog held the window back.
        QVERIFY(!window->close());
        QVERIFY(window->isVisible());
        QVERIFY(dialog->isVisible());
        // The workspace was not asked.
        QVERIFY(m_made[0]->calls.isEmpty());
    }

    void only_a_popover_closes_and_the_workspace_is_asked()
    {
        QWidget* window = open(WindowTarget { WindowTarget::Main {} });
        QPointer<QWidget> popover = open_modal(window, true);
        QVERIFY(popover);
        // A popover counts as open without blocking its owner; the next two checks pin down that
        // pair, on which the close decision rests.
        QVERIFY(m_modals.is_open(window));
        QVERIFY(!m_modals.blocks_owner(window));
        QPointer<QWidget> guard = window;
        QVERIFY(window->close());
        // Asked at once: read before the window (the workspace's parent)
        // deletes itself below.
        QCOMPARE(m_made[0]->calls, QStringList { "close_from_ui" });
        // Either end is accepted, hidden or already deleted, and it may come in a later turn of
        // the event loop.
        QTRY_VERIFY(popover.isNull() || !popover->isVisible());
        // The window deletes itself once closed.
        QTRY_VERIFY(guard.isNull());
    }

    void a_deferred_close_keeps_the_window()
    {
        // Has to come before open(), as the fake takes its answer when it is made.
        m_close_answer = false;
        QWidget* window = open(WindowTarget { WindowTarget::Main {} });
        QVERIFY(!window->close());
        QVERIFY(window->isVisible());
        // One call after one refused close: the workspace was asked once and the window did not
        // ask again by itself.
        QCOMPARE(m_made[0]->calls, QStringList { "close_from_ui" });
        // Once saved, the workspace closes the window itself.
        m_made[0]->close_answer = true;
        QVERIFY(window->close());
    }

    void a_gone_workspace_lets_the_window_close()
    {
        QWidget* window = open(WindowTarget { WindowTarget::Main {} });
        // The workspace goes first while its window lives on. The window has to notice this and
        // close without asking; m_made[0] must not be used from here on.
        delete m_made[0];
        QVERIFY(window->close());
    }

    void actions_are_named_and_bound()
    {
        QWidget* window = open(WindowTarget { WindowTarget::Main {} });
        QStringList names;
        int bound = 0;
        for (const auto& info : ACTIONS) {
            auto* action = window->findChild<QAction*>(QString::fromUtf8(info.name.data(), info.name.size()));
            QVERIFY2(action, info.name.data());
            names << action->objectName();
            if (!action->shortcuts().isEmpty())
                ++bound;
            // Addresses are compared, not contents: the lookup has to return the entry in the
            // ACTIONS table itself.
            QCOMPARE(&workspace::view::root_action_info(info.action), &info);
        }
        // names is filled in table order, so the first and last names below also fix where the
        // table begins and ends.
        QCOMPARE(names.size(), 13);
        QCOMPARE(names.first(), QStringLiteral("tavrik::SaveNote"));
        QCOMPARE(names.last(), QStringLiteral("tavrik::OpenAiPanel"));
        // One action of the thirteen has no shortcut: OpenAiPanel, the one with no row in the key
        // table below.
        QCOMPARE(bound, 12);
        // Names match byte for byte, as the program finds its actions.
        QVERIFY(!window->findChild<QAction*>(QStringLiteral("tavrik::savenote")));
        QCOMPARE(key_sequences("ctrl-shift-b"), QList<QKeySequence> { QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B) });
        QCOMPARE(key_sequences("ctrl-,"), QList<QKeySequence> { QKeySequence(Qt::CTRL | Qt::Key_Comma) });
        // Not the bracket itself: the X keyboard offers a press of it as the
        // bracket and as the brace, and two matches fire neither.
        QCOMPARE(key_sequences("ctrl-shift-["),
                 (QList<QKeySequence> { QKeySequence(Qt::CTRL | Qt::Key_BraceLeft),
                                        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_BraceLeft) }));
        // An empty binding gives an empty list, not a list with one empty sequence.
        QCOMPARE(key_sequences(""), QList<QKeySequence> {});
    }

    void keys_reach_the_workspace_data()
    {
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<QString>("call");
        QTest::newRow("save") << QKeySequence(Qt::CTRL | Qt::Key_S) << "save_from_ui";
        QTest::newRow("sidebar") << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B) << "toggle_sidebar";
        QTest::newRow("settings") << QKeySequence(Qt::CTRL | Qt::Key_Comma) << "open_settings_page";
        QTest::newRow("quit") << QKeySequence(Qt::CTRL | Qt::Key_Q) << "finish_from_ui";
        QTest::newRow("markdown") << QKeySequence(Qt::CTRL | Qt::Key_O) << "choose_markdown";
        QTest::newRow("notebook") << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O) << "choose_folder";
        QTest::newRow("search") << QKeySequence(Qt::CTRL | Qt::Key_F) << "show_search";
        QTest::newRow("refresh") << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R) << "refresh_notebook";
        // The tab rows include the argument in the call text, so a swapped direction fails as well
        // as a wrong method.
        QTest::newRow("previous tab") << QKeySequence(Qt::CTRL | Qt::Key_BraceLeft) << "cycle_tab -1";
        QTest::newRow("next tab") << QKeySequence(Qt::CTRL | Qt::Key_BraceRight) << "cycle_tab 1";
        // The press as a US keyboard reports it: the brace, with Shift held.
        QTest::newRow("previous tab, shift held") << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_BraceLeft)
                                                  << "cycle_tab -1";
        QTest::newRow("next tab, shift held") << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_BraceRight)
                                              << "cycle_tab 1";
        QTest::newRow("new note") << QKeySequence(Qt::CTRL | Qt::Key_N) << "new_note";
        QTest::newRow("close tab") << QKeySequence(Qt::CTRL | Qt::Key_W) << "close_current_tab";
    }
    void keys_reach_the_workspace()
    {
        QFETCH(QKeySequence, keys);
        QFETCH(QString, call);
        // Two windows: each binding acts in the active one only.
        QWidget* other = open(WindowTarget { WindowTarget::Main {} });
        // Opened second, so its fake is m_made[1] and the other window's is m_made[0].
        QWidget* window = open(WindowTarget { WindowTarget::Main {} });
        QApplication::setActiveWindow(window);
        // Shortcuts are matched against the active window, so the keys must wait until activation
        // has really happened.
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTest::keySequence(window, keys);
        QCOMPARE(m_made[1]->calls, QStringList { call });
        QVERIFY(m_made[0]->calls.isEmpty());
        Q_UNUSED(other);
    }

    void with_a_modal_open_only_settings_run_and_quit_raises_data()
    {
        QTest::addColumn<tavrik_desktop::Action>("action");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("raised");
        QTest::newRow("settings") << Action::OpenSettings << QStringList { "open_settings_page" } << false;
        // Quit does not reach the workspace while a popover is open; the request turns into
        // raising that popover.
        QTest::newRow("quit") << Action::Quit << QStringList {} << true;
        QTest::newRow("save") << Action::SaveNote << QStringList {} << false;
        QTest::newRow("close tab") << Action::CloseNoteTab << QStringList {} << false;
        QTest::newRow("ai panel") << Action::OpenAiPanel << QStringList {} << false;
    }
    void with_a_modal_open_only_settings_run_and_quit_raises()
    {
        QFETCH(tavrik_desktop::Action, action);
        QFETCH(QStringList, calls);
        QFETCH(bool, raised);
        QWidget* window = open(WindowTarget { WindowTarget::Main {} });
        auto* popover = new QWidget(window, Qt::Tool | Qt::FramelessWindowHint);
        popover->show();
        RecordingModals modals(window);
        // Called directly instead of through a key, so the result depends on the action and the
        // registry alone, not on which window has the focus.
        dispatch(action, window, m_made[0], &modals);
        QCOMPARE(m_made[0]->calls, calls);
        QCOMPARE(modals.raised, raised);
    }

    void ctrl_q_in_a_dialog_closes_it_then_quits_from_the_owner()
    {
        QWidget* window = open(WindowTarget { WindowTarget::Main {} });
        install_quit_dispatch(&m_modals);
        QPointer<QWidget> dialog = open_modal(window, false);
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        auto* quit = dialog->findChild<QShortcut*>(QStringLiteral("Quit"));
        QVERIFY(quit);
        // Sends the shortcut's signal without a key press, so what is tested is its effect and not
        // the delivery of keys.
        emit quit->activated();
        // The dialog has to be gone before the owner is asked to finish, because Quit with a modal
        // open would only raise it. Both steps may take further turns of the event loop, hence the
        // retrying checks.
        QTRY_VERIFY(!m_modals.is_open(window));
        QTRY_COMPARE(m_made[0]->calls, QStringList { "finish_from_ui" });
        // The quit handler is shared by the process and was given a pointer to this object's
        // m_modals, so it is taken out before later tests run.
        modal::set_quit_dispatch({});
    }

    void without_a_modal_each_action_has_its_handler()
    {
        QWidget* window = open(WindowTarget { WindowTarget::Main {} });
        // One window serves all the actions: the fake only records, so neither Quit nor
        // CloseNoteTab ends the loop early. The list below is therefore in the order of the table.
        for (const auto& info : ACTIONS)
            dispatch(info.action, window, m_made[0], &m_modals);
        QCOMPARE(m_made[0]->calls,
                 (QStringList { "save_from_ui", "toggle_sidebar", "open_settings_page", "finish_from_ui",
                                "choose_markdown", "choose_folder", "show_search", "refresh_notebook",
                                "cycle_tab -1", "cycle_tab 1", "new_note", "close_current_tab", "open_ai_panel" }));
    }
};

// The caller gets ownership and sees only a QObject, which is what QTest runs.
std::unique_ptr<QObject> make_windows_test()
{
    return std::make_unique<WindowsTest>();
}

#include "windows_test.moc"
