#include "gate_probe.h"

#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/web_editor/message.h"

#include <QtCore/QCoreApplication>
#include <QtTest/QTest>

#include <algorithm>
#include <regex>
#include <stdexcept>

namespace tavrik_desktop::workspace::web_editor::testing {

namespace {

const char* const TASK_LIST = "<!-- tavrik:task-list {\"v\":1} -->\n- [ ] a\n";

int index_of(SnapshotPage page)
{
    return static_cast<int>(page);
}

} // namespace

// ----- FakeClock.

PendingTask FakeClock::after(std::chrono::milliseconds delay, std::function<void()> action)
{
    auto timer = std::make_shared<Timer>(Timer { m_now + delay, m_next++, std::move(action) });
    m_timers.push_back(timer);
    // The cancel callback holds the timer weakly, so cancelling after the timer was swept or the
    // clock destroyed does nothing.
    std::weak_ptr<Timer> handle = timer;
    return PendingTask([handle] {
        if (auto t = handle.lock())
            t->done = true;
    });
}

// Fires one timer per pass and searches again, because an action may start or drop timers and so
// change the list. From time 0 with timers due at 30 and 80, advance(100ms) fires the first at 30;
// if that action starts a 50ms timer, it is due at 80 too and fires in the same call, after the
// older one.
void FakeClock::advance(std::chrono::milliseconds step)
{
    const auto until = m_now + step;
    for (;;) {
        std::shared_ptr<Timer> next;
        for (const auto& timer : m_timers) {
            if (timer->done || timer->due > until)
                continue;
            if (!next || timer->due < next->due || (timer->due == next->due && timer->order < next->order))
                next = timer;
        }
        if (!next)
            break;
        // The clock stands at the due time while the action runs, so a timer started there counts
        // its delay from that moment and not from the end of the step.
        m_now = next->due;
        // Marked before the call so that the next search, or a nested advance, cannot fire it
        // twice.
        next->done = true;
        // Moved out of the timer so that the action's captures go at the end of this pass instead
        // of waiting for the sweep.
        auto action = std::move(next->action);
        action();
    }
    m_now = until;
    // A dropped timer keeps its action, captures included, until this sweep.
    std::erase_if(m_timers, [](const auto& timer) { return timer->done; });
}

std::size_t FakeClock::pending() const
{
    return static_cast<std::size_t>(std::count_if(m_timers.begin(), m_timers.end(), [](const auto& t) { return !t->done; }));
}

// ----- FakePage.

std::vector<std::string> PageRecord::requests() const
{
    std::vector<std::string> out;
    for (const auto& script : scripts)
        if (script.starts_with("window.tavrikDesktopSnapshot("))
            out.push_back(script);
    return out;
}

std::size_t PageRecord::releases() const
{
    // Counts only scripts equal to the whole release script, unlike requests(), which matches by
    // prefix.
    return static_cast<std::size_t>(std::count(scripts.begin(), scripts.end(), std::string(RELEASE_SCRIPT)));
}

bool FakePage::evaluate(const std::string& script)
{
    // A refused script is not recorded, so requests() and releases() count accepted scripts only.
    if (m_record->refuse)
        return false;
    m_record->scripts.push_back(script);
    return true;
}

void FakePage::set_geometry(int x, int y, int width, int height)
{
    m_record->geometries.push_back({ x, y, width, height });
}

void FakePage::set_visible(bool visible)
{
    m_record->visibility.push_back(visible);
}

bool FakePage::focus()
{
    if (m_record->refuse_focus)
        return false;
    ++m_record->focused;
    return true;
}

bool FakePage::release_focus()
{
    ++m_record->released;
    return true;
}

// ----- Sentinel.

SnapshotContinuation Sentinel::action()
{
    // The copied handles raise the use count that released() checks. The text is read when the
    // action runs, which shows whether a reply's text had reached the editor by then.
    return [runs = m_runs, texts = m_texts](Workspace& w) {
        ++*runs;
        if (w.session && w.session->editor())
            texts->push_back(w.session->editor()->text);
    };
}

// ----- GateProbe.

GateProbe::GateProbe()
    : m_fakes(std::make_shared<workspace::testing::Fakes>())
    , m_scratch(std::make_unique<workspace::testing::Scratch>())
    , m_clock(std::make_shared<FakeClock>())
{
    m_root = m_scratch->notebook("Notes",
        { { "Plan.md", "# Plan\n" }, { "TASKS.MD", "- [ ] t\n" }, { "List.md", TASK_LIST },
            { "Board.canvas", "{\"nodes\":[],\"edges\":[]}" } });
    m_window = std::make_unique<QWidget>();
    m_window->resize(800, 600);
    WorkspacePorts ports = workspace::testing::fake_ports(m_fakes);
    // Held weakly so the ports do not keep the clock alive; once it is gone, a request for a timer
    // yields an empty task.
    std::weak_ptr<FakeClock> clock = m_clock;
    ports.after = [clock](std::chrono::milliseconds delay, std::function<void()> action) {
        if (auto c = clock.lock())
            return c->after(delay, std::move(action));
        return PendingTask();
    };
    ports.quit_application = [quits = m_quits] { ++*quits; };
    m_workspace = Workspace::create(WindowTarget { WindowTarget::Main { m_root, false } }, false, std::move(ports));
    // Gives every slot a record, so record() can be dereferenced before a page is made.
    for (auto& record : m_records)
        record = std::make_shared<PageRecord>();
    setup_snapshot(m_workspace->wiring());
    set_gate_observer([this](Gate gate, bool finish) { m_entries.push_back({ gate, finish }); });
    open("Plan.md");
    // Drops whatever gate entries opening the first document caused, so a test starts from an
    // empty list.
    m_entries.clear();
}

GateProbe::~GateProbe()
{
    // The observer captures this probe, so it is removed before anything is torn down. The
    // workspace goes before the window its pages were assembled with, and events still queued then
    // run while the clock, records and scratch files exist.
    set_gate_observer(nullptr);
    m_workspace.reset();
    m_window.reset();
    QCoreApplication::processEvents();
}

void GateProbe::open(const char* path)
{
    navigation::navigate(*m_workspace, workspace::testing::document(path));
    if (!m_workspace->session || !m_workspace->session->editor())
        throw std::runtime_error(std::string("the probe could not open ") + path);
}

// Each call installs a fresh record, so a reference returned earlier for the same page must not be
// used once its page is replaced.
PageRecord& GateProbe::make_page(SnapshotPage page)
{
    const int i = index_of(page);
    m_records[i] = std::make_shared<PageRecord>();
    const EditorScope scope = page == SnapshotPage::Note ? EditorScope::Document
        : page == SnapshotPage::Task                     ? EditorScope::Task
                                                         : EditorScope::Canvas;
    auto editor = WebEditor::assemble(scope, WebEditor::new_label(), std::make_shared<AssetMapping>(),
        std::make_unique<FakePage>(m_records[i]), *m_window, *m_workspace, WebEditor::workspace_handler(scope));
    editor->generation = 1;
    Workspace& w = *m_workspace;
    switch (page) {
    case SnapshotPage::Note:
        // A page that shows the open note was loaded with its text.
        if (w.session && w.session->editor()) {
            editor->document = { w.session->notebook().root(), w.session->editor()->document.path().as_path() };
            editor->text = w.session->editor()->text;
        }
        w.pages.note = into_slot(std::move(editor));
        break;
    case SnapshotPage::Task: {
        if (!w.inspector.selected_task) {
            TaskReference task;
            task.root = m_root;
            task.id = "tsk_probe";
            w.inspector.selected_task = task;
        }
        auto record = std::make_unique<TaskWebEditor>();
        record->editor = std::move(editor);
        record->task = TaskKey { w.inspector.selected_task->root, w.inspector.selected_task->id };
        w.pages.task = into_slot(std::move(record));
        break;
    }
    case SnapshotPage::Canvas:
        editor->text = "card";
        w.canvas.editing = canvas::CanvasEditing { "c1", std::nullopt, true };
        // The key follows whichever document is open, which is Plan.md until the test opens
        // another.
        if (w.session && w.session->editor())
            w.canvas.key
                = canvas::CanvasKey { w.session->notebook().root(), w.session->editor()->document.path() };
        w.pages.canvas = into_slot(std::move(editor));
        break;
    }
    return *m_records[i];
}

PageRecord& GateProbe::make_live(SnapshotPage page)
{
    PageRecord& record = make_page(page);
    snapshot_page(*m_workspace, page)->ready = true;
    return record;
}

std::pair<std::uint64_t, std::uint64_t> GateProbe::last_request(SnapshotPage page)
{
    const auto requests = record(page).requests();
    if (requests.empty())
        throw std::runtime_error("the page was not asked");
    // The whole script must match: "window.tavrikDesktopSnapshot(1, 7, true, 500);" gives
    // generation 1 and token 7.
    static const std::regex form(R"(window\.tavrikDesktopSnapshot\((\d+), (\d+), (true|false), (\d+)\);)");
    std::smatch match;
    if (!std::regex_match(requests.back(), match, form))
        throw std::runtime_error("not a snapshot request: " + requests.back());
    return { std::stoull(match[1].str()), std::stoull(match[2].str()) };
}

void GateProbe::answer(SnapshotPage page, std::optional<std::string> text, bool blocked)
{
    const auto [generation, token] = last_request(page);
    // Only the third argument can be a word, so this search finds the finish flag, which the reply
    // echoes.
    const bool finish = record(page).requests().back().find(", true, ") != std::string::npos;
    nlohmann::json reply = { { "type", "snapshot" }, { "generation", generation }, { "token", token } };
    // No text becomes JSON null, which stays distinct from an empty string.
    reply["text"] = text ? nlohmann::json(*text) : nlohmann::json(nullptr);
    reply["blocked"] = blocked;
    reply["finishEditing"] = finish;
    post(page, reply.dump());
}

void GateProbe::post(SnapshotPage page, const std::string& json)
{
    auto message = read_page_message(json);
    if (!message)
        throw std::runtime_error("unreadable reply: " + json);
    WebEditor* editor = snapshot_page(*m_workspace, page);
    if (!editor || !post_message(*editor, std::move(message.value())))
        throw std::runtime_error("no page to post to");
    deliver();
}

tavrik_common::Result<std::unique_ptr<WebEditor>> GateProbe::create_page(
    QWidget& window, Workspace& workspace, PageLanguage language, EditorScope scope)
{
    if (creation_error)
        return tavrik_common::make_error(tavrik_common::ErrorKind::Other, *creation_error);
    // The scope's value indexes the array that record() reads by SnapshotPage, so the two enums
    // must number their pages alike.
    const int i = static_cast<int>(scope);
    m_records[i] = std::make_shared<PageRecord>();
    m_records[i]->language = language;
    ++m_created[i];
    return WebEditor::assemble(scope, WebEditor::new_label(), std::make_shared<AssetMapping>(),
        std::make_unique<FakePage>(m_records[i]), window, workspace, WebEditor::workspace_handler(scope));
}

void GateProbe::deliver()
{
    // Several passes give events queued by a handler their turn; FakeClock timers are untouched,
    // as only advance fires them.
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
}

void GateProbe::kill(SnapshotPage page)
{
    // Set before the workspace is told, so scripts sent while it handles the failure are already
    // refused.
    record(page).refuse = true;
    WebEditor* editor = snapshot_page(*m_workspace, page);
    if (!editor)
        throw std::runtime_error("no page to end");
    page_failed(*m_workspace, *editor);
}

} // namespace tavrik_desktop::workspace::web_editor::testing
