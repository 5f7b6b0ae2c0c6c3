// The plain body: the fallback banner, the preview and the source.
#include "widgets.h"

#include "preview_height.h"
#include "preview_patch.h"
#include "source_layout.h"

#include "tavrik_desktop/workspace/desktop_state/paths.h"
#include "tavrik_desktop/background/pool.h"
#include "tavrik_desktop/components/button.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_desktop/workspace/view/markdown/highlighter.h"
#include "tavrik_desktop/workspace/view/markdown/languages.h"
#include "tavrik_desktop/workspace/visible_note.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QMimeData>
#include <QtCore/QSignalBlocker>
#include <QtCore/QTimer>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtCore/QUrl>
#include <QtGui/QImage>
#include <QtWidgets/QPlainTextDocumentLayout>
#include <QtGui/QTextBlock>
#include <QtGui/QTextLayout>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextDocumentFragment>
#include <QtGui/QTextDocumentWriter>
#include <QtGui/QTextFrame>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

namespace tavrik_desktop::workspace::view::note::detail {

} // namespace tavrik_desktop::workspace::view::note::detail

namespace tavrik_desktop::workspace::view::note {

namespace {

} // namespace

MarkdownPreview::MarkdownPreview(QWidget* parent) : QTextBrowser(parent)
{
    setObjectName(QStringLiteral("markdown-preview"));
    // A note's links and pictures are the note author's: nothing is opened,
    // and nothing outside the notebook is read.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setUndoRedoEnabled(false);
    viewport()->setAutoFillBackground(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(QUIET_MS);
    connect(&m_quiet, &QTimer::timeout, this, [this] {
        if (isVisible())
            render();
    });
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { reach_kept_scroll(); });
}

void MarkdownPreview::show_markdown(const QString& markdown, int font_size, const std::filesystem::path& note_folder,
    const std::optional<std::filesystem::path>& notebook_root)
{
    const bool again = m_wanted && !m_wanted->revision && !m_wanted->whole_note && m_wanted->markdown == markdown;
    m_wanted = Wanted { markdown, font_size, note_folder, notebook_root };
    if (isVisible())
        render_when_quiet(again);
}

void MarkdownPreview::show_note(const QString& note, int font_size, const std::filesystem::path& note_folder,
    const std::optional<std::filesystem::path>& notebook_root)
{
    const bool again = m_wanted && !m_wanted->revision && m_wanted->whole_note && m_wanted->markdown == note;
    m_wanted = Wanted { note, font_size, note_folder, notebook_root, true };
    if (isVisible())
        render_when_quiet(again);
}

void MarkdownPreview::follow_note(FollowedText note, int font_size, const std::filesystem::path& note_folder,
    const std::optional<std::filesystem::path>& notebook_root)
{
    Wanted wanted { QString(), font_size, note_folder, notebook_root, true, note.revision, note.size, std::move(note.read) };
    const bool again = m_wanted && same_text(*m_wanted, wanted);
    m_wanted = std::move(wanted);
    if (isVisible())
        render_when_quiet(again);
}

bool MarkdownPreview::same_text(const Wanted& a, const Wanted& b)
{
    if (a.revision || b.revision)
        return a.revision == b.revision;
    return a.whole_note == b.whole_note && a.markdown == b.markdown;
}

bool MarkdownPreview::shows(const Wanted& wanted) const
{
    if (wanted.revision || m_shown_revision)
        return wanted.revision == m_shown_revision;
    return wanted.whole_note == m_shown_whole && wanted.markdown == m_shown;
}

void MarkdownPreview::render_when_quiet(bool again)
{
    // The same text once more (a refresh of the view, not a key) does not
    // put the pause off.
    if (again && m_quiet.isActive())
        return;
    // Only after a document of its own is shown: a first text shows at once,
    // and so does one that only changes the look.
    const bool shown = shows(*m_wanted);
    const qsizetype size = m_wanted->revision ? m_wanted->size : m_wanted->markdown.size();
    if (m_background && m_shape && !shown && size >= QUIET_FROM) {
        m_quiet.start();
        return;
    }
    render();
}

void MarkdownPreview::showEvent(QShowEvent* event)
{
    QTextBrowser::showEvent(event);
    render();
}

namespace {

// What the rich text of a preview is made from, all read on the UI thread.
struct PreviewLook {
    QFont font;
    QColor muted;
    QColor muted_foreground;
};

// What of `markdown` the preview shows: with `whole_note`, its visible part.
QString shown_part(const QString& markdown, bool whole_note)
{
    return whole_note ? QString::fromStdString(visible_note(markdown.toStdString())) : markdown;
}

// `shown` (a shown_part) as the preview's rich text: a new document without
// a parent, in the note's sizes and the look's colours. Touches nothing
// shared, so any thread may make it (and then hand it to the UI thread).
QTextDocument* rich_text(const QString& shown, const PreviewLook& look)
{
    auto* doc = new QTextDocument;
    doc->setUndoRedoEnabled(false);
    doc->setDefaultFont(look.font);
    doc->setDocumentMargin(0);
    doc->setMarkdown(shown, QTextDocument::MarkdownDialectGitHub);
    // The kit's proposed heading sizes are replaced by the note's own; every
    // block gets the line height and the paragraph gap, except inside lists
    // and code, whose lines belong together.
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        QTextCursor at(block);
        QTextBlockFormat format = block.blockFormat();
        const bool code = format.nonBreakableLines() || format.hasProperty(QTextFormat::BlockCodeFence);
        const QTextBlock next = block.next();
        const bool next_code = next.isValid()
            && (next.blockFormat().nonBreakableLines() || next.blockFormat().hasProperty(QTextFormat::BlockCodeFence));
        const bool list_continues = block.textList() && next.isValid() && next.textList() == block.textList();
        format.setLineHeight(code ? 130 : PREVIEW_LINE_HEIGHT_PERCENT, QTextBlockFormat::ProportionalHeight);
        format.setTopMargin(0);
        format.setBottomMargin(code && next_code ? 0.0 : list_continues ? 4.0 : PREVIEW_PARAGRAPH_GAP);
        if (code) {
            // Long code lines wrap rather than widen the page.
            format.setNonBreakableLines(false);
            format.setBackground(look.muted);
            format.setLeftMargin(12);
            format.setRightMargin(12);
        }
        at.setBlockFormat(format);
        const int level = format.headingLevel();
        const bool quote = format.intProperty(QTextFormat::BlockQuoteLevel) > 0;
        std::vector<std::pair<QTextFragment, QTextCharFormat>> pieces;
        for (auto it = block.begin(); !it.atEnd(); ++it)
            pieces.emplace_back(it.fragment(), it.fragment().charFormat());
        for (auto& [fragment, piece_format] : pieces) {
            bool changed = false;
            if (level > 0) {
                // The reader's own size adjustment is dropped; each piece
                // keeps its emphasis.
                piece_format.clearProperty(QTextFormat::FontPointSize);
                piece_format.clearProperty(QTextFormat::FontSizeAdjustment);
                piece_format.setProperty(QTextFormat::FontPixelSize, heading_size(level));
                piece_format.setFontWeight(QFont::DemiBold);
                changed = true;
            }
            if (quote) {
                piece_format.setForeground(look.muted_foreground);
                changed = true;
            }
            // The reader underlines "_text_"; Markdown means emphasis.
            if (piece_format.fontUnderline() && !piece_format.isAnchor()) {
                piece_format.setFontUnderline(false);
                piece_format.setFontItalic(true);
                changed = true;
            }
            if (!changed)
                continue;
            QTextCursor piece(doc);
            piece.setPosition(fragment.position());
            piece.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            piece.setCharFormat(piece_format);
        }
        if (level > 0) {
            QTextCharFormat line = at.blockCharFormat();
            line.clearProperty(QTextFormat::FontSizeAdjustment);
            line.setProperty(QTextFormat::FontPixelSize, heading_size(level));
            at.setBlockCharFormat(line);
        }
    }
    // Room between the text and the scroll bar.
    QTextFrameFormat frame = doc->rootFrame()->frameFormat();
    frame.setRightMargin(14);
    doc->rootFrame()->setFrameFormat(frame);
    cursor.endEditBlock();
    return doc;
}

// The document's shape, with the width below which it is too tall to lay out.
std::shared_ptr<detail::PreviewShape> preview_shape_with_width(const QTextDocument& doc)
{
    auto shape = std::make_shared<detail::PreviewShape>(detail::preview_shape(doc));
    shape->narrowest_width = detail::narrowest_width(detail::preview_height(doc), detail::PREVIEW_HEIGHT_MOST);
    if (doc.characterCount() > MarkdownPreview::PIECES_FROM)
        shape->cuts = detail::document_cuts(doc, MarkdownPreview::PIECE_CHARACTERS);
    return shape;
}

} // namespace

