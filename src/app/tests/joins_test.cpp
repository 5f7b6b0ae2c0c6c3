// The running window where features meet: the program's own window on a
// notebook the case writes, driven by real input, the files on disk the
// oracle.
#include "program.h"

#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QPointer>
#include <QtCore/QScopeGuard>
#include <QtTest/QTest>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>

#include <nlohmann/json.hpp>

#include <fstream>

using namespace tavrik_desktop;
using app::testing::Program;

namespace {

const Program::Files TWO_NOTES = { { "Plan.md", "# Plan\n\nFirst line\n" }, { "Other.md", "# Other\n\nElse\n" } };

// The settings window of the program, once one is shown.
QWidget* settings_window(const Program& program)
{
    for (QWidget* window : program.other_windows())
        if (QWidget* settings = window->findChild<QWidget*>(QStringLiteral("settings")); settings && settings->window() == window)
            return window;
    return nullptr;
}

// The saved tabs of the notebook in workspace.json, by path.
QStringList saved_tabs(const Program& program)
{
    std::ifstream in(program.config_folder() / "workspace.json", std::ios::binary);
    const nlohmann::json state = nlohmann::json::parse(in, nullptr, false);
    QStringList tabs;
    if (!state.is_object())
        return { QStringLiteral("unreadable") };
    for (const auto& notebook : state.value("notebooks", nlohmann::json::array()))
        for (const auto& tab : notebook.value("tabs", nlohmann::json::array()))
            tabs << QString::fromStdString(tab.dump());
    return tabs;
}

} // namespace

class JoinsTest : public QObject {
    Q_OBJECT

private slots:
    void words_typed_into_the_page_reach_the_note_file()
    {
        Program program(TWO_NOTES);
        QVERIFY(program.start());
        QVERIFY(program.open(QStringLiteral("Plan.md")));
        QWebEngineView* page = program.note_page();
        QVERIFY(page);
        QVERIFY(program.click_page_end(page));
        program.type(QStringLiteral(" and more"));
        QVERIFY(Program::wait_for([&] { return program.file("Plan.md") == "# Plan\n\nFirst line and more\n"; }));
    }

    void the_header_settings_button_opens_the_writing_settings()
    {
        Program program(TWO_NOTES);
        QVERIFY(program.start());
        QVERIFY(program.open(QStringLiteral("Plan.md")));
        // The button shows once the sidebar is no longer docked.
        QVERIFY(!program.find(QStringLiteral("header-settings")));
        QWidget* toggle = program.wait_for_widget(QStringLiteral("toggle-sidebar"));
        QVERIFY(toggle);
        Program::click(toggle);
        QWidget* button = program.wait_for_widget(QStringLiteral("header-settings"));
        QVERIFY(button);
        Program::click(button);
        QWidget* settings = nullptr;
        QVERIFY(Program::wait_for([&] { return (settings = settings_window(program)) != nullptr; }));
        QVERIFY(Program::wait_for([&] {
            auto* page = settings->findChild<QWidget*>(QStringLiteral("settings-content-3"));
            return page && page->isVisible();
        }));
    }

    void activating_the_window_brings_its_dialog_to_the_front()
    {
        Program program(TWO_NOTES);
        QVERIFY(program.start());
        QVERIFY(program.open(QStringLiteral("Plan.md")));
        // Ctrl+N's dialog over the window.
        program.action(Action::NewNote)->trigger();
        QWidget* dialog = nullptr;
        QVERIFY(Program::wait_for([&] {
            const auto others = program.other_windows();
            dialog = others.empty() ? nullptr : others.front();
            return dialog && QApplication::activeWindow() == dialog;
        }));
        // Another application's window takes the focus, then the user
        // clicks the main window.
        QWidget elsewhere;
        elsewhere.resize(200, 200);
        elsewhere.show();
        QVERIFY(QTest::qWaitForWindowExposed(&elsewhere));
        elsewhere.activateWindow();
        QVERIFY(Program::wait_for([&] { return QApplication::activeWindow() == &elsewhere; }, 5000));
        program.window()->activateWindow();
        QVERIFY(Program::wait_for([&] { return QApplication::activeWindow() == dialog; }));
    }

