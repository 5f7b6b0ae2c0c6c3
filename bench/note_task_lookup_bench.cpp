// Finding the task of a note of 50,000 task lines (not a task list) after
// the page's snapshot, on the two roads that need it: the note page's task
// menu (a right click on a task line) and a task opened from a task line.
// Over a fake page that answers at once, with the listing executor on the
// thread pool. For each road:
// - ui_ms: the UI thread's share, the snapshot's reply handled (the menu or
//   the selection asked) plus the listing's answer applied (the menu
//   opened, the task selected);
// - until_ms: from the page's message until the menu is open or the task
//   selected;
// - in_place_ms: beside them, the same search with the note listed on the
//   UI thread, as the roads did it before: the snapshot's reply handled
//   with the listing in place;
// - snapshot_ms: the snapshot's reply alone (the fake page's message of the
//   whole text read and taken), with nothing waiting on it: the part of
//   every figure above that is not the search's.
// Medians of 7 runs. Goal: the search's share, ui_ms less snapshot_ms,
// under 16 ms.
#include "tavrik_core/task_service.h"
#include "tavrik_desktop/background/pool.h"
#include "tavrik_desktop/workspace/document_tools/document_tools.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/web_editor/messages.h"
#include "tavrik_desktop/workspace/web_editor/snapshot.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "gate_probe.h"

#include <nlohmann/json.hpp>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QThreadPool>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace tavrik_desktop::workspace;
namespace web_editor = tavrik_desktop::workspace::web_editor;
using web_editor::SnapshotPage;

namespace {

constexpr int TASKS = 50000;
constexpr int RUNS = 7;
constexpr std::size_t WANTED = 40000;

struct Seen {
    int menus = 0;
    std::string task;
};

class MenuPorts final : public web_editor::PageMessagePorts {
public:
    explicit MenuPorts(std::shared_ptr<Seen> seen) : m_seen(std::move(seen)) {}
    void open_task_menu(Workspace&, const web_editor::TaskMenuRequest& request, QWidget&) const override
    {
        ++m_seen->menus;
        m_seen->task = request.task.title;
    }

private:
    std::shared_ptr<Seen> m_seen;
};

double ms(const QElapsedTimer& clock) { return static_cast<double>(clock.nsecsElapsed()) / 1e6; }

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    web_editor::testing::GateProbe probe;
    std::string text = "# Notatka\n\nKilka słów przed listą.\n\n";
    for (int i = 0; i < TASKS; ++i)
        text += "- [ ] Zadanie numer " + std::to_string(i) + " do zrobienia\n";
    std::ofstream(probe.root() / "Long.md", std::ios::binary) << text;
    probe.open("Long.md");
    Workspace& w = probe.workspace();
    auto seen = std::make_shared<Seen>();
    web_editor::setup_page_messages(w.wiring(), std::make_shared<MenuPorts>(seen));
    web_editor::setup_snapshot(w.wiring());
    probe.make_live(SnapshotPage::Note);
    auto& page = *web_editor::snapshot_page(w, SnapshotPage::Note);