void MarkdownPreview::render()
{
    // In the background one text at a time: the newest waits for the one
    // on its way, and those between are never made. While typing goes on
    // the pause's timer renders the newest.
    if (!m_wanted || m_in_flight || m_quiet.isActive())
        return;
    Wanted wanted = std::move(*m_wanted);
    m_wanted.reset();
    if (shows(wanted) && wanted.font_size == m_font_size && wanted.note_folder == m_note_folder
        && wanted.root == m_root)
        return;
    // A followed text is read now, and let go of as soon as its shown part
    // is made: while it is held, an edit of it copies it whole.
    if (wanted.read)
        wanted.markdown = std::exchange(wanted.read, nullptr)();
    const theme::Colours& colours = theme::kit().colours;
    PreviewLook look { document()->defaultFont(), theme::to_qcolor(colours.muted),
        theme::to_qcolor(colours.muted_foreground) };
    look.font.setPixelSize(wanted.font_size);
    if (!m_background) {
        QTextDocument* doc = rich_text(shown_part(wanted.markdown, wanted.whole_note), look);
        if (wanted.revision)
            wanted.markdown = QString();
        auto shape = preview_shape_with_width(*doc);
        adopt(doc, std::move(shape), std::move(wanted));
        return;
    }
    m_in_flight = true;
    background::pool().start([self = QPointer<MarkdownPreview>(this), wanted = std::move(wanted),
                                             look = std::move(look)]() mutable {
        QString shown = shown_part(wanted.markdown, wanted.whole_note);
        if (wanted.revision)
            wanted.markdown = QString();
        QTextDocument* doc = rich_text(shown, look);
        shown = QString();
        auto shape = preview_shape_with_width(*doc);
        // Of no thread until the UI thread takes it: most often it is only
        // read there, and deleted back on the pool.
        doc->moveToThread(nullptr);
        // Handed over through the application, which outlives the preview.
        QMetaObject::invokeMethod(QCoreApplication::instance(),
            [self, doc, shape = std::move(shape), wanted = std::move(wanted)]() mutable {
                if (!self) {
                    delete doc;
                    return;
                }
                self->m_in_flight = false;
                self->adopt(doc, std::move(shape), std::move(wanted));
                if (self->isVisible())
                    self->render();
            },
            Qt::QueuedConnection);
    });
}

namespace {

// Frees a document made for the preview: one of no thread (made on the
// pool) is freed there, since freeing a large document's pieces takes a
// while too.
void dispose(QTextDocument* doc)
{
    if (!doc)
        return;
    if (doc->thread())
        delete doc;
    else
        background::pool().start([doc] { delete doc; });
}

// The shown document is still being laid out in steps after it was set:
// its last block has no lines yet.
bool laying_out(const QTextDocument& doc)
{
    const QTextBlock last = doc.lastBlock();
    return last.isValid() && last.layout() && last.layout()->lineCount() == 0;
}

} // namespace

MarkdownPreview::~MarkdownPreview()
{
    dispose(std::exchange(m_pending, nullptr));
    dispose(std::exchange(m_whole, nullptr));
}