    void the_divider_before_a_side_panel_resizes_it()
    {
        Program program(TWO_NOTES);
        QVERIFY(program.start());
        QVERIFY(program.open(QStringLiteral("Plan.md")));
        QWidget* history = program.wait_for_widget(QStringLiteral("note-history"));
        QVERIFY(history);
        Program::click(history);
        QWidget* panel = program.wait_for_widget(QStringLiteral("history-inspector"));
        QVERIFY(panel);
        QWidget* divider = program.wait_for_widget(QStringLiteral("resize-task-details"));
        QVERIFY(divider);
        const int before = panel->width();
        const QPoint middle = divider->rect().center();
        QTest::mousePress(divider, Qt::LeftButton, Qt::NoModifier, middle);
        QTest::mouseMove(divider, middle - QPoint(60, 0));
        QTest::mouseRelease(divider, Qt::LeftButton, Qt::NoModifier, middle - QPoint(60, 0));
        QVERIFY2(Program::wait_for([&] { return panel->width() >= before + 50; }),
            qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(panel->width())));
    }

    void a_tab_closed_before_a_crash_stays_closed()
    {
        const QStringList both = { QStringLiteral("{\"section\":\"tasks\"}"), QStringLiteral("\"Plan.md\""),
            QStringLiteral("\"Other.md\"") };
        Program program(TWO_NOTES);
        QVERIFY(program.start());
        QVERIFY(program.open(QStringLiteral("Plan.md")));
        QVERIFY(program.open(QStringLiteral("Other.md")));
        // A clean quit keeps both tabs.
        program.window()->close();
        QVERIFY(Program::wait_for([&] { return !program.window(); }));
        QCOMPARE(saved_tabs(program), both);

        QVERIFY(program.start());
        QVERIFY(Program::wait_for([&] { return program.workspace().tab_strip.tabs.size() == 3; }));
        QVERIFY(program.open(QStringLiteral("Other.md")));
        program.key(Qt::Key_W, Qt::ControlModifier);
        QVERIFY(Program::wait_for([&] { return program.workspace().tab_strip.tabs.size() == 2; }));
        QVERIFY(Program::wait_for([&] { return saved_tabs(program) == both.mid(0, 2); }, 5000));
        program.crash();

        QVERIFY(program.start());
        QVERIFY(Program::wait_for([&] { return program.workspace().tab_strip.tabs.size() >= 2; }));
        QTest::qWait(300);
        QCOMPARE(program.workspace().tab_strip.tabs.size(), std::size_t(2));
    }

    void a_task_window_stays_open_after_its_autosave()
    {
        Program program({ { "Tasks.md",
            "# Tasks\n\n- [ ] Water the plants <!-- tavrik:task {\"v\":3,\"id\":\"tsk_" + std::string(32, 'a') + "\"} -->\n" } });
        QVERIFY(program.start());
        QVERIFY(program.open(QStringLiteral("Tasks.md")));
        QVERIFY(Program::wait_for([&] { return program.click_task_row(QStringLiteral("Water the plants"), Qt::RightButton); }));
        QVERIFY(Program::wait_for([&] {
            return Program::choose_menu_item(QStringLiteral("task-menu"),
                { QStringLiteral("Open in a new window"), QString::fromUtf8("Otwórz w nowym oknie") });
        }));
        QWidget* window = nullptr;
        QVERIFY(Program::wait_for([&] {
            for (QWidget* other : program.other_windows())
                if (other->objectName() == QStringLiteral("tavrik::WorkspaceWindow"))
                    window = other;
            return window != nullptr;
        }));
        QPointer<QWidget> task_window(window);
        QWidget* completion = nullptr;
        QVERIFY(Program::wait_for([&] {
            completion = task_window ? task_window->findChild<QWidget*>(QStringLiteral("inspector-task-completion")) : nullptr;
            return completion && completion->isVisible();
        }));
        Program::click(completion);
        QVERIFY(Program::wait_for([&] { return program.file("Tasks.md").find("- [x] Water the plants") != std::string::npos; }));
        // Well past the moment it used to close itself.
        QTest::qWait(2000);
        QVERIFY(task_window && task_window->isVisible());
        // It shows the saved task: a second change saves over the first.
        completion = task_window->findChild<QWidget*>(QStringLiteral("inspector-task-completion"));
        QVERIFY(completion && completion->isVisible());
        Program::click(completion);
        QVERIFY(Program::wait_for([&] { return program.file("Tasks.md").find("- [ ] Water the plants") != std::string::npos; }));
        QTest::qWait(1000);
        QVERIFY(task_window && task_window->isVisible());
    }

    void the_system_notification_settings_row_opens_what_the_desktop_has_data()
    {
        QTest::addColumn<QString>("desktop");
        // The settings program found on the PATH; empty for none.
        QTest::addColumn<QString>("installed");
        // What the click starts; empty when the row is not offered.
        QTest::addColumn<QString>("started");
        QTest::newRow("GNOME") << "ubuntu:GNOME" << "gnome-control-center" << "gnome-control-center notifications";
        QTest::newRow("KDE") << "KDE" << "systemsettings" << "systemsettings kcm_notifications";
        QTest::newRow("GNOME without its settings") << "GNOME" << "" << "";
        QTest::newRow("another desktop") << "XFCE" << "xfce4-settings-manager" << "";
        QTest::newRow("no desktop named") << "" << "gnome-control-center" << "";
    }
    void the_system_notification_settings_row_opens_what_the_desktop_has()
    {
        QFETCH(QString, desktop);
        QFETCH(QString, installed);
        QFETCH(QString, started);
        Program program(TWO_NOTES);
        // The settings programs this desktop has: scripts that write down
        // how they were started.
        const std::filesystem::path bin = program.home() / "bin";
        const std::filesystem::path record = program.home() / "started.txt";
        std::filesystem::create_directories(bin);
        if (!installed.isEmpty()) {
            const std::filesystem::path script = bin / installed.toStdString();
            std::ofstream(script) << "#!/bin/sh\necho \"" << installed.toStdString() << " $*\" > '" << record.string() << "'\n";
            std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        }
        const QByteArray path = qgetenv("PATH");
        const QByteArray current = qgetenv("XDG_CURRENT_DESKTOP");
        qputenv("PATH", QByteArray::fromStdString(bin.string()));
        qputenv("XDG_CURRENT_DESKTOP", desktop.toUtf8());
        const auto restore = qScopeGuard([&] {
            qputenv("PATH", path);
            qputenv("XDG_CURRENT_DESKTOP", current);
        });

        QVERIFY(program.start());
        program.action(Action::OpenSettings)->trigger();
        QWidget* settings = nullptr;
        QVERIFY(Program::wait_for([&] { return (settings = settings_window(program)) != nullptr; }));
        QWidget* category = nullptr;
        QVERIFY(Program::wait_for([&] {
            for (const QString& title : { QStringLiteral("Notifications"), QStringLiteral("Powiadomienia") })
                if (auto* found = settings->findChild<QWidget*>(title); found && found->isVisible())
                    category = found;
            return category != nullptr;
        }));
        Program::click(category);
        QWidget* page = nullptr;
        QVERIFY(Program::wait_for([&] {
            page = settings->findChild<QWidget*>(QStringLiteral("settings-content-7"));
            return page && page->isVisible() && page->findChild<QWidget*>(QStringLiteral("deadline-reminders"));
        }));
        auto* open = page->findChild<QWidget*>(QStringLiteral("system-notifications"));
        if (started.isEmpty()) {
            QVERIFY(!open);
            return;
        }
        QVERIFY(open && open->isVisible());
        Program::click(open);
        QVERIFY(Program::wait_for([&] {
            std::ifstream in(record);
            std::string line;
            std::getline(in, line);
            return QString::fromStdString(line) == started;
        }));
    }
};

TAVRIK_PROGRAM_TEST_MAIN(JoinsTest)

#include "joins_test.moc"
