// The gate probe: what a test of a gated action needs to see that its action
// goes through the right gate with the right finish flag, does not run
// before the page's answer, is dropped (its captures released) on a time-out
// or a reply without text, and runs once after a reply with text.
//
// - FakePage records the scripts a page is handed and refuses them on demand;
//   GateProbe::answer posts a reply as the page would, through read_message
//   and the page's pump to the installed "snapshot" branches.
// - FakeClock is the workspace's scheduler: its timers fire only when the
//   test moves the time on.
// - Sentinel counts its action's runs and tells when its captures are gone.
#pragma once

#include "tavrik_desktop/workspace/web_editor/snapshot.h"

#include "fixture.h"

#include <QtWidgets/QWidget>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrik_desktop::workspace::web_editor::testing {

using namespace std::chrono_literals;

// Time that passes only when asked.
class FakeClock {
public:
    // The port: runs `action` once `delay` has passed, unless dropped first.
    PendingTask after(std::chrono::milliseconds delay, std::function<void()> action);
    // Moves the time on, firing every timer that falls due on the way, in
    // the order of their due times (then of their start).
    void advance(std::chrono::milliseconds step);
    std::chrono::milliseconds now() const { return m_now; }
    // Timers neither fired nor dropped.
    std::size_t pending() const;

private:
    struct Timer {
        std::chrono::milliseconds due;
        std::uint64_t order;
        std::function<void()> action;
        bool done = false;
    };
    std::chrono::milliseconds m_now { 0 };
    std::uint64_t m_next = 0;
    std::vector<std::shared_ptr<Timer>> m_timers;
};

// What a fake page saw.
struct PageRecord {
    std::vector<std::string> scripts;
    // Refuses every script while set (a page not loaded, or ended).
    bool refuse = false;
    // Refuses keyboard focus while set.
    bool refuse_focus = false;
    // Every geometry set (x, y, width, height) and visibility change.
    std::vector<std::array<int, 4>> geometries;
    std::vector<bool> visibility;
    // Times the view took keyboard focus, and gave it back to the window.
    int focused = 0;
    int released = 0;
    // The language and scope the page was made with (pages of the factory).
    std::optional<PageLanguage> language;
    // The key presses handed to the view, and the most of them the page
    // said it has seen.
    std::uint64_t keys_delivered = 0;
    std::uint64_t keys_seen = 0;
    // The snapshot requests among the scripts.
    std::vector<std::string> requests() const;
    // Times the page was made editable again.
    std::size_t releases() const;
};

class FakePage : public PageView {
public:
    explicit FakePage(std::shared_ptr<PageRecord> record) : m_record(std::move(record)) {}
    bool evaluate(const std::string& script) override;
    void set_geometry(int x, int y, int width, int height) override;
    void set_visible(bool visible) override;
    bool focus() override;
    bool release_focus() override;
    std::uint64_t keys_delivered() const override { return m_record->keys_delivered; }
    std::uint64_t keys_seen() const override { return m_record->keys_seen; }

private:
    std::shared_ptr<PageRecord> m_record;
};

// An action that owns a shared handle: dropped or run, the handle goes.
class Sentinel {
public:
    // A continuation that counts its runs and records the open document's
    // editor text it found (when a document is open).
    SnapshotContinuation action();
    int runs() const { return *m_runs; }
    // No continuation holds the handle any more.
    bool released() const { return m_runs.use_count() == 1; }
    const std::vector<std::string>& seen_texts() const { return *m_texts; }

private:
    std::shared_ptr<int> m_runs = std::make_shared<int>(0);
    std::shared_ptr<std::vector<std::string>> m_texts = std::make_shared<std::vector<std::string>>();
};

// A gate entry as the observer saw it.
struct GateEntry {
    Gate gate;
    bool finish;
    friend bool operator==(const GateEntry&, const GateEntry&) = default;
};

// A main window's workspace on a temporary notebook ("Plan.md", "TASKS.MD",
// "Board.canvas" and a task list "List.md"), with the gate installed, the
// fake clock as its scheduler and pages that the test makes live.
class GateProbe {
public:
    GateProbe();
    ~GateProbe();
    GateProbe(const GateProbe&) = delete;
    GateProbe& operator=(const GateProbe&) = delete;

    Workspace& workspace() { return *m_workspace; }
    QWidget& window() { return *m_window; }
    FakeClock& clock() { return *m_clock; }
    workspace::testing::Fakes& fakes() { return *m_fakes; }
    const std::filesystem::path& root() const { return m_root; }
    workspace::testing::Scratch& scratch() { return *m_scratch; }
    // The gates entered since the probe was made (or cleared).
    std::vector<GateEntry>& entries() { return m_entries; }
    // Times the workspace ended the application (its quit port).
    int quits() const { return *m_quits; }

    // Opens a document of the notebook.
    void open(const char* path);
    // The workspace goes away as a closed window's does; the notebook's
    // files stay until the probe goes.
    void close_workspace() { m_workspace.reset(); }
    // A page in the slot of `page` that reports ready. The note page holds
    // the open document; the task page the selected task (one is selected
    // when none is); the canvas card page a card of the open canvas.
    PageRecord& make_live(SnapshotPage page);
    // A page in the slot that has not reported ready.
    PageRecord& make_page(SnapshotPage page);
    PageRecord& record(SnapshotPage page) { return *m_records[static_cast<int>(page)]; }

    // The generation and token of the page's last snapshot request.
    std::pair<std::uint64_t, std::uint64_t> last_request(SnapshotPage page);
    // Posts a reply of the page to its last request as JSON text through
    // read_message and the page's pump, and delivers it.
    void answer(SnapshotPage page, std::optional<std::string> text, bool blocked = false);
    // Posts a raw JSON reply and delivers it.
    void post(SnapshotPage page, const std::string& json);
    // Runs the event loop's queued deliveries.
    void deliver();
    // The page's render process ends: it refuses every script from now on
    // and the workspace is told, as the engine's signal tells it.
    void kill(SnapshotPage page);

    // A page factory in the form of WebEditor::create: a fake page, not
    // ready, whose record becomes record() of its scope; with a creation
    // error set it fails with that text instead.
    tavrik_common::Result<std::unique_ptr<WebEditor>> create_page(
        QWidget& window, Workspace& workspace, PageLanguage language, EditorScope scope);
    std::optional<std::string> creation_error;
    // Pages the factory made, by scope.
    int created(EditorScope scope) const { return m_created[static_cast<int>(scope)]; }

private:
    std::shared_ptr<workspace::testing::Fakes> m_fakes;
    std::unique_ptr<workspace::testing::Scratch> m_scratch;
    std::shared_ptr<FakeClock> m_clock;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<Workspace> m_workspace;
    std::filesystem::path m_root;
    std::shared_ptr<PageRecord> m_records[3];
    std::vector<GateEntry> m_entries;
    std::shared_ptr<int> m_quits = std::make_shared<int>(0);
    int m_created[3] = { 0, 0, 0 };
};

} // namespace tavrik_desktop::workspace::web_editor::testing