void MarkdownPreview::adopt(QTextDocument* doc, std::shared_ptr<detail::PreviewShape> shape, Wanted wanted)
{
    // Setting a new document lays the whole note out again on the UI
    // thread, a long stall for a large one; an edit is laid out only where
    // it changed. Pictures are named relative to the note's folder, so a
    // note elsewhere takes the new document.
    QTextDocument* shown = document();
    const bool same_look = m_shape && shown && shown->parent() == this && wanted.note_folder == m_note_folder
        && wanted.root == m_root && doc->defaultFont() == shown->defaultFont()
        && doc->documentMargin() == shown->documentMargin()
        && doc->rootFrame()->frameFormat() == shown->rootFrame()->frameFormat();
    m_shown = std::move(wanted.markdown);
    m_shown_whole = wanted.whole_note;
    m_shown_revision = wanted.revision;
    m_font_size = wanted.font_size;
    m_note_folder = std::move(wanted.note_folder);
    m_root = std::move(wanted.root);
    // An edit lays out at once all of the document before it that the
    // layout's steps have not reached yet: a text that follows typing waits
    // for them (the newest only), for a while at most.
    const bool wait = m_background && same_look && (laying_out(*shown) || appending());
    if (wait && !m_pending_since.isValid())
        m_pending_since.start();
    if (wait && m_pending_since.elapsed() < LAYOUT_WAIT_MS) {
        dispose(std::exchange(m_pending, doc));
        m_pending_shape = std::move(shape);
        if (!std::exchange(m_pending_posted, true))
            QTimer::singleShot(PENDING_RETRY_MS, this, [this] { adopt_pending(); });
        return;
    }
    m_pending_since.invalidate();
    // One waiting is older than this text.
    dispose(std::exchange(m_pending, nullptr));
    // A document still shown in pieces is not the whole its shape tells of:
    // it is replaced, not edited.
    const bool partial = appending();
    stop_appending();
    // A document too tall at this width would hold the UI thread in Qt's
    // layout for good: it is kept aside until the note or the preview
    // makes it fit.
    if (shape->narrowest_width > text_width()) {
        if (!doc->thread())
            doc->moveToThread(thread());
        doc->setParent(this);
        hold(doc, std::move(shape));
        return;
    }
    dispose(std::exchange(m_held, nullptr));
    m_held_shape.reset();
    // Only read by the patch, so still of no thread: it is freed on the
    // pool, since freeing a 1 MB note's document held the UI thread for
    // longer than the patch itself.
    if (same_look && !partial && detail::patch_preview(*shown, *m_shape, *doc, *shape, PATCH_MOST)) {
        m_shape = std::move(shape);
        dispose(doc);
        return;
    }
    m_shape = std::move(shape);
    const int scrolled = verticalScrollBar()->value();
    if (!m_shape->cuts.empty()) {
        // Its beginning now, the rest appended from the whole, which is only
        // read, so it stays of no thread.
        m_whole = doc;
        m_cuts = std::move(m_shape->cuts);
        m_next_cut = 0;
        doc = detail::document_beginning(*m_whole, m_cuts.front());
    } else if (!doc->thread()) {
        doc->moveToThread(thread());
    }
    // The preview's own: its pictures are asked of loadResource below, which
    // keeps them inside the notebook.
    doc->setParent(this);
    // The editor drops a document it owns itself; one of these it does not.
    // Freed off the UI thread: a long note's held it for tens of ms.
    QPointer<QTextDocument> old = document();
    setDocument(doc);
    if (old && old->parent() == this && old != m_message)
        detail::free_tall_document(old);
    // The caret of the old text would scroll the new one to its place.
    setTextCursor(QTextCursor(doc));
    verticalScrollBar()->setValue(scrolled);
    m_scroll_wanted = -1;
    if (m_whole) {
        m_scroll_left = verticalScrollBar()->value();
        m_scroll_wanted = m_scroll_left == scrolled ? -1 : scrolled;
        if (!std::exchange(m_append_posted, true))
            QTimer::singleShot(0, this, [this] { append_pieces(); });
    }
}

void MarkdownPreview::append_pieces()
{
    m_append_posted = false;
    QTextDocument* shown = document();
    if (!m_whole || !shown || shown == m_message)
        return;
    QElapsedTimer clock;
    clock.start();
    const int last = m_whole->characterCount() - 1;
    do {
        const int from = m_cuts[m_next_cut];
        const int to = m_next_cut + 1 < m_cuts.size() ? m_cuts[m_next_cut + 1] : last;
        detail::append_document_range(*shown, *m_whole, from, to);
        ++m_next_cut;
    } while (m_next_cut < m_cuts.size() && clock.elapsed() < APPEND_SLICE_MS);
    if (m_next_cut == m_cuts.size()) {
        stop_appending();
        // The layout reports the last piece's height in a later turn.
        QTimer::singleShot(0, this, [this] {
            reach_kept_scroll();
            m_scroll_wanted = -1;
        });
        return;
    }
    m_append_posted = true;
    QTimer::singleShot(0, this, [this] { append_pieces(); });
}

void MarkdownPreview::stop_appending()
{
    dispose(std::exchange(m_whole, nullptr));
    m_cuts.clear();
    m_next_cut = 0;
}

void MarkdownPreview::reach_kept_scroll()
{
    if (m_scroll_wanted < 0)
        return;
    QScrollBar* bar = verticalScrollBar();
    if (bar->value() != m_scroll_left) {
        m_scroll_wanted = -1;
        return;
    }
    if (bar->maximum() < m_scroll_wanted && appending())
        return;
    bar->setValue(std::exchange(m_scroll_wanted, -1));
}

int MarkdownPreview::text_width() const
{
    // The document is laid out as wide as the viewport, narrower by the
    // scroll bar once it is taller: the narrower of the two.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    return std::min(viewport()->width(), width() - 2 * frameWidth() - bar);
}

void MarkdownPreview::hold(QTextDocument* doc, std::shared_ptr<detail::PreviewShape> shape)
{
    if (!m_message) {
        m_message = new QTextDocument(this);
        m_message->setUndoRedoEnabled(false);
        m_message->setDocumentMargin(0);
        m_message->setPlainText(qt(locale::tr("Ta notatka jest zbyt długa, by pokazać jej podgląd.")));
    }
    m_message->setDefaultFont(doc->defaultFont());
    QTextDocument* shown = document();
    if (shown != m_message) {
        // Read before the swap: the editor's own first document is its
        // control's, which deletes it then.
        const bool own = shown && shown->parent() == this && shown != doc;
        setDocument(m_message);
        if (own)
            detail::free_tall_document(shown);
    }
    if (m_held != doc)
        dispose(std::exchange(m_held, doc));
    m_held_shape = std::move(shape);
    m_shape.reset();
}

