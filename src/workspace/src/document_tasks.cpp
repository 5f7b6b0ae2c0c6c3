#include "tavrik_desktop/workspace/document_tasks.h"

#include "shared_editor_text.h"

#include "tavrik_core/document_tasks.h"
#include "tavrik_core/session.h"
#include "tavrik_desktop/background/pool.h"
#include "tavrik_desktop/workspace/desktop_state/paths.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QThreadPool>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrik_desktop::workspace {

namespace {

using tavrik_notebook::NotebookPath;

// The document a list of tasks belongs to.
struct DocumentKey {
    std::filesystem::path root;
    NotebookPath path;

    bool same(const DocumentKey& other) const { return path == other.path && same_path(root, other.root); }
};

// Where the open document's listing stands, as a child of its workspace so
// that it ends with it.
class DocumentListing final : public QObject {
public:
    static constexpr const char* NAME = "document-task-listing";
    explicit DocumentListing(QObject* parent) : QObject(parent) { setObjectName(QString::fromLatin1(NAME)); }

    // Raised by every request; an answer for an older one is dropped.
    std::uint64_t generation = 0;
    // A listing runs on the executor (only one at a time: a text typed
    // meanwhile waits for it rather than piling up jobs of 50,000 tasks).
    bool running = false;
    // A newer request waits for the running listing to end.
    bool waiting = false;
    // The generation the running listing answers for.
    std::uint64_t running_generation = 0;
    // The document `document_tasks` were listed from; none when empty.
    std::optional<DocumentKey> listed;
    // Steps waiting for the newest listing, in order.
    std::vector<std::function<void(Workspace&)>> then;
    // The newest request of each purpose of with_open_document_tasks.
    std::map<std::string, std::uint64_t, std::less<>> asked;

    bool pending() const { return waiting || (running && running_generation == generation); }
};

DocumentListing& listing_of(Workspace& workspace)
{
    for (QObject* child : workspace.children())
        if (child->objectName() == QLatin1String(DocumentListing::NAME))
            return *static_cast<DocumentListing*>(child);
    return *new DocumentListing(&workspace);
}

const DocumentListing* find_listing(const Workspace& workspace)
{
    for (QObject* child : workspace.children())
        if (child->objectName() == QLatin1String(DocumentListing::NAME))
            return static_cast<const DocumentListing*>(child);
    return nullptr;
}

// From this many tasks a replaced list is freed on the thread pool rather
// than between two frames.
constexpr std::size_t FREE_TASKS_ON_POOL_FROM = 2000;

void replace_document_tasks(Workspace& workspace, SharedTasks tasks)
{
    auto old = std::exchange(workspace.document_tasks, std::move(tasks));
    ++workspace.task_generation;
    if (old.size() >= FREE_TASKS_ON_POOL_FROM)
        background::pool().start([old = std::move(old)]() mutable { old.clear(); });
}

void run_steps(Workspace& workspace, DocumentListing& listing)
{
    auto steps = std::exchange(listing.then, {});
    for (auto& step : steps)
        step(workspace);
}

// Whether `text` has at least `lines` line ends, counted no further.
bool has_lines(const std::string& text, std::size_t lines)
{
    const char* at = text.data();
    const char* const end = at + text.size();
    for (std::size_t found = 0; found < lines; ++found) {
        at = static_cast<const char*>(std::memchr(at, '\n', std::size_t(end - at)));
        if (!at)
            return false;
        ++at;
    }
    return true;
}

void request(Workspace& workspace, DocumentListing& listing);

// Lists a copy of the open document's text on the listing executor; the
// answer replaces `document_tasks` only while no newer request came and the
// same document is open.
void start(Workspace& workspace, DocumentListing& listing, DocumentKey key)
{
    const auto& session = *workspace.session;
    listing.running = true;
    listing.waiting = false;
    listing.running_generation = listing.generation;
    QPointer<Workspace> weak(&workspace);
    workspace.ports().run_listing([notebook = session.notebook(), key = std::move(key),
                                      snapshot = detail::editor_text_snapshot(workspace), weak, generation = listing.generation,
                                      before = workspace.document_tasks.share()]() mutable -> std::function<void()> {
        auto text = snapshot->text();
        snapshot.reset();
        // The list this one replaces is let go of here, off the UI thread,
        // once compared: the board then judges only the tasks that changed.
        const auto base = std::move(before);
        auto listed = tavrik_core::task_service::list_document_text(notebook, key.path, *text);
        text.reset();
        auto change = tavrik_core::task_service::list_change(base, listed);
        SharedTasks tasks(std::move(listed), std::move(change));
        return [weak, key, generation, tasks = std::move(tasks)]() mutable {
            if (!weak)
                return;
            Workspace& w = *weak;
            DocumentListing& listing = listing_of(w);
            listing.running = false;
            const auto& session = w.session;
            const bool current = generation == listing.generation && session && session->editor()
                && key.same(DocumentKey { session->notebook().root(), session->editor()->document.path() });
            if (!current) {
                if (tasks.size() >= FREE_TASKS_ON_POOL_FROM)
                    background::pool().start([tasks = std::move(tasks)]() mutable { tasks.clear(); });
                // Overtaken: the newer text waiting is listed now.
                if (listing.waiting)
                    request(w, listing);
                else if (!listing.pending())
                    run_steps(w, listing);
                return;
            }
            replace_document_tasks(w, std::move(tasks));
            listing.listed = std::move(key);
            run_steps(w, listing);
            w.notify();
        };
    });
}

void request(Workspace& workspace, DocumentListing& listing)
{
    ++listing.generation;
    listing.waiting = false;
    const auto& session = workspace.session;
    const auto* editor = session && session->editor() ? &*session->editor() : nullptr;
    if (!editor || !is_task_list_document(editor->document.path(), editor->text)) {
        listing.listed.reset();
        replace_document_tasks(workspace, {});
        run_steps(workspace, listing);
        return;
    }
    DocumentKey key { session->notebook().root(), editor->document.path() };
    const bool same_document = listing.listed && listing.listed->same(key);
    if (!has_lines(editor->text, DOCUMENT_TASKS_IN_BACKGROUND_FROM)) {
        replace_document_tasks(workspace, tavrik_core::task_service::list_current_document(*session));
        listing.listed = std::move(key);
        run_steps(workspace, listing);
        return;
    }
    // Another document's tasks go at once; the same document's stay shown
    // until its new ones come.
    if (!same_document) {
        listing.listed.reset();
        replace_document_tasks(workspace, {});
    }
    if (listing.running) {
        listing.waiting = true;
        return;
    }
    start(workspace, listing, std::move(key));
}

} // namespace

