/*
 * Runs workspaces in tests with real notebooks in a temporary folder but without a real desktop
 * around them. A test puts its answers into a shared Fakes object, opens a window whose ports read
 * from it and record into it, and then looks at the records. Timers and deferred actions wait
 * until the test runs them, while the listing, draft and write jobs finish inside the call that
 * starts them. Suites enter a common registry as factories, and run_registered_tests builds and
 * runs them one after another.
 */
#include "fixture.h"

#include "tavrik_core/canvas/board.h"

#include <QtCore/QCoreApplication>
#include <QtTest/QTest>

#include <optional>

#include <fstream>
#include <sstream>

namespace tavrik_desktop::workspace::testing {

// Timers stay in the list after they have run or been cancelled, so this filters them by their
// flags and keeps the order in which they were set.
std::vector<std::shared_ptr<Fakes::Timer>> Fakes::pending() const
{
    std::vector<std::shared_ptr<Timer>> found;
    for (const auto& timer : timers)
        if (!timer->cancelled && !timer->ran)
            found.push_back(timer);
    return found;
}

// Works on the list as it was at the start: a timer set by one of the actions waits for the next
// call, and growing the list cannot disturb the loop. Delays are ignored.
void Fakes::run_timers()
{
    for (const auto& timer : pending()) {
        // An action earlier in this loop may have changed a later timer. If the first of two
        // cancels the second, the second is still in this list but must not run.
        if (timer->cancelled || timer->ran)
            continue;
        // Marked before the action is called, so an action that runs the timers again does not
        // start itself a second time.
        timer->ran = true;
        timer->action();
    }
}

// Runs a single action and tells whether there was one, so a caller can step through them or loop
// until it returns false.
bool Fakes::run_deferred()
{
    if (deferred.empty())
        return false;
    // Taken out of the list before it is called, because the action may defer another one and so
    // move the list's contents.
    auto action = std::move(deferred.front());
    deferred.erase(deferred.begin());
    action();
    return true;
}

// The port keeps its own copy of the pointer to the queue instead of a reference to this object,
// and both see the same jobs.
std::function<void(BackgroundJob job)> HeldJobs::port() const
{
    return [jobs = m_jobs](BackgroundJob job) { jobs->push_back(std::move(job)); };
}

// Needs at least one held job. It runs the job but only returns the answer, so the test decides
// when that is delivered.
std::function<void()> HeldJobs::run_oldest()
{
    auto job = std::move(m_jobs->front());
    m_jobs->erase(m_jobs->begin());
    return job();
}

WorkspacePorts fake_ports(const std::shared_ptr<Fakes>& fakes)
{
    WorkspacePorts ports;
    // Each lambda that uses the fakes copies this pointer, so they live at least as long as the
    // ports do.
    std::shared_ptr<Fakes> f = fakes;
    ports.viewport_width = [f] { return f->viewport_width; };
    ports.focus_workspace = [f] { ++f->focus_calls; };
    ports.set_window_title = [f](const QString& title) { f->titles.push_back(title); };
    ports.resize_window = [f](QSize size) { f->resizes.push_back(size); };
    ports.close_window = [f] { ++f->close_calls; };
    ports.today = [f] { return f->today; };
    ports.now = [f] { return f->now; };
    // Without a zone of its own a test gets that of the machine, and its local times then depend
    // on where it runs.
    ports.local_zone = [f] { return f->zone ? *f->zone : tavrik_common::local_time::Zone::system(); };
    ports.after = [f](std::chrono::milliseconds delay, std::function<void()> action) {
        auto timer = std::make_shared<Fakes::Timer>(Fakes::Timer { delay, std::move(action) });
        f->timers.push_back(timer);
        // Cancelling only sets a flag on the timer. The weak handle makes it harmless when the
        // fakes and their timers are already gone.
        std::weak_ptr<Fakes::Timer> handle = timer;
        return PendingTask([handle] {
            if (auto t = handle.lock())
                t->cancelled = true;
        });
    };
    ports.system_locale = [f] { return f->system_locale; };
    ports.preferences_path = [f] { return f->preferences_path; };
    ports.apply_theme = [f](const preferences::Preferences&) { ++f->theme_applications; };
    ports.raise_modal = [f] { ++f->modal_raises; };
    ports.load_desktop_state = [f](desktop_state::StateFile&) {
        ++f->desktop_loads;
        return f->desktop_state.value_or(DesktopState());
    };
    ports.save_desktop_state = [f](desktop_state::StateFile&, const DesktopState& state) {
        f->saved_states.push_back(state);
        // The state is recorded even when an error is returned, so a record shows that a save was
        // tried, not that it succeeded.
        return f->save_error;
    };
    ports.load_sync_config = [f](const std::filesystem::path&) { return f->sync_config; };
    ports.start_wizard = [f](const std::filesystem::path&, bool fresh, QPointer<Workspace> workspace,
                             const preferences::Preferences&) {
        f->wizard_fresh.push_back(fresh);
        return f->wizard ? f->wizard(workspace) : WizardSlot();
    };
    ports.window_size = [f] { return f->window_size; };
    ports.documents_folder = [f] { return f->documents; };
    // A plain pointer into the fakes. It stays valid because the lambdas of the same ports own
    // them.
    ports.clock = &f->clock;
    ports.open_sync_dialog = [f](const std::optional<std::string>& link) { f->sync_dialogs.push_back(link); };
    ports.queue_sync = [f](const std::filesystem::path& settings, const std::filesystem::path& root) {
        f->queued_sync_settings.push_back(settings);
        f->queued_syncs.push_back(root);
    };
    ports.queue_profile_sync = [f](const std::filesystem::path& path) {
        ++f->profile_syncs;
        f->last_profile_sync = path;
    };
    ports.start_reminders = [f](Workspace&, bool, bool) {
        ++f->reminders_started;
        return PendingTask([] {});
    };
    ports.open_conflict = [f] { ++f->conflicts_opened; };
    ports.ask_unsaved = [f](const std::string& error, bool, std::function<void(UnsavedChoice)> answer) {
        f->unsaved_questions.push_back(error);
        // The answer comes before the question returns, so code that asks must be ready to
        // continue inside its own call.
        answer(f->unsaved_choice);
    };
    ports.choose_copy_path = [f](const std::string&) { return f->copy_path; };
    ports.activate_window = [f] { ++f->activations; };
    ports.page_holds_text = [f](const Workspace&) { return f->page_holds_text; };
    ports.publish_task_change = [f](const TaskChange& change) { f->published_changes.push_back(change); };
    ports.application.defer = [f](std::function<void()> action) { f->deferred.push_back(std::move(action)); };
    // The task listings run in place: the board's tasks are there when the
    // call that asked for them returns. Tests of the listing's own timing
    // replace this.
    ports.run_listing = [](BackgroundJob job) {
        // Job and answer both run on the calling thread. A job may return an empty function, which
        // means there is nothing to deliver and must not be called.
        if (auto answer = job())
            answer();
    };
    // So does the walk of a notebook's folders: its tree is there when the
    // opening returns.
    ports.run_walk = [](BackgroundJob job) {
        if (auto answer = job())
            answer();
    };
    // And the recovery draft that follows the typing, and its flush.
    ports.run_draft = [](BackgroundJob job) {
        if (auto answer = job())
            answer();
    };
    ports.run_draft_sync = [](BackgroundJob job) {
        if (auto answer = job())
            answer();
    };
    // And the commit of a saved note's tasks.
    ports.run_task_commit = [](BackgroundJob job) {
        if (auto answer = job())
            answer();
    };
    // And the autosave's write of a note that no page holds.
    ports.run_editor_save = [](BackgroundJob job) {
        if (auto answer = job())
            answer();
    };
    // And the write of a note the window has left.
    ports.run_left_note_write = [](BackgroundJob job) {
        if (auto answer = job())
            answer();
    };
    // And a section command's writes.
    ports.run_task_section = [](BackgroundJob job) {
        if (auto answer = job())
            answer();
    };
    // And a row's completion toggle.
    ports.run_task_toggle = [](BackgroundJob job) {
        if (auto answer = job())
            answer();
    };
    // And the write of the board's views after a layout change.
    ports.run_board_write = [](BackgroundJob job) {
        if (auto answer = job())
            answer();
    };
    // And the record of the finished introductions.
    ports.run_intro_write = [](BackgroundJob job) {
        if (auto answer = job())
            answer();
    };
    // And the read of a Trash preview.
    ports.run_trash_preview = [](BackgroundJob job) {
        if (auto answer = job())
            answer();
    };
    // And the preparation of a rename or move.
    ports.run_relocation = [](BackgroundJob job) {
        if (auto answer = job())
            answer();
    };
    return ports;
}

Scratch::Scratch()
{
    if (!m_dir.isValid())
        qFatal("no temporary folder");
    // Links in the temporary path are resolved here, so that paths built from this root compare
    // equal to canonical ones.
    m_root = std::filesystem::canonical(m_dir.path().toStdString());
}

// Creates each entry together with its parent folders: a path ending in a slash becomes an empty
// folder, any other a file. The folder itself is made first, so an empty map gives an empty
// notebook and the canonical path at the end can be resolved.
std::filesystem::path Scratch::notebook(const std::string& name, const std::map<std::string, std::string>& files)
{
    auto folder = m_root / name;
    std::filesystem::create_directories(folder);
    for (const auto& [path, content] : files) {
        if (!path.empty() && path.back() == '/')
            std::filesystem::create_directories(folder / path);
        else
            write(folder / path, content);
    }
    return std::filesystem::canonical(folder);
}

void Scratch::write(const std::filesystem::path& path, const std::string& content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, so a test that
// cares about the difference has to check that the file exists.
std::string Scratch::read(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::map<std::string, std::string> notebook_files(
    const std::filesystem::path& root, const std::function<std::string(const std::string&)>& name)
{
    // Applied to the path as well as the text, so a name that occurs in both is changed the same
    // way. Without a function both stay as they are.
    const auto named = [&](std::string text) { return name ? name(text) : text; };
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const auto relative = entry.path().lexically_relative(root);
        if (!entry.is_regular_file() || entry.path().extension() != ".md")
            continue;
        // Of the .tavrik folder only files directly in tasks count: .tavrik/tasks/x.md is kept,
        // .tavrik/x.md and .tavrik/tasks/old/x.md are not.
        if (relative.begin()->string() == ".tavrik" && relative.parent_path() != std::filesystem::path(".tavrik/tasks"))
            continue;
        files[named(relative.generic_string())] = named(Scratch::read(entry.path()));
    }
    return files;
}

std::unique_ptr<Workspace> main_window(const std::shared_ptr<Fakes>& fakes, std::optional<std::filesystem::path> path,
    bool no_state_files)
{
    return Workspace::create(WindowTarget { WindowTarget::Main { std::move(path), false } }, no_state_files,
        fake_ports(fakes));
}

NotebookPath rel(const char* text) { return NotebookPath::make(text).expect("a valid notebook path"); }

Selection document(const char* text) { return Selection::Document { rel(text) }; }

namespace {
std::vector<std::function<std::unique_ptr<QObject>()>>& registry()
{
    // Built on first use, so suites in other files can register during static initialisation,
    // whatever order those files come in.
    static std::vector<std::function<std::unique_ptr<QObject>()>> tests;
    return tests;
}
}

// Takes a factory and not a finished suite, so that no test object is built before the application
// exists.
void register_test(std::function<std::unique_ptr<QObject>()> factory) { registry().push_back(std::move(factory)); }

int run_registered_tests(int argc, char** argv)
{
    // A suite whose tests need widgets makes its QApplication first.
    std::optional<QCoreApplication> app;
    if (!QCoreApplication::instance())
        app.emplace(argc, argv);
    int failed = 0;
    // Each suite is built just before it runs and destroyed before the next. The sum of their
    // failures is returned, so zero means that all passed.
    for (const auto& factory : registry()) {
        auto test = factory();
        failed += QTest::qExec(test.get(), argc, argv);
    }
    return failed;
}

// Gives the encoded text of a board with one node for each pair, in the given order. The cards
// differ only in id and x; each is 100 by 50.
std::string board_text(const std::vector<std::pair<std::string, float>>& cards)
{
    tavrik_core::canvas::Board board;
    for (const auto& [id, x] : cards) {
        tavrik_core::canvas::Node node;
        node.id = id;
        node.x = x;
        node.width = 100;
        node.height = 50;
        board.nodes.push_back(std::move(node));
    }
    return board.encode().expect("a valid board");
}

void set_canvas_text(Workspace& w, std::string text)
{
    // The session gives out its editor as const, so the cast is what lets a test change the text
    // directly, past the session's own update. A document must be open, since the editor pointer
    // is used unchecked.
    const_cast<tavrik_core::EditorSession&>(*w.session->editor()).set_text(std::move(text));
}

} // namespace tavrik_desktop::workspace::testing