void MarkdownPreview::resizeEvent(QResizeEvent* event)
{
    // Before Qt lays the document out at the new width.
    if (m_held && m_held_shape->narrowest_width <= text_width()) {
        QTextDocument* doc = std::exchange(m_held, nullptr);
        m_shape = std::move(m_held_shape);
        setDocument(doc);
        setTextCursor(QTextCursor(doc));
    } else if (!m_held && m_shape && document() && document()->parent() == this
        && m_shape->narrowest_width > text_width()) {
        if (QTextDocument* whole = std::exchange(m_whole, nullptr)) {
            // Kept whole, not as far as its pieces came.
            stop_appending();
            if (!whole->thread())
                whole->moveToThread(thread());
            whole->setParent(this);
            hold(whole, std::move(m_shape));
        } else {
            hold(document(), std::move(m_shape));
        }
    }
    QTextBrowser::resizeEvent(event);
}

void MarkdownPreview::adopt_pending()
{
    m_pending_posted = false;
    QTextDocument* doc = std::exchange(m_pending, nullptr);
    if (!doc)
        return;
    // Made for what is recorded as shown already.
    adopt(doc, std::move(m_pending_shape),
        Wanted { m_shown, m_font_size, m_note_folder, m_root, m_shown_whole, m_shown_revision });
}

// A refusal is an empty value, not a null one: on a null answer the
// document reads the file itself.
QVariant MarkdownPreview::loadResource(int type, const QUrl& name)
{
    if (type != QTextDocument::ImageResource)
        return QVariant(QByteArray());
    if (!m_root)
        return QVariant(QImage());
    std::filesystem::path file;
    if (name.isLocalFile())
        file = std::filesystem::path(name.toLocalFile().toStdString());
    else if (name.scheme().isEmpty() && !name.path().isEmpty())
        file = m_note_folder / std::filesystem::path(name.path().toStdString());
    if (file.empty() || !desktop_state::resolved_within(file, *m_root))
        return QVariant(QImage());
    const QVariant loaded = QTextBrowser::loadResource(type, QUrl::fromLocalFile(QString::fromStdString(file.string())));
    return loaded.isNull() ? QVariant(QImage()) : loaded;
}

} // namespace tavrik_desktop::workspace::view::note

namespace tavrik_desktop::workspace::view::note::detail {

namespace {

// Where a line longer than the longest shown is broken for the editor: at
// most `slice` code units on, after a space near there if there is one,
// never inside a surrogate pair.
// Where the change from `before` to `after` ends in `after`: after the
// last character that differs, the common beginning and end taken apart.
qsizetype change_end(const QString& before, const QString& after)
{
    const qsizetype common = std::min(before.size(), after.size());
    const QChar* a = before.constData();
    const QChar* b = after.constData();
    const qsizetype same_start = std::mismatch(a, a + common, b).first - a;
    qsizetype same_end = 0;
    while (same_end < common - same_start && a[before.size() - 1 - same_end] == b[after.size() - 1 - same_end])
        ++same_end;
    return after.size() - same_end;
}

// Every line of `text` ends in CRLF (and there is one): the editor shows
// such a note's line ends as its own line breaks and writes them back as
// CRLF. A lone CR is a line break to the editor too, so none may be there.
bool crlf_lines(const QString& text)
{
    const qsizetype first = text.indexOf(u'\n');
    if (first <= 0)
        return false;
    const QChar* data = text.constData();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (data[i] == u'\n' && (i == 0 || data[i - 1] != u'\r'))
            return false;
        if (data[i] == u'\r' && (i + 1 == text.size() || data[i + 1] != u'\n'))
            return false;
    }
    return true;
}

std::pair<QString, std::vector<int>> sliced_lines(const QString& text, int longest, int slice)
{
    std::vector<int> breaks;
    QString shown;
    const QChar* data = text.constData();
    const int size = static_cast<int>(text.size());
    int line_start = 0;
    int copied = 0;
    for (int i = 0; i <= size; ++i) {
        if (i < size && data[i] != u'\n')
            continue;
        if (i - line_start > longest) {
            int at = line_start;
            while (i - at > slice) {
                int cut = at + slice;
                for (int back = cut; back > cut - 256; --back)
                    if (data[back - 1] == u' ') {
                        cut = back;
                        break;
                    }
                if (data[cut - 1].isHighSurrogate())
                    --cut;
                shown.append(data + copied, cut - copied);
                shown.append(u'\n');
                breaks.push_back(static_cast<int>(shown.size()) - 1);
                copied = cut;
                at = cut;
            }
        }
        line_start = i + 1;
    }
    if (breaks.empty())
        return { text, {} };
    shown.append(data + copied, size - copied);
    return { shown, breaks };
}

} // namespace

SourceEditor::SourceEditor(QWidget* parent) : SourceView(parent)
{
    setObjectName(QStringLiteral("note-source-input"));
    auto* shown = new QTextDocument(this);
    shown->setDocumentLayout(new SourceLayout(shown, viewport()));
    setDocument(shown);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    auto restyle = [this] {
        QFont font(QString::fromStdString(theme::kit().mono_font_family));
        font.setStyleHint(QFont::Monospace);
        font.setPixelSize(static_cast<int>(std::lround(theme::kit().mono_font_size)));
        setFont(font);
        if (m_highlighter)
            m_highlighter->set_theme(theme::kit().highlight);
    };
    restyle();
    connect(&theme::Theme::global(), &theme::Theme::changed, this, restyle);
    // A typed edit is applied to the input's text in place, rather than the
    // whole text read back from the document, or copied, on every key.
    // While a text comes in or is shown sliced, only this editor changes it.
    watch_document();
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        const auto typed = std::exchange(m_typed, std::nullopt);
        const bool whole = std::exchange(m_typed_whole, false);
        if (m_taking || sliced() || loading() || !m_input || (!typed && !whole))
            return;
        // The input's text is let go of here while it is edited, so that the
        // edit needs no copy of it. Colouring reports its blocks as changed
        // too; the input ignores an edit that changes nothing.
        m_text = QString();
        const std::uint64_t before = m_input->revision();
        m_typing = true;
        if (typed)
            m_input->edit_text(typed->position, typed->removed, typed->inserted);
        else
            m_input->set_text(whole_note_text());
        m_typing = false;
        if (!m_input)
            return;
        m_text = m_input->text();
        // Changed again by one who heard of the edit: shown after it.
        const auto& edit = m_input->last_edit();
        if (m_input->revision() != before && !(edit && edit->from == before))
            QTimer::singleShot(0, this, [this] { take_input_text(); });
    });
    // The highlighter colours what is in view, and first what comes into it.
    connect(this, &QPlainTextEdit::updateRequest, this, [this] { show_visible_range(); });
    // After the edit reached the kept text, so colouring in the midst of an
    // edit finds the kept text current.
    highlight(true);
}

