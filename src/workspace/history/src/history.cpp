/*
 * Reads a note's versions in the background, shows the chosen one in a preview page and can write
 * it back into the note. open_note_history builds a History only after the read's answer returns
 * to the workspace and still matches the open note; a generation counter discards answers to
 * cancelled reads. From then on place_web_preview creates, loads and places the page, while
 * page_message takes in what the page reports. A page failure ends in fallback_to_native_preview,
 * which is one-way. Work that finishes later holds weak pointers and checks the state again before
 * acting.
 */
#include "tavrik_desktop/workspace/history/history.h"

#include "tavrik_core/images.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/titles.h"
#include "tavrik_desktop/workspace/web_editor/message.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QDateTime>
#include <QtCore/QUrl>

#include <utility>

namespace tavrik_desktop::workspace::history {

History::History(Workspace& workspace, std::filesystem::path root, tavrik_notebook::NotebookPath path,
    std::vector<NoteRevision> versions, preferences::Preferences preferences, bool writable, HistoryPorts ports)
    : m_root(std::move(root))
    , m_path(std::move(path))
    , m_versions(std::move(versions))
    , m_preferences(std::move(preferences))
    , m_workspace(&workspace)
    , m_writable(writable)
    , m_ports(std::move(ports))
{
    // With no versions the selection stays unset, so selected_version gives null and both
    // previewing and restoring return early.
    if (!m_versions.empty())
        m_selected = 0;
}

History::~History() = default;

Workspace* History::workspace() const { return m_workspace; }

const NoteRevision* History::selected_version() const
{
    if (!m_selected || *m_selected >= m_versions.size())
        return nullptr;
    // The pointer stays valid for the life of this object, because the list is not changed after
    // construction.
    return &m_versions[*m_selected];
}

void History::select(std::size_t index)
{
    // Choosing the current row again sends no signal. An unset selection equals no index, but then
    // the list is empty and the range check refuses every row.
    if (index >= m_versions.size() || m_selected == index)
        return;
    m_selected = index;
    emit changed();
}

void History::place_web_preview(const QRect& bounds, QWidget* window)
{
    const NoteRevision* version = selected_version();
    if (m_native_preview || m_hidden || !version || !m_workspace)
        return;
    // A new page is normally not ready yet, so the first call just places it; the text follows on
    // a later call, once "ready" has come in.
    if (!m_page) {
        if (!m_ports.create_page) {
            fallback_to_native_preview();
            return;
        }
        auto created = m_ports.create_page(*this, window);
        if (!created) {
            fallback_to_native_preview();
            return;
        }
        m_page = std::move(created).value();
        // The timer may fire after the history is closed, so the callback holds a weak pointer
        // instead of this.
        QPointer<History> self(this);
        m_startup_watch = m_workspace->ports().after(PREVIEW_STARTUP, [self] {
            if (!self)
                return;
            // Let go first, because the fallback below resets this same member while its callback
            // is still running.
            self->m_startup_watch.release();
            // Being ready is not enough: a page that reports ready after 3 s but has loaded no
            // version by 8 s is dropped too.
            if (self->m_page && (!self->m_page->ready() || !self->m_page->loaded_any()))
                self->fallback_to_native_preview();
        });
    }
    const QRect shrunk = m_ports.editor_bounds(bounds, window);
    if (m_page->ready()) {
        if (!m_page->apply_style(m_preferences)) {
            // The fallback destroys m_page, so each failure branch must return before the page is
            // used again.
            fallback_to_native_preview();
            return;
        }
        // Placement runs after every layout: a version reaches the page
        // only when the page shows another text.
        if (!m_page->shows(version->content)) {
            PreviewDocument document { m_root, m_path, version->content, note_title(m_path),
                std::nullopt };
            if (auto cover = tavrik_core::images::cover(version->content))
                document.cover = std::filesystem::path(*cover);
            if (!m_page->load(document)) {
                fallback_to_native_preview();
                return;
            }
        }
    }
    if (!m_page->place(shrunk, window))
        fallback_to_native_preview();
}

void History::hide_preview(bool hidden)
{
    // Showing again just clears the flag; the page comes back with the next place_web_preview.
    m_hidden = hidden;
    if (hidden && m_page)
        view::hide_page(m_page.get());
    emit changed();
}

void History::fallback_to_native_preview()
{
    m_startup_watch.reset();
    m_page.reset();
    // Nothing sets this back to false, so place_web_preview returns early from here on and no
    // second page is created.
    m_native_preview = true;
    emit changed();
}

bool History::matches_document(const Workspace& workspace) const
{
    return workspace.session && same_path(workspace.session->notebook().root(), m_root) && workspace.session->editor()
        && workspace.session->editor()->document.path() == m_path;
}

void History::page_message(const web_editor::PageMessage& message)
{
    namespace posted = web_editor::posted;
    if (std::holds_alternative<posted::Ready>(message.body)) {
        if (m_page)
            m_page->mark_ready();
        emit changed();
    } else if (std::holds_alternative<posted::Failure>(message.body)) {
        fallback_to_native_preview();
    } else if (const auto* link = std::get_if<posted::NoteLink>(&message.body)) {
        // Only web addresses leave the preview: a note link, a file or a
        // script address does nothing here.
        if (!link->href)
            return;
        const QUrl url(QString::fromStdString(*link->href), QUrl::StrictMode);
        if (url.isValid() && !url.isRelative() && (url.scheme() == QLatin1String("https")
                                                     || url.scheme() == QLatin1String("http")))
            m_ports.open_url(url);
    }
}

void History::restore()
{
    const NoteRevision* version = selected_version();
    if (!version || !m_workspace)
        return;
    // Copied, since the callback may run when this object and its versions are gone.
    std::string content = version->content;
    QPointer<History> self(this);
    with_web_snapshot(*m_workspace, [self, content = std::move(content), root = m_root, path = m_path](Workspace& w) {
        // The view may have gone stale while the pages answered.
        if (!self || w.history.get() != self.data() || !w.session || !w.session->writable()
            || !same_path(w.session->notebook().root(), root) || !w.session->editor()
            || w.session->editor()->document.path() != path)
            return;
        // The editor's own text goes to disk first, so that it is among the
        // versions as well once the restored text replaces it.
        if (!save(w))
            return;
        w.session->update_editor_text(content);
        navigation::load_current_note(w);
        // If this second save fails, the view stays open with the restored text in the editor, and
        // the text saved first is not lost. Closing destroys this History, so only the workspace
        // is used afterwards.
        if (save(w))
            w.history.reset();
        w.notify();
    });
}

void open_note_history(Workspace& workspace, HistoryPorts ports)
{
    // A read still under way counts as open: a second press cancels it by raising the generation,
    // so its answer is dropped when it arrives.
    if (workspace.history || workspace.history_reading.running) {
        workspace.history.reset();
        ++workspace.history_reading.generation;
        workspace.history_reading.running = false;
        workspace.notify();
        return;
    }
    if (workspace.sync_running)
        return;
    with_web_snapshot(workspace, [ports = std::move(ports)](Workspace& w) mutable {
        // Checked here and not before the snapshot, because the state may change while the pages
        // answer.
        if (!can_leave_task(w) || !w.session || !w.session->editor() || w.ports().modal_open())
            return;
        const std::filesystem::path root = w.session->notebook().root();
        const tavrik_notebook::NotebookPath path = w.session->editor()->document.path();
        // For example, a read started as generation 1 and then cancelled leaves the counter at 2,
        // so its answer no longer matches.
        const std::uint64_t generation = ++w.history_reading.generation;
        w.history_reading.running = true;
        QPointer<Workspace> weak(&w);
        // A note keeps a version of every save, never pruned: thousands of
        // files are read off the UI thread.
        w.ports().run_in_background([weak, notebook = w.session->notebook(), root, path, generation,
                                        ports = std::move(ports)]() mutable -> std::function<void()> {
            // Runs on the background executor and works on captured copies; the workspace is
            // touched only in the returned function.
            auto read = tavrik_core::note_history(notebook, path);
            return [weak, read = std::move(read), root, path, generation, ports = std::move(ports)]() mutable {
                if (!weak)
                    return;
                Workspace& w = *weak;
                // Must come before the flag is cleared: a late answer would otherwise end the
                // running state of a newer read.
                if (w.history_reading.generation != generation)
                    return;
                // Cleared before the document check, so that an answer for a note no longer open
                // does not leave the button cancelling a finished read.
                w.history_reading.running = false;
                if (!w.session || !same_path(w.session->notebook().root(), root) || !w.session->editor()
                    || w.session->editor()->document.path() != path)
                    return;
                if (!read) {
                    w.error = read.error().message;
                    w.notify();
                    return;
                }
                auto view = std::make_unique<History>(w, root, path, std::move(read).value(), w.preferences,
                    w.session->writable(), std::move(ports));
                w.inspector.selected_task.reset();
                w.history = std::move(view);
                w.notify();
            };
        });
    });
}

QString version_label(const NoteRevision& version)
{
    // Fractions below a millisecond are cut off, and the label stops at seconds, so two versions
    // saved within one second read the same.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(version.modified.time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(ms.count(), Qt::LocalTime)
        .toString(QStringLiteral("dd.MM.yyyy \u00b7 HH:mm:ss"));
}

} // namespace tavrik_desktop::workspace::history

#include "tavrik_desktop/workspace/history/moc_history.cpp"
