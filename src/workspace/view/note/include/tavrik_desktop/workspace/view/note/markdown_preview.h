// The native Markdown preview: a note's text drawn as rich text, read-only,
// in the note's sizes and the theme's colours. Links are never followed and
// only pictures inside the notebook are loaded. The note view's plain body
// shows it, and so does the version history's fallback preview. UI thread
// only.
#pragma once

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtWidgets/QTextBrowser>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavrik_desktop::workspace::view::note {

namespace detail {
struct PreviewShape;
}

// The preview: Markdown as rich text, read-only; links are not followed and
// only pictures inside the notebook are loaded.
class MarkdownPreview final : public QTextBrowser {
public:
    explicit MarkdownPreview(QWidget* parent);
    ~MarkdownPreview() override;
    // Shows `markdown` at `font_size` px unless it is what is shown already;
    // while the preview is hidden, once it shows (a rich-text layout of a
    // large note costs seconds, and a hidden preview need not pay them).
    void show_markdown(const QString& markdown, int font_size, const std::filesystem::path& note_folder,
        const std::optional<std::filesystem::path>& notebook_root);
    // Shows the visible part of the note text `note` (visible_note) the same
    // way; that part is found with the rich text, so off the UI thread when
    // rendering in the background.
    void show_note(const QString& note, int font_size, const std::filesystem::path& note_folder,
        const std::optional<std::filesystem::path>& notebook_root);
    // A note text that changes as it is typed, read only when it is
    // rendered: its revision (never 0, and never that of another text), its
    // length, and how to read it then. Between renders the preview holds no
    // share of it, so an edit of the text never copies it whole.
    struct FollowedText {
        std::uint64_t revision = 0;
        qsizetype size = 0;
        std::function<QString()> read;
    };
    // Shows the visible part of `note` as show_note does; a revision shown
    // or waiting already is not read again.
    void follow_note(FollowedText note, int font_size, const std::filesystem::path& note_folder,
        const std::optional<std::filesystem::path>& notebook_root);
    // With `on`, a text is made into rich text on the thread pool and shown
    // when it is done, the newest text next: a preview that follows typing
    // must not hold each key for its whole note. A long note's new text
    // waits until no newer one came for QUIET_MS: taking it into the shown
    // document holds the UI thread for a while (Qt's layout of the edit),
    // which a key typed meanwhile would wait for. Off by default.
    void render_in_background(bool on) { m_background = on; }
    // A text is being made into rich text off the UI thread, or waits for
    // the one being made, or for typing to pause, or is still being shown
    // in pieces.
    bool rendering() const { return m_in_flight || m_pending || m_quiet.isActive() || appending(); }
    // A long note's rich text is shown from its beginning, and the rest
    // appended a few milliseconds a turn: Qt lays out a document set whole
    // in steps of up to 200,000 characters on the UI thread, 100 ms and
    // more each, and an appended piece alone. This is still going on.
    bool appending() const { return m_whole != nullptr; }

    // Rich text of more characters than this is shown in pieces of at
    // least PIECE_CHARACTERS: up to it, Qt's own steps stay short.
    static constexpr int PIECES_FROM = 32 * 1024;
    static constexpr int PIECE_CHARACTERS = 3000;
    // How long the pieces appended in one turn take at most (one at least).
    static constexpr int APPEND_SLICE_MS = 4;

    // From this many characters a text that follows a shown one waits for
    // a pause of this long.
    static constexpr qsizetype QUIET_FROM = 256 * 1024;
    static constexpr int QUIET_MS = 300;

protected:
    QVariant loadResource(int type, const QUrl& name) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    // render(), or for a long note in the background after the pause;
    // `again`: the text is the one already waiting.
    void render_when_quiet(bool again);
    struct Wanted {
        QString markdown;
        int font_size = 0;
        std::filesystem::path note_folder;
        std::optional<std::filesystem::path> root;
        // `markdown` is a whole note, to be shown without what visible_note drops.
        bool whole_note = false;
        // A followed text: `markdown` is read from `read` when it is rendered.
        std::uint64_t revision = 0;
        qsizetype size = 0;
        std::function<QString()> read = nullptr;
    };
    // The two name the same text.
    static bool same_text(const Wanted& a, const Wanted& b);
    // `wanted`'s text is the one shown.
    bool shows(const Wanted& wanted) const;
    // Shows `document` (made for `wanted`, of `shape`), keeping the scroll
    // position: the shown document is edited where the two differ, or
    // replaced by `document` when that is not worth it. Takes `document`.
    void adopt(QTextDocument* document, std::shared_ptr<detail::PreviewShape> shape, Wanted wanted);
    // An edit that changes more of the rich text than this (in characters)
    // takes a new document instead: editing costs more than laying out
    // anew beyond about that.
    static constexpr qsizetype PATCH_MOST = 64 * 1024;
    // A new text waits for the shown one to be laid out, checked this often,
    // at most this long.
    static constexpr int PENDING_RETRY_MS = 50;
    static constexpr int LAYOUT_WAIT_MS = 3000;
    void adopt_pending();
    // The width the document is laid out at.
    int text_width() const;
    // Shows a short message in place of `doc` (the preview's own), too tall
    // to lay out at this width, and keeps `doc` for a wider preview.
    void hold(QTextDocument* doc, std::shared_ptr<detail::PreviewShape> shape);
    // Kept aside while the message shows, with its shape.
    QTextDocument* m_held = nullptr;
    std::shared_ptr<detail::PreviewShape> m_held_shape;
    // The message, the preview's own.
    QTextDocument* m_message = nullptr;
    // Made, and waiting for the shown document's layout (of no thread).
    QTextDocument* m_pending = nullptr;
    std::shared_ptr<detail::PreviewShape> m_pending_shape;
    bool m_pending_posted = false;
    QElapsedTimer m_pending_since;
    std::optional<Wanted> m_wanted;
    bool m_background = false;
    bool m_in_flight = false;
    // Restarted by each new text of a long note; render() when it fires.
    QTimer m_quiet;
    // The text shown; for a followed text only its revision.
    QString m_shown;
    bool m_shown_whole = false;
    std::uint64_t m_shown_revision = 0;
    // While a document is shown in pieces: the whole (of no thread when
    // made on the pool, only read), where it is cut, and the next cut to
    // append from.
    QTextDocument* m_whole = nullptr;
    std::vector<int> m_cuts;
    std::size_t m_next_cut = 0;
    bool m_append_posted = false;
    void append_pieces();
    // Stops appending; the shown document stays as far as it came.
    void stop_appending();
    // The scroll position kept from the document shown before, to be
    // reached once the one shown in pieces is tall enough, and where the
    // bar was left meanwhile: moved from there, the reader scrolled.
    int m_scroll_wanted = -1;
    int m_scroll_left = -1;
    void reach_kept_scroll();
    // The shape of the shown document, when it is one of this preview's.
    std::shared_ptr<detail::PreviewShape> m_shape;
    int m_font_size = 0;
    std::filesystem::path m_note_folder;
    std::optional<std::filesystem::path> m_root;
};

} // namespace tavrik_desktop::workspace::view::note
