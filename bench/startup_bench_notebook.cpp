// The program on a generated notebook (the path, the number of tasks its
// notes hold and the number of rows its sidebar tree shows, from the
// command line). It reports on standard output, one line each:
//   "exposed"              the main window's first expose,
//   "tree"                 the main window is exposed and its sidebar tree
//                          lists the whole notebook (the window is usable),
//   "tasks"                the board holds every task of the notebook,
//   "stall-startup <ms> <ms> <ms>"  the longest the UI thread did not
//                          answer from the start of the UI loop until the
//                          window's first expose (building the window and
//                          its first paint, nothing shown yet), from then
//                          until the tree (the tree filling in a window
//                          one sees), and from the tree until the tasks
//                          (the window in use while they load),
//   "own-startup <ms> <ms> <ms>"  the same less the UI thread's waits for
//                          a processor (bench/ui_stall.h),
//   "slice-startup <ms>"   the longest turn of the UI loop the sidebar took
//                          until then: a slice of its tree's layout, or
//                          rows built on a worker taking their place,
//   "refreshed"            after a click on the sidebar's refresh button,
//                          the board holds the tasks listed again,
//   "slice-refresh <ms>"   the same as slice-startup, from the click until
//                          half a second after the tasks are in again,
//   "stall-refresh <ms> <ms>"  the longest the UI thread did not answer
//                          from the click until then, and less its waits
//                          for a processor,
//   "stall-page <ms> <ms> <s>"  where the editor page may start (as root
//                          only with QTWEBENGINE_DISABLE_SANDBOX=1): from
//                          then until the note page the window starts in its
//                          first quiet second is ready (the engine's start
//                          and the page's making and loading), the longest
//                          the UI thread did not answer, the same less its
//                          waits for a processor, and the seconds it took;
//                          "stall-page none" where no page started within
//                          20 s,
//   "stall-idle <ms>"      the same over the next second of an idle window:
//                          what the machine's own load adds to every figure,
// and then ends. A thread of its own posts an event every 2 ms that moves
// the run on; the stalls are a UiStallProbe's (bench/ui_stall.h), made
// once the UI loop runs.
#include "ui_stall.h"

#include "tavrik_desktop/app/run.h"
#include "tavrik_desktop/app/view_workspace.h"
#include "tavrik_desktop/app/windows.h"
#include "tavrik_desktop/workspace/web_editor/web_editor.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QEvent>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The probe posts while this holds; cleared before the UI loop ends.
std::atomic<bool> probing { true };

double milliseconds(Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

void say(const std::string& line)
{
    const std::string text = line + "\n";
    (void)::write(STDOUT_FILENO, text.data(), text.size());
}

class Ping final : public QEvent {
public:
    static QEvent::Type kind()
    {
        static const auto type = QEvent::Type(QEvent::registerEventType());
        return type;
    }
    Ping() : QEvent(kind()) {}
};

// Times the sidebar's own turns of the UI loop: the timer events of the
// tree's list (its layout slices) and the answers of the sidebar's future
// watchers (rows built on a worker taking their place). It delivers those
// events itself to time them whole.
class SidebarSlices final : public QObject {
public:
    double take_longest() { return std::exchange(m_longest, 0.0); }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (m_inside || !sidebar_turn(receiver, event))
            return false;
        m_inside = true;
        const auto start = Clock::now();
        static_cast<QObject*>(receiver)->event(event);
        m_longest = std::max(m_longest, milliseconds(Clock::now() - start));
        m_inside = false;
        return true;
    }

private:
    static bool sidebar_turn(QObject* receiver, QEvent* event)
    {
        if (event->type() == QEvent::Timer)
            return receiver->objectName() == QLatin1String("notebook-tree");
        if (event->type() == QEvent::FutureCallOut)
            return receiver->parent() && receiver->parent()->objectName() == QLatin1String("notebook-sidebar");
        return false;
    }

    bool m_inside = false;
    double m_longest = 0;
};

// Watches the run: each ping's lateness, and the window's progress.
class Watch final : public QObject {
public:
    Watch(std::size_t tasks, int rows) : m_tasks(tasks), m_rows(rows) {}

    void window_opened(QWidget* window)
    {
        m_window = window;
        if (!m_slices_installed) {
            m_slices_installed = true;
            QCoreApplication::instance()->installEventFilter(&m_slices);
        }
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != Ping::kind())
            return QObject::event(event);
        const auto now = Clock::now();
        // Pings posted before the UI loop ran tell nothing about it: the
        // probe counts from the first one handled.
        if (!m_started) {
            m_started = true;
            m_loop_started = now;
            m_probe = std::make_unique<bench_support::UiStallProbe>();
        }
        step(now);
        return true;
    }

