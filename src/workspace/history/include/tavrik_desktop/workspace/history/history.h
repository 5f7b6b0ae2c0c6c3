// A note's version history: the versions of the note open in the editor,
// the one chosen, its preview (a read-only editor page laid over the view's
// preview area, or the native Markdown view once the page has failed) and
// restoring it. The workspace holds at most one (Workspace::history); the
// window's frame closes it when the window shows another document.
//
// UI thread only. The page is behind PreviewPage: the editor host in the
// program, a recorder in tests. Model headers name no widget.
#pragma once

#include "tavrik_common/result.h"
#include "tavrik_core/session.h"
#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/workspace/pending_task.h"
#include "tavrik_desktop/workspace/history_view.h"
#include "tavrik_desktop/workspace/native_page.h"

#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QString>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QUrl;
class QWidget;

namespace tavrik_desktop::workspace {
class Workspace;
namespace web_editor {
struct PageMessage;
}
} // namespace tavrik_desktop::workspace

namespace tavrik_desktop::workspace::history {

using tavrik_core::NoteRevision;

// How long a new preview page may take to say "ready" and show a version.
inline constexpr std::chrono::milliseconds PREVIEW_STARTUP { 8000 };

// What the preview page loads.
struct PreviewDocument {
    std::filesystem::path root;
    tavrik_notebook::NotebookPath path;
    std::string content;
    std::string title;
    std::optional<std::filesystem::path> cover;
};

// The preview page: ready once it said so; styled read-only in the visual
// mode; loaded with a version; placed at window pixels.
class PreviewPage : public view::NativePage {
public:
    virtual bool ready() const = 0;
    virtual void mark_ready() = 0;
    // The page has loaded a version, and exactly `content`.
    virtual bool loaded_any() const = 0;
    virtual bool shows(const std::string& content) const = 0;
    virtual tavrik_common::VoidResult apply_style(const preferences::Preferences& preferences) = 0;
    virtual tavrik_common::VoidResult load(const PreviewDocument& document) = 0;
    virtual tavrik_common::VoidResult place(const QRect& bounds, QWidget* window) = 0;
};

class History;

// What a history asks of its window.
struct HistoryPorts {
    // Builds the page in `window` whose messages go to the history
    // (History::page_message); fails like the editor host ("Missing
    // LocalAppData"). None: every preview is native.
    std::function<tavrik_common::Result<std::unique_ptr<PreviewPage>>(History& owner, QWidget* window)> create_page;
    // The bounds shrunk so that the window's toasts stay visible.
    std::function<QRect(const QRect& bounds, QWidget* window)> editor_bounds
        = [](const QRect& bounds, QWidget*) { return bounds; };
    // Opens an address in the system browser.
    std::function<void(const QUrl& url)> open_url = [](const QUrl&) {};
};

class History final : public view::HistoryView {
    Q_OBJECT
public:
    History(Workspace& workspace, std::filesystem::path root, tavrik_notebook::NotebookPath path,
        std::vector<NoteRevision> versions, preferences::Preferences preferences, bool writable, HistoryPorts ports);
    ~History() override;

    // ----- State, in this order: the chosen row (0 at opening when there
    // is a version), the notebook and note, the versions newest first, the
    // preferences copied at opening, the page, whether the notebook was
    // writable, whether the page must not show now, and whether the page
    // failed for good.
    const std::optional<std::size_t>& selected() const { return m_selected; }
    std::filesystem::path root() const override { return m_root; }
    const tavrik_notebook::NotebookPath& path() const { return m_path; }
    tavrik_notebook::NotebookPath document() const override { return m_path; }
    const std::vector<NoteRevision>& versions() const { return m_versions; }
    const preferences::Preferences& preferences() const { return m_preferences; }
    PreviewPage* page() const { return m_page.get(); }
    bool writable() const { return m_writable; }
    bool hidden() const override { return m_hidden; }
    bool native_preview() const { return m_native_preview; }
    Workspace* workspace() const;

    // The chosen version, when `selected` names one.
    const NoteRevision* selected_version() const;
    // Chooses a row and redraws.
    void select(std::size_t index);

    // Creates (once), styles, loads and places the page over `bounds`
    // (window pixels); any failure gives the native preview for good.
    // Nothing while hidden, native, or without a chosen version.
    void place_web_preview(const QRect& bounds, QWidget* window);
    // The page may not show (a dialog covers the window, ...): hides it.
    void hide_preview(bool hidden);
    void set_hidden(bool hidden) override { hide_preview(hidden); }
    view::NativePage* preview_page() override { return m_page.get(); }
    // Drops the page and shows the native preview for the rest of the
    // view's life.
    void fallback_to_native_preview();
    // The workspace shows this history's notebook and document.
    bool matches_document(const Workspace& workspace) const;
    // A message of the preview page: "ready", "error" or "open-note-link";
    // others are the window's or ignored.
    void page_message(const web_editor::PageMessage& message);

    // Restores the chosen version after the pages' text is in the session:
    // the editor's text is saved, the version becomes the editor's text and
    // is saved; the view closes when both saves succeed.
    void restore();

signals:
    void changed();

private:
    std::optional<std::size_t> m_selected;
    std::filesystem::path m_root;
    tavrik_notebook::NotebookPath m_path;
    std::vector<NoteRevision> m_versions;
    preferences::Preferences m_preferences;
    std::unique_ptr<PreviewPage> m_page;
    QPointer<Workspace> m_workspace;
    bool m_writable = false;
    bool m_hidden = false;
    bool m_native_preview = false;
    HistoryPorts m_ports;
    PendingTask m_startup_watch;
};

// The header's history button: closes an open history (asking no page);
// otherwise, past the snapshot gate, reads the open note's versions on the
// background executor and opens the view when they arrive, if the same
// notebook and document are still open; a failed read sets the error line.
// Nothing during a sync run, while the inspector cannot be left, without an
// open note, or while the window shows a modal.
void open_note_history(Workspace& workspace, HistoryPorts ports);

// The version's row label: its modification time in the local time zone,
// "dd.MM.yyyy · HH:mm:ss".
QString version_label(const NoteRevision& version);

} // namespace tavrik_desktop::workspace::history
