// The placeholder workspace on a real demo notebook: what it opens and shows,
// and that a window without state files reads no preferences.
#include "tavrik_desktop/app/placeholder_workspace.h"
#include "tavrik_desktop/app/stand_in_modals.h"
#include "tavrik_desktop/app/stand_in_toasts.h"
#include "tavrik_desktop/app/windows.h"
#include "tavrik_desktop/demo/demo.h"
#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/locale/locale.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tavrik_desktop;
using namespace tavrik_desktop::app;

// Opens real windows and checks them through their label texts, palette and workspace object. One
// demo notebook and one preferences folder are made before the first test and shared by the rest,
// and each test builds its windows through open(). The windows get raw pointers to the modals and
// toasts held here, so cleanup() deletes every window after each test, while those members are
// still alive.
class PlaceholderTest : public QObject {
    Q_OBJECT

private:
    // Empty until initTestCase() fills it, because making the notebook can fail. The tests
    // dereference it unchecked: Qt Test runs no test function when initTestCase() fails.
    std::optional<demo::DemoFolder> m_demo;
    QTemporaryDir m_config;
    StandInModals m_modals;
    StandInToasts m_toasts;

    // Each call builds a new Context around the same two members, so a toast pushed into m_toasts
    // by a test reaches a window that is already open.
    Context context() { return Context { &m_modals, &m_toasts, placeholder_workspace_factory(&m_toasts) }; }

    // The result is dereferenced unchecked, so a target must yield a window. A missing folder
    // still does, and its failure is read from the workspace's error(). The second pointer is null
    // if the window holds another kind of workspace.
    std::pair<QWidget*, PlaceholderWorkspace*> open(WindowTarget target, bool no_state_files)
    {
        QWidget* window = *open_workspace_window(context(), std::move(target), no_state_files);
        return { window, dynamic_cast<PlaceholderWorkspace*>(workspace_of(window)) };
    }

    // A missing label gives "(none)" rather than a null dereference, so a comparison fails with
    // readable text.
    static QString label(QWidget* window, const char* name)
    {
        auto* found = window->findChild<QLabel*>(QString::fromLatin1(name));
        return found ? found->text() : QStringLiteral("(none)");
    }

private slots:
    void initTestCase()
    {
        auto made = demo::notebook();
        QVERIFY(made);
        m_demo.emplace(std::move(*made));
        QVERIFY(QDir().mkpath(m_config.filePath("Tavrik Desktop")));
        QFile settings(m_config.filePath("Tavrik Desktop/preferences.json"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        // Light and English are the opposite of what a window without state files shows (dark,
        // Polish), so a test can tell whether this file was read.
        settings.write(R"({"theme":"light","language":"english"})");
        settings.close();
        // Must be set before the first window opens, or preferences would be looked up in the
        // user's own configuration folder.
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    }
    void cleanup()
    {
        // Deleting one window may destroy others that it owns. The guarded pointers then turn
        // null, and deleting null does nothing.
        QList<QPointer<QWidget>> windows;
        for (QWidget* widget : QApplication::topLevelWidgets())
            windows << widget;
        for (const auto& window : windows)
            delete window.data();
        // The language is shared by the whole process. The preferences test leaves it English,
        // while later tests compare Polish texts.
        locale::set(false);
    }

    void shows_the_notebook_and_opens_the_demo_note()
    {
        auto [window, workspace] = open(MainTarget { m_demo->notebook_root(), true }, true);
        QVERIFY(workspace);
        QVERIFY(workspace->session());
        QCOMPARE(label(window, "title"), QStringLiteral("Notatnik demo"));
        const QString details = label(window, "details");
        QVERIFY2(details.contains("Notatki: 3"), qPrintable(details));
        QVERIFY2(details.contains("Otwarta notatka: Pierwsze kroki/Witaj w Tavriku.md"), qPrintable(details));
        QCOMPARE(workspace->session()->selection().document()->as_path().string(), std::string(demo::NOTE_PATH));
        QVERIFY(!workspace->error());
    }

    // Both windows open the same notebook and differ only in the last argument, so the change to
    // light and English comes from the preferences file. The first window's language must be
    // checked before the second one opens and switches it.
    void a_window_without_state_files_reads_no_preferences()
    {
        auto [demo_window, demo_workspace] = open(MainTarget { m_demo->notebook_root(), false }, true);
        QVERIFY(demo_window->palette().color(QPalette::Window).lightness() < 128);
        QVERIFY(!locale::is_english());
        delete demo_window;
        auto [window, workspace] = open(MainTarget { m_demo->notebook_root(), false }, false);
        QVERIFY(window->palette().color(QPalette::Window).lightness() > 128);
        QVERIFY(locale::is_english());
        QVERIFY(label(window, "details").contains("Notes: 3"));
    }

    void a_missing_folder_is_shown_as_an_error()
    {
        auto [window, workspace] = open(MainTarget { m_demo->folder() / "missing", false }, true);
        QVERIFY(!workspace->session());
        QVERIFY(workspace->error());
        QVERIFY2(label(window, "notice").startsWith("Nie można otworzyć zeszytu: "), qPrintable(label(window, "notice")));
        QCOMPARE(label(window, "title"), QStringLiteral("Brak otwartego zeszytu"));
    }

    void an_invitation_and_toasts_are_shown()
    {
        auto [window, workspace] = open(MainTarget {}, true);
        workspace->open_system_urls({ "https://example.com" });
        QVERIFY(!workspace->invitation());
        const std::string link = "tavrik://invite?token=Abcdefghij-klmnopqrst_uvwxyz0123456789ABCDE";
        workspace->open_system_urls({ link });
        QCOMPARE(workspace->invitation(), std::optional<std::string>(link));
        QVERIFY(label(window, "notice").contains("Otrzymano zaproszenie do zeszytu."));
        // A newer toast of the same kind replaces the older one and goes last: ready 1.2.0,
        // failed, ready 1.3.0 leaves two lines, the failure and then 1.3.0.
        m_toasts.push({ ToastMessage::Kind::UpdateReady, "1.2.0" });
        m_toasts.push({ ToastMessage::Kind::UpdateFailed, {} });
        m_toasts.push({ ToastMessage::Kind::UpdateReady, "1.3.0" });
        QCOMPARE(label(window, "toasts"),
                 QStringLiteral("Nie udało się dokończyć aktualizacji.\nAktualizacja gotowa · 1.3.0"));
    }

    void close_tab_closes_only_a_note_window()
    {
        auto session = tavrik_core::NotebookSession::open_file(m_demo->notebook_root() / demo::NOTE_PATH);
        QVERIFY(session);
        auto shared = std::make_shared<tavrik_core::NotebookSession>(std::move(*session));
        auto [note_window, note] = open(NoteTarget { shared, std::nullopt }, true);
        QCOMPARE(note_window->windowTitle(), QStringLiteral("Witaj w Tavriku"));
        // Closing may delete the window at once or only hide it. The guard lets the last check
        // accept either without touching a dangling pointer.
        QPointer<QWidget> guard = note_window;
        auto [main_window, main] = open(MainTarget {}, true);
        main->close_current_tab();
        QVERIFY(main_window->isVisible());
        note->close_current_tab();
        QVERIFY(!guard || !guard->isVisible());
    }
};

// Returns the test as a plain QObject, which is all Qt Test needs to run it, so the caller doesn't
// need the class definition.
std::unique_ptr<QObject> make_placeholder_test()
{
    return std::make_unique<PlaceholderTest>();
}

#include "placeholder_test.moc"