void SourceEditor::highlight(bool on)
{
    if (on == (m_highlighter != nullptr))
        return;
    // Made and dropped over an empty document: it parses only the text that
    // comes, and has no colours to clear from every block when it goes.
    if (!document()->isEmpty())
        setPlainText(QString());
    if (!on) {
        // Out of reach first: leaving the document repaints it.
        delete std::exchange(m_highlighter, nullptr);
        return;
    }
    m_highlighter = new markdown::MarkdownHighlighter(document(), "markdown", markdown::LanguageRegistry::global());
    m_highlighter->set_theme(theme::kit().highlight);
}

void SourceEditor::fresh_document(bool highlighted)
{
    QTextDocument* old = document();
    if (old->isEmpty()) {
        highlight(highlighted);
        return;
    }
    // The text shown goes with its document, freed on another thread:
    // emptying it here held the UI thread for about 100 ms a megabyte (its
    // blocks, their layouts and colours), and a highlighter that goes with
    // its document clears no colours. Taken from its parent first, so that
    // only that thread deletes it.
    old->setParent(nullptr);
    auto* doc = new QTextDocument(this);
    doc->setDocumentLayout(new SourceLayout(doc, viewport()));
    doc->setDocumentMargin(old->documentMargin());
    doc->setDefaultFont(font());
    QObject::disconnect(m_document_changed);
    m_highlighter = nullptr;
    setDocument(doc);
    watch_document();
    detail::free_tall_document(old);
    highlight(highlighted);
}

void SourceEditor::watch_document()
{
    m_document_changed = connect(document(), &QTextDocument::contentsChange, this, &SourceEditor::document_changed);
}

void SourceEditor::document_changed(int position, int removed, int added)
{
    if (m_taking || sliced() || loading())
        return;
    QTextDocument* doc = document();
    const QString& note = m_input ? m_input->text() : m_text;
    const qsizetype kept = note.size();
    const qsizetype size = doc->characterCount() - 1;
    bool adds_up = position >= 0 && removed >= 0 && added >= 0 && position + added <= size;
    QString inserted = adds_up ? markdown::plain_text_at(*doc, position, added) : QString();
    if (m_crlf && inserted.contains(QChar::LineSeparator)) {
        // A line break within a block: its CR would have no block end to
        // stand for. The note's line ends are written as the editor's own.
        m_crlf = false;
        adds_up = false;
    }
    qsizetype note_position = position;
    qsizetype note_removed = removed;
    if (adds_up && m_crlf) {
        // The blocks before the change are as they were: one CR each.
        note_position += doc->findBlock(position).blockNumber();
        qsizetype at = note_position;
        for (int k = 0; k < removed && at < kept; ++k)
            at += note[at] == u'\r' && at + 1 < kept && note[at + 1] == u'\n' ? 2 : 1;
        note_removed = at - note_position;
        inserted.replace(u'\n', QStringLiteral("\r\n"));
    }
    // The note's text after the edit: the document's, with a CR before
    // each block's end when its line ends are CRLF.
    adds_up = adds_up && note_position + note_removed <= kept
        && kept - note_removed + inserted.size() == size + (m_crlf ? doc->blockCount() - 1 : 0);
    // Shown as it is: nothing kept beside it that the next edit would copy.
    m_display = QString();
    m_loaded = 0;
    if (!m_input) {
        if (adds_up)
            m_text.replace(note_position, note_removed, inserted);
        else
            m_text = whole_note_text();
        return;
    }
    // Handed over once the document's change is over. A second change
    // before that is not one edit of the input's text: the whole is read.
    if (m_typed || m_typed_whole || !adds_up) {
        m_typed.reset();
        m_typed_whole = true;
    } else {
        m_typed = TypedEdit { static_cast<int>(note_position), static_cast<int>(note_removed), std::move(inserted) };
    }
}

QString SourceEditor::whole_note_text()
{
    QString text = toPlainText();
    // A line break within a block reads as a line end too.
    if (m_crlf && document()->toRawText().contains(QChar::LineSeparator))
        m_crlf = false;
    if (m_crlf)
        text.replace(u'\n', QStringLiteral("\r\n"));
    return text;
}


void SourceEditor::bind(TextInput* input)
{
    if (input == m_input)
        return;
    QObject::disconnect(m_input_changed);
    QObject::disconnect(m_focus_requested);
    m_input = input;
    if (input) {
        m_input_changed = connect(input, &TextInput::text_changed, this, [this] { take_input_text(); });
        m_focus_requested = connect(input, &TextInput::focus_requested, this, [this] { setFocus(Qt::OtherFocusReason); });
    }
    take_input_text();
}

void SourceEditor::focusOutEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusOutEvent(event);
    if (m_input)
        m_input->lose_focus();
}

void SourceEditor::resizeEvent(QResizeEvent* event)
{
    SourceView::resizeEvent(event);
    show_visible_range();
}

void SourceEditor::paintEvent(QPaintEvent* event)
{
    QPlainTextEdit::paintEvent(event);
    if (std::exchange(m_slice_after_paint, false))
        post_slice();
}

void SourceEditor::set_read_only(bool read_only)
{
    m_read_only = read_only;
    apply_read_only();
}

void SourceEditor::apply_read_only() { setReadOnly(m_read_only || loading() || sliced()); }