void refresh_document_tasks(Workspace& workspace)
{
    request(workspace, listing_of(workspace));
}

void with_open_document_tasks(Workspace& workspace, std::string_view purpose, OpenDocumentTasksStep step)
{
    DocumentListing& listing = listing_of(workspace);
    std::uint64_t generation = 0;
    if (!purpose.empty()) {
        auto asked = listing.asked.find(purpose);
        if (asked == listing.asked.end())
            asked = listing.asked.emplace(std::string(purpose), 0).first;
        generation = ++asked->second;
    }
    const auto& session = workspace.session;
    if (!session || !session->editor()) {
        step(workspace, {}, ListedTasks::Left);
        return;
    }
    const auto& editor = *session->editor();
    if (!has_lines(editor.text, DOCUMENT_TASKS_IN_BACKGROUND_FROM)) {
        step(workspace, tavrik_core::task_service::list_current_document(*session), ListedTasks::Newest);
        return;
    }
    QPointer<Workspace> weak(&workspace);
    workspace.ports().run_listing([notebook = session->notebook(),
                                      key = DocumentKey { session->notebook().root(), editor.document.path() },
                                      snapshot = detail::editor_text_snapshot(workspace), weak, purpose = std::string(purpose),
                                      generation, step = std::move(step)]() mutable -> std::function<void()> {
        auto text = snapshot->text();
        snapshot.reset();
        auto tasks = tavrik_core::task_service::list_document_text(notebook, key.path, *text);
        return [weak, key = std::move(key), text = std::move(text), purpose = std::move(purpose), generation,
                   step = std::move(step), tasks = std::move(tasks)]() mutable {
            if (weak) {
                Workspace& w = *weak;
                const DocumentListing& listing = listing_of(w);
                const auto& session = w.session;
                const auto asked = listing.asked.find(purpose);
                ListedTasks listed = ListedTasks::Newest;
                if (!purpose.empty() && (asked == listing.asked.end() || asked->second != generation))
                    listed = ListedTasks::Superseded;
                else if (!session || !session->editor()
                    || !key.same(DocumentKey { session->notebook().root(), session->editor()->document.path() }))
                    listed = ListedTasks::Left;
                // An edit meanwhile keeps the answer: the page gives task
                // lines their references as the menu takes its focus.
                else if (session->editor()->text != *text)
                    listed = ListedTasks::Edited;
                if (listed == ListedTasks::Newest || listed == ListedTasks::Edited)
                    step(w, tasks, listed);
                else
                    step(w, {}, listed);
            }
            // 50,000 tasks and their text take milliseconds to free.
            if (tasks.size() >= FREE_TASKS_ON_POOL_FROM)
                background::pool().start(
                    [tasks = std::move(tasks), text = std::move(text)]() mutable { tasks.clear(); });
        };
    });
}

bool document_tasks_pending(const Workspace& workspace)
{
    const DocumentListing* listing = find_listing(workspace);
    return listing && listing->pending();
}

void after_document_tasks(Workspace& workspace, std::function<void(Workspace&)> step)
{
    DocumentListing& listing = listing_of(workspace);
    if (!listing.pending()) {
        step(workspace);
        return;
    }
    listing.then.push_back(std::move(step));
}

} // namespace tavrik_desktop::workspace
