// The note view's widgets. Internal to this library. UI thread only.
#pragma once

#include "tavrik_desktop/workspace/view/note/markdown_preview.h"
#include "tavrik_desktop/workspace/view/note/note_view.h"

#include "tavrik_desktop/modal/placement.h"

#include "source_layout.h"

#include <QtCore/QPointer>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextBrowser>
#include <QtWidgets/QWidget>

#include <cstdint>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tavrik_desktop::workspace {
class TextInput;
}

namespace tavrik_desktop::workspace::view::markdown {
class MarkdownHighlighter;
}

namespace tavrik_desktop::workspace::view::note::detail {

// Calls `refresh` once per event-loop turn after the workspace changed, and
// at once after the theme changed; ends with `view`.
void follow_workspace(QWidget* view, Workspace& workspace, std::function<void()> refresh);
// The view's style sheet of the kit theme's colours, now and after every
// theme change.
void keep_styled(QWidget* view, std::function<QString()> sheet);
// "@slot" in `sheet` replaced by the colour of that slot.
QString with_colours(QString sheet);

class NoteFooter final : public QWidget {
public:
    NoteFooter(Workspace& workspace, QWidget* parent);
    void refresh();
    QString text() const;

private:
    QPointer<Workspace> m_workspace;
    QLabel* m_label;
};

class NoteToolbar final : public QWidget {
public:
    NoteToolbar(NotePage* page, QWidget* parent);
    void refresh();

private:
    NotePage* m_page;
    modal::PopoverAnchor m_anchor;
    std::vector<std::pair<QPushButton*, const ToolbarButton*>> m_buttons;
    QPushButton* m_insert_block;
};

// The note's Markdown input as a frameless, highlighted source editor.
//
// A large text is shown at once as far as its first screens and added in
// slices after that, so the editor paints within a slice's time and never
// holds the event loop for long; it is read-only until the whole text is in.
//
// A line longer than LONGEST_LINE is shown wrapped in slices of at most
// LINE_SLICE code units, each a block of its own, because Qt lays out a
// block whole and again on every change in it: a 5 MB line takes seconds
// each time, wrapped or not (no-wrap still shapes the whole line, and its
// width overflows Qt's fixed-point lengths). The slices' breaks are not the
// note's, so such a note is shown read-only and plain; a copy gives the
// note's text.
class SourceEditor final : public SourceView {
public:
    explicit SourceEditor(QWidget* parent);
    // Shows and edits `input` (null: nothing).
    void bind(TextInput* input);
    TextInput* input() const { return m_input; }
    // Sets the shown text from the input without reporting an edit.
    void take_input_text();
    // Takes the keyboard focus with the caret where the change the last
    // text taken made to the one before ends (once the text is all in),
    // scrolled into view.
    void focus_at_change();
    markdown::MarkdownHighlighter* highlighter() const { return m_highlighter; }
    // Read-only as asked, and besides while a text is still coming in or
    // shown in slices.
    void set_read_only(bool read_only);
    // Some of the text is still to be added.
    bool loading() const { return m_loaded < m_display.size(); }
    // The text is shown with breaks of its own (its lines are too long).
    bool sliced() const { return !m_soft_breaks.empty(); }
    // The position in the input's text of the character at `point` (viewport
    // coordinates); none below the last line.
    std::optional<int> note_position_at(const QPoint& point) const;

    // Texts up to this long are shown at once.
    static constexpr int SHOWN_AT_ONCE = 16 * 1024;
    static constexpr int LONGEST_LINE = 128 * 1024;
    static constexpr int LINE_SLICE = 16 * 1024;

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    // Makes or drops the highlighter.
    void highlight(bool on);
    // An empty document to show the next text in, highlighted or not; the
    // one shown before, with its highlighter, freed on another thread.
    void fresh_document(bool highlighted);
    // Follows the edits of the document shown.
    void watch_document();
    void document_changed(int position, int removed, int added);
    void add_slices();
    void post_slice();
    void finish_loading();
    void show_visible_range();
    void apply_read_only();
    // The note's text for a range of the shown one.
    QString note_text(int from, int to) const;
    // The note's text as the document shows it, CRLF line ends written back.
    QString whole_note_text();