void SourceEditor::take_input_text()
{
    // A change heard of in the midst of a typed edit is taken after it.
    if (m_typing)
        return;
    // The shown text is always the input's as last taken or typed.
    const QString text = m_input ? m_input->text() : QString();
    if (text == m_text)
        return;
    m_taking = true;
    // Keeps the caret where it was as far as the new text allows.
    m_caret = std::min(textCursor().position(), static_cast<int>(text.size()));
    m_reveal_caret = false;
    m_change_end = change_end(m_text, text);
    m_text = text;
    m_crlf = crlf_lines(text);
    std::tie(m_display, m_soft_breaks)
        = sliced_lines(text, LONGEST_LINE, LINE_SLICE);
    // A sliced text stays plain: its lines are too long to parse inline, and
    // the parse of a paragraph that long holds the event loop for long in one
    // step the parser cannot break.
    fresh_document(!sliced());
    // The first screens at once, up to a line's end; the rest in slices.
    qsizetype first = m_display.size();
    if (first > SHOWN_AT_ONCE) {
        first = m_display.indexOf(u'\n', SHOWN_AT_ONCE);
        first = first < 0 ? m_display.size() : first + 1;
    }
    m_loaded = first;
    if (m_highlighter)
        m_highlighter->show_range(0, static_cast<int>(std::min<qsizetype>(first, 8 * 1024)));
    setPlainText(first == m_display.size() ? m_display : m_display.left(first));
    if (loading()) {
        // Added text is the note's own, not an edit to undo. The first
        // slice waits for the first screen to be painted: a slice takes
        // the event loop for a while, and one is posted before the paint.
        document()->setUndoRedoEnabled(false);
        m_slice_after_paint = true;
        QTimer::singleShot(FIRST_PAINT_WAIT_MS, this, [this] {
            if (std::exchange(m_slice_after_paint, false))
                post_slice();
        });
    } else {
        finish_loading();
    }
    apply_read_only();
    m_taking = false;
}

void SourceEditor::add_slices()
{
    // Each slice adds what fits in a few milliseconds, whole lines at a
    // time, and lets the event loop paint and take keys in between. A
    // piece's cost (Qt's blocks, the highlighter, the layout) differs with
    // the text and the machine's load: each piece is sized from the rate
    // the one before went at, where a fixed size overran the slice.
    constexpr qsizetype SMALLEST_PIECE = 1024;
    constexpr qsizetype LARGEST_PIECE = 32 * 1024;
    constexpr double SLICE_MS = 12.0;
    QElapsedTimer clock;
    clock.start();
    const bool taking = m_taking;
    m_taking = true;
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    for (double spent = 0; loading() && spent < SLICE_MS;) {
        const auto fits = static_cast<qsizetype>(m_slice_chars_per_ms * (SLICE_MS - spent));
        qsizetype stop = std::min(m_display.size(), m_loaded + std::clamp(fits, SMALLEST_PIECE, LARGEST_PIECE));
        if (stop < m_display.size()) {
            const qsizetype line_end = m_display.indexOf(u'\n', stop);
            stop = line_end < 0 ? m_display.size() : line_end + 1;
        }
        const double before = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        end.insertText(QStringView(m_display).mid(m_loaded, stop - m_loaded).toString());
        spent = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        m_slice_chars_per_ms = static_cast<double>(stop - m_loaded) / std::max(spent - before, 0.05);
        m_loaded = stop;
    }
    m_taking = taking;
    if (!loading()) {
        finish_loading();
        apply_read_only();
        return;
    }
    post_slice();
}

void SourceEditor::post_slice()
{
    if (m_slice_posted)
        return;
    m_slice_posted = true;
    QTimer::singleShot(0, this, [this] {
        m_slice_posted = false;
        if (loading())
            add_slices();
    });
}

void SourceEditor::finish_loading()
{
    if (!sliced()) {
        m_display = QString();
        m_loaded = 0;
    }
    document()->setUndoRedoEnabled(true);
    QTextCursor cursor = textCursor();
    cursor.setPosition(std::min(m_caret, document()->characterCount() - 1));
    setTextCursor(cursor);
    if (std::exchange(m_reveal_caret, false))
        centerCursor();
}

void SourceEditor::focus_at_change()
{
    // The shown position: after the editor's own breaks before it.
    qsizetype shown = m_change_end;
    for (std::size_t k = 0; k < m_soft_breaks.size() && m_soft_breaks[k] - static_cast<qsizetype>(k) < m_change_end; ++k)
        ++shown;
    m_caret = static_cast<int>(shown);
    if (loading()) {
        m_reveal_caret = true;
    } else {
        QTextCursor cursor = textCursor();
        cursor.setPosition(std::min(m_caret, document()->characterCount() - 1));
        setTextCursor(cursor);
        centerCursor();
    }
    setFocus(Qt::OtherFocusReason);
}

void SourceEditor::show_visible_range()
{
    if (m_showing_range || !m_highlighter)
        return;
    m_showing_range = true;
    QTextBlock block = firstVisibleBlock();
    if (block.isValid()) {
        // What is shown, and a screen more below it.
        const int from = block.position();
        const qreal screen = viewport()->height();
        qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
        int to = from;
        while (block.isValid() && top <= 2 * screen) {
            to = block.position() + block.length();
            top += blockBoundingRect(block).height();
            block = block.next();
        }
        m_highlighter->show_range(from, to);
    }
    m_showing_range = false;
}

QString SourceEditor::note_text(int from, int to) const
{
    // A shown position less the breaks of the editor's own before it.
    auto note_position = [this](int shown) {
        return shown - static_cast<int>(std::lower_bound(m_soft_breaks.begin(), m_soft_breaks.end(), shown) - m_soft_breaks.begin());
    };
    return m_text.mid(note_position(from), note_position(to) - note_position(from));
}

std::optional<int> SourceEditor::note_position_at(const QPoint& point) const
{
    const QTextBlock last = document()->lastBlock();
    const QRectF bottom_line = blockBoundingGeometry(last).translated(contentOffset());
    if (!last.isValid() || point.y() > bottom_line.bottom())
        return std::nullopt;
    const int shown = cursorForPosition(point).position();
    // A long line's slices end in breaks of the display's own, which the
    // note does not hold; a CRLF note's CR stands before each other block end.
    const int soft = static_cast<int>(std::lower_bound(m_soft_breaks.begin(), m_soft_breaks.end(), shown) - m_soft_breaks.begin());
    if (m_crlf)
        return shown - soft + document()->findBlock(shown).blockNumber() - soft;
    return shown - soft;
}