private:
    enum class Stage { Exposed, Tree, Tasks, Settle, Refresh, SettleRefresh, Page, Idle, Done };

    // Pings posted before a phase began belong to the phase before.
    void begin_phase() { m_probe->restart(); }

    tavrik_desktop::workspace::Workspace* workspace() const
    {
        if (!m_window)
            return nullptr;
        auto* port = dynamic_cast<tavrik_desktop::app::ViewWorkspace*>(tavrik_desktop::app::workspace_of(m_window));
        return port ? port->workspace() : nullptr;
    }

    int tree_rows() const
    {
        auto* tree = m_window ? m_window->findChild<QListView*>(QStringLiteral("notebook-tree")) : nullptr;
        return tree && tree->isVisible() && tree->model() ? tree->model()->rowCount() : 0;
    }

    void step(Clock::time_point now)
    {
        if (now - m_loop_started > std::chrono::minutes(3)) {
            say("timeout");
            std::_Exit(1);
        }
        auto* w = workspace();
        switch (m_stage) {
        case Stage::Exposed:
            if (m_window && m_window->windowHandle() && m_window->windowHandle()->isExposed()) {
                say("exposed");
                m_stall_to_exposed = m_probe->longest_ms();
                m_own_to_exposed = m_probe->longest_own_ms();
                begin_phase();
                m_stage = Stage::Tree;
            }
            break;
        case Stage::Tree:
            if (tree_rows() >= m_rows) {
                say("tree");
                m_stall_to_tree = m_probe->longest_ms();
                m_own_to_tree = m_probe->longest_own_ms();
                begin_phase();
                m_stage = Stage::Tasks;
            }
            break;
        case Stage::Tasks:
            if (w && w->tasks.size() == m_tasks) {
                say("tasks");
                m_stage = Stage::Settle;
                m_since = now;
            }
            break;
        case Stage::Settle:
            if (now - m_since > std::chrono::milliseconds(300)) {
                say("stall-startup " + std::to_string(m_stall_to_exposed) + " " + std::to_string(m_stall_to_tree) + " "
                    + std::to_string(m_probe->longest_ms()));
                say("own-startup " + std::to_string(m_own_to_exposed) + " " + std::to_string(m_own_to_tree) + " "
                    + std::to_string(m_probe->longest_own_ms()));
                say("slice-startup " + std::to_string(m_slices.take_longest()));
                auto* refresh = m_window->findChild<QPushButton*>(QStringLiteral("refresh-notebook"));
                if (!refresh || !w) {
                    say("no refresh button");
                    std::_Exit(1);
                }
                m_listed = w->tasks.data();
                m_since = Clock::now();
                begin_phase();
                m_stage = Stage::Refresh;
                refresh->click();
            }
            break;
        case Stage::Refresh:
            if (w && w->tasks.data() != m_listed && w->tasks.size() == m_tasks) {
                say("refreshed");
                m_stage = Stage::SettleRefresh;
                m_since = now;
            }
            break;
        case Stage::SettleRefresh:
            if (now - m_since > std::chrono::milliseconds(500)) {
                say("slice-refresh " + std::to_string(m_slices.take_longest()));
                say("stall-refresh " + std::to_string(m_probe->longest_ms()) + " "
                    + std::to_string(m_probe->longest_own_ms()));
                m_since = now;
                begin_phase();
                m_stage = Stage::Page;
            }
            break;
        // The quiet second that starts the page begins at the refresh's last
        // change, so the engine starts in this phase, not in the idle one.
        case Stage::Page: {
            const auto* page = w ? tavrik_desktop::workspace::web_editor::note_page(*w) : nullptr;
            const bool ready = page && page->ready;
            if (ready)
                say("stall-page " + std::to_string(m_probe->longest_ms()) + " " + std::to_string(m_probe->longest_own_ms())
                    + " " + std::to_string(std::chrono::duration<double>(now - m_since).count()));
            else if (now - m_since > std::chrono::seconds(20))
                say("stall-page none");
            if (ready || now - m_since > std::chrono::seconds(20)) {
                m_since = now;
                begin_phase();
                m_stage = Stage::Idle;
            }
            break;
        }
        case Stage::Idle:
            if (now - m_since > std::chrono::seconds(1)) {
                say("stall-idle " + std::to_string(m_probe->longest_ms()));
                m_stage = Stage::Done;
                // Its thread ends while the UI loop still runs.
                m_probe.reset();
                probing = false;
                QCoreApplication::quit();
            }
            break;
        case Stage::Done:
            break;
        }
    }

    const std::size_t m_tasks;
    const int m_rows;
    SidebarSlices m_slices;
    bool m_slices_installed = false;
    QPointer<QWidget> m_window;
    Stage m_stage = Stage::Exposed;
    bool m_started = false;
    Clock::time_point m_loop_started;
    Clock::time_point m_since;
    const void* m_listed = nullptr;
    double m_stall_to_exposed = 0;
    double m_stall_to_tree = 0;
    double m_own_to_exposed = 0;
    double m_own_to_tree = 0;
    std::unique_ptr<bench_support::UiStallProbe> m_probe;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <notebook> <tasks> <tree rows>\n", argv[0]);
        return 2;
    }
    Watch watch(std::size_t(std::stoul(argv[2])), std::stoi(argv[3]));
    std::thread pinger([&] {
        while (probing && !QCoreApplication::instance())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        while (probing) {
            QCoreApplication::postEvent(&watch, new Ping());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    tavrik_desktop::app::RunHooks hooks;
    hooks.main_window_opened = [&watch](QWidget* window) { watch.window_opened(window); };
    const int status = tavrik_desktop::app::run({ argv[0], argv[1] }, hooks);
    probing = false;
    pinger.join();
    // Posted pings still queued go with the process.
    std::_Exit(status);
}