    QPointer<TextInput> m_input;
    QMetaObject::Connection m_input_changed;
    QMetaObject::Connection m_focus_requested;
    QMetaObject::Connection m_document_changed;
    markdown::MarkdownHighlighter* m_highlighter = nullptr;
    bool m_taking = false;
    // The document's edit to hand to the input when its change is over, or
    // more than one (the whole text is handed over).
    struct TypedEdit {
        int position = 0;
        int removed = 0;
        QString inserted;
    };
    std::optional<TypedEdit> m_typed;
    bool m_typed_whole = false;
    // A typed edit is being handed to the input.
    bool m_typing = false;
    bool m_read_only = false;
    bool m_showing_range = false;
    // The input's text as shown, and what the editor shows of it: the same
    // text, or with breaks of its own at `m_soft_breaks` (shown positions).
    QString m_text;
    QString m_display;
    std::vector<int> m_soft_breaks;
    // Every line of the input's text ends in CRLF: the document shows each
    // as a block's end, and edits are handed over with the CRs put back.
    bool m_crlf = false;
    qsizetype m_loaded = 0;
    int m_caret = 0;
    // Where, in the input's text, the change the last text taken made ends.
    qsizetype m_change_end = 0;
    // The caret is scrolled into view once the text is all in.
    bool m_reveal_caret = false;
    bool m_slice_posted = false;
    // The first slice of a text waits for its first screen to be painted.
    bool m_slice_after_paint = false;
    // How long it waits at most (an editor out of view paints nothing).
    static constexpr int FIRST_PAINT_WAIT_MS = 50;
    // How fast the last slice's piece went in, to size the next.
    double m_slice_chars_per_ms = 1024.0;
};

// The two panes' row: in split mode the source takes exactly half.
class PaneRow final : public QWidget {
public:
    PaneRow(QWidget* preview, QWidget* source, QWidget* parent);
    void set_mode(EditorMode mode);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void lay_out();
    QWidget* m_preview;
    QWidget* m_source;
    EditorMode m_mode = EditorMode::Visual;
};

// A column at most `width` wide, centred, with padding.
class PageColumn final : public QWidget {
public:
    PageColumn(QWidget* content, QWidget* parent);
    void set_page_width(double width);
    // Horizontal padding as a share of the parent's width (the preview's 5 %).
    void set_padding(double share_of_parent, int fixed_horizontal, int vertical);
    QWidget* content() const { return m_content; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void lay_out();
    QWidget* m_content;
    double m_width = 900;
    double m_share = 0;
    int m_fixed = 0;
    int m_vertical = 0;
};

class NativeNote final : public QWidget {
public:
    NativeNote(Workspace& workspace, QWidget* parent);
    void refresh();
    SourceEditor* source() const { return m_source; }

private:
    QPointer<Workspace> m_workspace;
    // The revision of the session's text last given to the input, so an
    // unchanged one is not converted again on every refresh.
    std::uint64_t m_synced = 0;
    // The input whose typed edits keep `m_synced`.
    QPointer<TextInput> m_typed_input;
    QMetaObject::Connection m_typed;
    QWidget* m_banner;
    PaneRow* m_row;
    QWidget* m_visual;
    PageColumn* m_preview_column;
    MarkdownPreview* m_preview;
    QWidget* m_source_pane;
    PageColumn* m_source_column;
    SourceEditor* m_source;
    NoteFooter* m_footer;
};

// A place that takes documents dropped from the sidebar; the editor-page
// body's note area also measures itself for the page and shows the hint.
class DropArea : public QWidget {
public:
    DropArea(Workspace& workspace, NotePage* page, bool note_area, QWidget* parent);
    // Whether the area takes drops at all, and whether it measures.
    void set_state(bool drop_target, bool measuring);
    bool hovering() const { return m_hovering; }
    bool hint_shown() const;
    // Shows the hint when the drag in progress could be dropped here.
    void refresh_hint();
    // Posts one placement for this loop turn.
    void schedule_placement();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool acceptable(const QMimeData* data) const;
    void watch_ancestors();
    void place();

    QPointer<Workspace> m_workspace;
    NotePage* m_page;
    bool m_note_area;
    bool m_drop_target = false;
    bool m_measuring = false;
    bool m_hovering = false;
    bool m_placement_posted = false;
    std::vector<QPointer<QWidget>> m_watched;
    QLabel* m_hint = nullptr;
    // Drawn over the children, so the plain body shows the border too.
    QWidget* m_border = nullptr;
    void set_hovering(bool hovering);
};

class NoteView final : public QWidget {
public:
    // `facts`: what the view shows from the start (a plain body the page
    // covers is not filled). A view on its own follows the workspace's
    // changes; one inside a document view is refreshed by it.
    NoteView(Workspace& workspace, NotePage* page, const NoteFacts& facts, bool follows, QWidget* parent);
    void apply(const NoteFacts& facts);
    void refresh();

private:
    QPointer<Workspace> m_workspace;
    NotePage* m_page;
    NoteFacts m_facts;
    QWidget* m_page_body;
    NoteToolbar* m_toolbar;
    DropArea* m_note_area;
    NoteFooter* m_page_footer;
    DropArea* m_plain_column;
    // Made when the plain body first shows.
    NativeNote* m_native = nullptr;
};

class DocumentView final : public QWidget {
public:
    DocumentView(Workspace& workspace, DocumentPorts ports, QWidget* parent);
    void apply(const DocumentFacts& facts);

private:
    void rebuild(const DocumentLayout& layout, const DocumentFacts& facts);
    QPointer<Workspace> m_workspace;
    DocumentPorts m_ports;
    std::optional<DocumentLayout> m_layout;
    std::optional<DocumentFacts> m_facts;
    NoteView* m_note = nullptr;
    QWidget* m_canvas = nullptr;
    QWidget* m_history_panel = nullptr;
};

} // namespace tavrik_desktop::workspace::view::note::detail