    // The executor on the pool; the answer's time on the UI thread counted.
    double answered_ms = 0;
    w.wiring().ports.run_listing = [&answered_ms](BackgroundJob job) {
        tavrik_desktop::background::pool().start([job = std::move(job), &answered_ms]() mutable {
            auto answer = job();
            QMetaObject::invokeMethod(qApp, [answer = std::move(answer), &answered_ms] {
                QElapsedTimer clock;
                clock.start();
                if (answer)
                    answer();
                answered_ms += ms(clock);
            });
        });
    };
    const auto wait_for = [](const auto& done) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        return done();
    };
    const auto tasks = tavrik_core::task_service::list_current_document(*w.session);
    if (tasks.size() != std::size_t(TASKS)) {
        std::printf("the note's tasks were not listed\n");
        return 1;
    }
    const std::string title = tasks[WANTED].title;
    const auto in_place = [&](auto&& find) {
        // The old roads' step: the note listed on the UI thread.
        const auto listed = tavrik_core::task_service::list_current_document(*w.session);
        return find(listed);
    };

    std::vector<double> menu_ui, menu_until, menu_in_place, open_ui, open_until, open_in_place, snapshot, answers;
    for (int run = 0; run < RUNS; ++run) {
        {
            bool taken = false;
            web_editor::with_web_snapshot(w, [&taken](Workspace&) { taken = true; });
            QElapsedTimer clock;
            clock.start();
            probe.answer(SnapshotPage::Note, text);
            snapshot.push_back(ms(clock));
            if (!taken)
                return 1;
        }
        // The menu.
        const int menus = seen->menus;
        answered_ms = 0;
        QElapsedTimer until;
        until.start();
        nlohmann::json message { { "type", "task-context-menu" }, { "generation", page.generation },
            { "index", WANTED }, { "x", 5 }, { "y", 6 } };
        probe.post(SnapshotPage::Note, message.dump());
        QElapsedTimer clock;
        clock.start();
        probe.answer(SnapshotPage::Note, text);
        const double asked = ms(clock);
        if (!wait_for([&] { return seen->menus > menus; }) || seen->task != title) {
            std::printf("the menu did not open on its task\n");
            return 1;
        }
        menu_until.push_back(ms(until));
        menu_ui.push_back(asked + answered_ms);
        answers.push_back(answered_ms);
        clock.restart();
        const bool found = in_place([&](const auto& listed) {
            return std::any_of(listed.begin(), listed.end(), [](const auto& task) { return task.index == WANTED; });
        });
        menu_in_place.push_back(asked + ms(clock));
        if (!found)
            return 1;

        // The task opened from its line.
        w.inspector.selected_task.reset();
        answered_ms = 0;
        until.restart();
        document_tools::open_web_task(w, tasks[WANTED].id, title, probe.window());
        clock.restart();
        probe.answer(SnapshotPage::Note, text);
        const double opened = ms(clock);
        if (!wait_for([&] { return w.inspector.selected_task.has_value(); }) || w.inspector.selected_task->title != title) {
            std::printf("the task was not selected\n");
            return 1;
        }
        open_until.push_back(ms(until));
        open_ui.push_back(opened + answered_ms);
        answers.push_back(answered_ms);
        clock.restart();
        const bool again = in_place([&](const auto& listed) {
            return std::any_of(listed.begin(), listed.end(), [&](const auto& task) { return task.id == tasks[WANTED].id; });
        });
        open_in_place.push_back(opened + ms(clock));
        if (!again)
            return 1;
    }

    std::printf("%-28s %10.2f ms\n", "task_menu ui_ms", median(menu_ui));
    std::printf("%-28s %10.2f ms\n", "task_menu until_ms", median(menu_until));
    std::printf("%-28s %10.2f ms\n", "task_menu in_place_ms", median(menu_in_place));
    std::printf("%-28s %10.2f ms\n", "open_task ui_ms", median(open_ui));
    std::printf("%-28s %10.2f ms\n", "open_task until_ms", median(open_until));
    std::printf("%-28s %10.2f ms\n", "open_task in_place_ms", median(open_in_place));
    std::printf("%-28s %10.2f ms\n", "snapshot_ms", median(snapshot));
    std::printf("%-28s %10.2f ms\n", "listing answers applied", median(answers));
    const double menu_share = median(menu_ui) - median(snapshot), open_share = median(open_ui) - median(snapshot);
    std::printf("%-28s %10.2f ms (in place %.2f ms)\n", "task_menu beyond snapshot", menu_share,
        median(menu_in_place) - median(snapshot));
    std::printf("%-28s %10.2f ms (in place %.2f ms)\n", "open_task beyond snapshot", open_share,
        median(open_in_place) - median(snapshot));
    const bool met = menu_share < 16.0 && open_share < 16.0;
    std::printf("%s\n", met ? "goals met" : "goals NOT met");
    return 0;
}
