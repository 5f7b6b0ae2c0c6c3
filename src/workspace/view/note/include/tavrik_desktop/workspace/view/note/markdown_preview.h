// The native Markdown preview: a note's text drawn as rich text, read-only,
// in the note's sizes and the theme's colours. Links are never followed and
// only pictures inside the notebook are loaded. The note view's plain body
// shows it, and so does the version history's fallback preview. UI thread
// only.
#pragma once

#include <QtWidgets/QTextBrowser>

#include <filesystem>
#include <optional>

namespace tavrik_desktop::workspace::view::note {

// The preview: Markdown as rich text, read-only; links are not followed and
// only pictures inside the notebook are loaded.
class MarkdownPreview final : public QTextBrowser {
public:
    explicit MarkdownPreview(QWidget* parent);
    // Shows `markdown` at `font_size` px unless it is what is shown already;
    // while the preview is hidden, once it shows (a rich-text layout of a
    // large note costs seconds, and a hidden preview need not pay them).
    void show_markdown(const QString& markdown, int font_size, const std::filesystem::path& note_folder,
        const std::optional<std::filesystem::path>& notebook_root);
    // With `on`, a text is made into rich text on the thread pool and shown
    // when it is done, the newest text next: a preview that follows typing
    // must not hold each key for its whole note. Off by default.
    void render_in_background(bool on) { m_background = on; }
    // A text is being made into rich text off the UI thread, or waits for
    // the one being made.
    bool rendering() const { return m_in_flight; }

protected:
    QVariant loadResource(int type, const QUrl& name) override;
    void showEvent(QShowEvent* event) override;

private:
    void render();
    struct Wanted {
        QString markdown;
        int font_size = 0;
        std::filesystem::path note_folder;
        std::optional<std::filesystem::path> root;
    };
    // Shows `document` (made for `wanted`), keeping the scroll position.
    void adopt(QTextDocument* document, Wanted wanted);
    std::optional<Wanted> m_wanted;
    bool m_background = false;
    bool m_in_flight = false;
    QString m_shown;
    int m_font_size = 0;
    std::filesystem::path m_note_folder;
    std::optional<std::filesystem::path> m_root;
};

} // namespace tavrik_desktop::workspace::view::note