namespace {

constexpr QLatin1StringView PLAIN_FORMAT("text/plain");
constexpr QLatin1StringView HTML_FORMAT("text/html");
constexpr QLatin1StringView MARKDOWN_FORMAT("text/markdown");
constexpr QLatin1StringView ODF_FORMAT("application/vnd.oasis.opendocument.text");

// A copy of the source editor's selection: the formats Qt's own copy of a
// plain text edit offers, in its order, but its plain text taken at once
// and its HTML, Markdown and OpenDocument text made only when a reader asks
// for them. Qt's copies the selection into a document of its own (a tenth
// of a second at 1 MB, on every selection change where the window system
// has a primary selection) and makes all four at the first read of any, the
// editor's own paste of it among them. The selection of a plain document is
// its text, so a document made from that text later gives the same of each.
class SourceCopy final : public QMimeData {
public:
    // `selected`: the selection's text, its blocks' ends as line breaks.
    explicit SourceCopy(QString selected) : m_text(std::move(selected)) {}

    bool hasFormat(const QString& format) const override { return formats().contains(format); }
    QStringList formats() const override
    {
        if (m_text.isEmpty())
            return {};
        return { PLAIN_FORMAT, HTML_FORMAT, MARKDOWN_FORMAT, ODF_FORMAT };
    }

protected:
    QVariant retrieveData(const QString& format, QMetaType type) const override
    {
        if (m_text.isEmpty())
            return QVariant();
        if (format == PLAIN_FORMAT) {
            // As a document's plain text reads.
            QString plain = m_text;
            plain.replace(QChar::LineSeparator, u'\n');
            plain.replace(QChar::Nbsp, u' ');
            return plain;
        }
        if (format == HTML_FORMAT) {
            if (m_html.isNull())
                m_html = QTextDocumentFragment::fromPlainText(m_text).toHtml().toUtf8();
            return m_html;
        }
        if (format == MARKDOWN_FORMAT) {
            if (m_markdown.isNull())
                m_markdown = QTextDocumentFragment::fromPlainText(m_text).toMarkdown().toUtf8();
            return m_markdown;
        }
        if (format == ODF_FORMAT) {
            if (m_odf.isNull()) {
                QBuffer buffer;
                QTextDocumentWriter writer(&buffer, "ODF");
                writer.write(QTextDocumentFragment::fromPlainText(m_text));
                m_odf = buffer.data();
            }
            return m_odf;
        }
        return QMimeData::retrieveData(format, type);
    }

private:
    QString m_text;
    mutable QByteArray m_html;
    mutable QByteArray m_markdown;
    mutable QByteArray m_odf;
};

} // namespace

QMimeData* SourceEditor::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    if (!sliced()) {
        const int from = cursor.selectionStart();
        return new SourceCopy(markdown::selected_text_at(*document(), from, cursor.selectionEnd() - from));
    }
    auto* data = new QMimeData;
    data->setText(note_text(cursor.selectionStart(), cursor.selectionEnd()));
    return data;
}

void SourceEditor::insertFromMimeData(const QMimeData* source)
{
    // Qt's own paste of a plain text makes a document of it and copies that
    // in block by block, the same blocks as the text typed in at the caret,
    // which is half the work: 1 MB took most of a second. A copy that
    // starts with Markdown is left to Qt, which reads it otherwise.
    const QStringList formats = source ? source->formats() : QStringList();
    if (!source || isReadOnly() || (!formats.isEmpty() && formats.first() == QLatin1StringView("text/markdown"))) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    const QString text = source->text();
    if (!text.isNull()) {
        QTextCursor cursor = textCursor();
        cursor.insertText(text);
        setTextCursor(cursor);
    }
    ensureCursorVisible();
}

PaneRow::PaneRow(QWidget* preview, QWidget* source, QWidget* parent)
    : QWidget(parent), m_preview(preview), m_source(source)
{
    preview->setParent(this);
    source->setParent(this);
    setMinimumSize(0, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void PaneRow::set_mode(EditorMode mode)
{
    m_mode = mode;
    m_preview->setVisible(mode != EditorMode::Markdown);
    m_source->setVisible(mode != EditorMode::Visual);
    m_source->setProperty("split", mode == EditorMode::Split);
    m_source->style()->unpolish(m_source);
    m_source->style()->polish(m_source);
    lay_out();
}

void PaneRow::resizeEvent(QResizeEvent*) { lay_out(); }

void PaneRow::lay_out()
{
    const int w = width();
    const int h = height();
    switch (m_mode) {
    case EditorMode::Visual:
        m_preview->setGeometry(0, 0, w, h);
        break;
    case EditorMode::Markdown:
        m_source->setGeometry(0, 0, w, h);
        break;
    case EditorMode::Split: {
        const int half = w / 2;
        m_preview->setGeometry(0, 0, w - half, h);
        m_source->setGeometry(w - half, 0, half, h);
        break;
    }
    }
}

PageColumn::PageColumn(QWidget* content, QWidget* parent) : QWidget(parent), m_content(content)
{
    content->setParent(this);
}

void PageColumn::set_page_width(double width)
{
    m_width = width;
    lay_out();
}

void PageColumn::set_padding(double share_of_parent, int fixed_horizontal, int vertical)
{
    m_share = share_of_parent;
    m_fixed = fixed_horizontal;
    m_vertical = vertical;
    lay_out();
}

void PageColumn::resizeEvent(QResizeEvent*) { lay_out(); }

void PageColumn::lay_out()
{
    // The column (padding included) is at most the page width and centred;
    // the padding is a share of the whole pane's width.
    const int column = static_cast<int>(std::floor(std::min<double>(width(), m_width)));
    const int left = (width() - column) / 2;
    const int padding = m_fixed + static_cast<int>(std::lround(m_share * width()));
    const int inner = std::max(0, column - 2 * padding);
    m_content->setGeometry(left + padding, m_vertical, inner, std::max(0, height() - 2 * m_vertical));
}

NativeNote::NativeNote(Workspace& workspace, QWidget* parent) : QWidget(parent), m_workspace(&workspace)
{
    setObjectName(QStringLiteral("note-native"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_banner = new QWidget(this);
    m_banner->setObjectName(QStringLiteral("note-fallback-banner"));
    m_banner->setAttribute(Qt::WA_StyledBackground, true);
    auto* banner = new QHBoxLayout(m_banner);
    banner->setContentsMargins(16, 8, 16, 8);
    banner->setSpacing(8);
    auto* message = new QLabel(qt(locale::tr("Edytor wizualny jest niedostępny. Możesz kontynuować w Markdown.")), m_banner);
    message->setObjectName(QStringLiteral("note-fallback-text"));
    message->setWordWrap(true);
    message->setTextFormat(Qt::PlainText);
    banner->addWidget(message, 1);
    QPushButton* retry = components::button::secondary(
        components::ElementId("retry-note-web-editor"), components::Text(locale::tr("Spróbuj ponownie")), false, m_banner);
    connect(retry, &QPushButton::clicked, this, [this] {
        // Only the flag: the next refresh places the page again, which
        // makes a new one.
        if (!m_workspace)
            return;
        m_workspace->pages.markdown_fallback = false;
        m_workspace->notify();
    });
    banner->addWidget(retry, 0, Qt::AlignVCenter);
    column->addWidget(m_banner);

    m_visual = new QWidget;
    m_visual->setObjectName(QStringLiteral("note-visual"));
    m_visual->setAttribute(Qt::WA_StyledBackground, true);
    m_preview = new MarkdownPreview(nullptr);
    // It follows the note as it is typed in the source beside it.
    m_preview->render_in_background(true);
    m_preview_column = new PageColumn(m_preview, m_visual);
    m_preview_column->setObjectName(QStringLiteral("note-visual-column"));
    m_preview_column->set_padding(0.05, 0, 20);
    auto* visual_layout = new QVBoxLayout(m_visual);
    visual_layout->setContentsMargins(0, 0, 0, 0);
    visual_layout->addWidget(m_preview_column);

    m_source_pane = new QWidget;
    m_source_pane->setObjectName(QStringLiteral("note-source"));
    m_source_pane->setAttribute(Qt::WA_StyledBackground, true);
    m_source = new SourceEditor(nullptr);
    m_source_column = new PageColumn(m_source, m_source_pane);
    m_source_column->setObjectName(QStringLiteral("note-source-column"));
    m_source_column->set_padding(0, 16, 16);
    auto* source_layout = new QVBoxLayout(m_source_pane);
    source_layout->setContentsMargins(0, 0, 0, 0);
    source_layout->addWidget(m_source_column);

    m_row = new PaneRow(m_visual, m_source_pane, this);
    column->addWidget(m_row, 1);
    m_footer = new NoteFooter(workspace, this);
    column->addWidget(m_footer);
    // Filled by the note view when it shows, not behind the page.
}

void NativeNote::refresh()
{
    Workspace* w = m_workspace;
    if (!w)
        return;
    const auto& session = w->session;
    const auto* editor = session && session->editor() ? &*session->editor() : nullptr;
    const EditorMode mode = shown_mode(w->pages.markdown_fallback, w->pages.mode, w->note_window);
    m_banner->setVisible(w->pages.markdown_fallback);
    m_row->set_mode(mode);
    const double width = page_width(w->preferences.page_size);
    m_preview_column->set_page_width(width);
    m_source_column->set_page_width(width);
    m_footer->setVisible(!w->note_window);
    m_footer->refresh();

    // Edits made in the page reach the session, not this input: while the
    // plain body shows, the input takes the session's text whenever the two
    // differ, without that counting as an edit.
    TextInput* input = w->pages.markdown.get();
    if (input != m_typed_input) {
        QObject::disconnect(m_typed);
        m_typed_input = input;
        if (input)
            // A typed edit reached the session through the input's own
            // subscription, made before this one: the two hold the same
            // text, which need not be converted and compared back.
            m_typed = connect(input, &TextInput::text_changed, this, [this] {
                if (m_workspace && m_workspace->session && m_workspace->session->editor())
                    m_synced = m_workspace->session->editor()->text_revision();
            });
    }
    if (input && editor && editor->text_revision() != m_synced) {
        const QString current = QString::fromStdString(editor->text);
        if (input->text() != current) {
            const QSignalBlocker quiet(input);
            input->set_text(current);
        }
        m_synced = editor->text_revision();
    }
    // The preview first: its rich text is made on the pool while the source
    // takes the text here.
    if (mode != EditorMode::Markdown && editor) {
        const std::filesystem::path note_folder = w->notebook_root().value_or(std::filesystem::path())
            / session->selection().document()->as_path().parent_path();
        // The input holds the session's text (above): its text is shared, not
        // converted, and its visible part is found off the UI thread. It is
        // read only when rendered: a share held between keys would make
        // each key's edit copy the whole text.
        const int font_size = static_cast<int>(w->preferences.note_font_size);
        if (input && input->revision())
            m_preview->follow_note({ input->revision(), input->text().size(),
                                       [input = QPointer<TextInput>(input)] { return input ? input->text() : QString(); } },
                font_size, note_folder, w->notebook_root());
        else
            m_preview->show_note(input ? input->text() : QString::fromStdString(editor->text), font_size, note_folder,
                w->notebook_root());
    }
    m_source->bind(input);
    m_source->take_input_text();
    m_source->set_read_only(!session || source_read_only(session->writable(), w->sync_running));
    // A caret asked for at the change (a draft taken back) is the source's
    // to take while it stands in for a page given up; a page only covered
    // for now takes it once it shows again.
    const auto& focus = w->pages.pending_focus;
    if (focus && w->pages.markdown_fallback && w->pages.pending_caret == EditorPages::Caret::AtChange && editor && input
        && editor->document.path() == focus->second && w->notebook_root() == focus->first) {
        w->pages.pending_focus.reset();
        w->pages.pending_caret = EditorPages::Caret::Kept;
        m_source->focus_at_change();
    }
}

} // namespace tavrik_desktop::workspace::view::note::detail
