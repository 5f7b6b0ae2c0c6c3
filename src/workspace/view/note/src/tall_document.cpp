#include "tavrik_desktop/workspace/view/note/tall_document.h"

#include "preview_height.h"

#include "tavrik_desktop/background/pool.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextDocumentFragment>
#include <QtGui/QTextFrame>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTextEdit>

#include <limits>
#include <memory>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tavrik_desktop::workspace::view::note {

namespace {

using TallDocumentPieces = std::deque<std::unique_ptr<QTextDocument>>;

// The thread whose event loop frees the documents let go, made on first
// use. It runs until the process ends: a document on its way out is never
// left half freed by a thread stopped at exit.
QThread* tall_document_freeing_thread()
{
    static QThread* const thread = [] {
        auto* made = new QThread;
        made->setObjectName(QStringLiteral("tall-document-free"));
        made->start(QThread::LowPriority);
        return made;
    }();
    return thread;
}

// The documents are built and freed on other threads, a note of megabytes
// a million small blocks. With glibc's fast bins the small blocks freed are
// merged later in one go, under the lock of their heap, by the thread that
// next asks that heap for a large block or frees one: the UI thread then
// waited tens of milliseconds for a note built or freed elsewhere, growing
// the document shown or only freeing a block of its own. Without fast bins
// each block is merged as it is freed, by the thread that frees it. Set for
// the whole process, once, before the first document is built.
void merge_freed_blocks_as_freed()
{
#if defined(__GLIBC__)
    [[maybe_unused]] static const int set = mallopt(M_MXFAST, 0);
#endif
}

// The pieces not appended, of no thread, freed on the pool as a build
// dropped is.
void free_tall_document_pieces(TallDocumentPieces pieces)
{
    if (pieces.empty())
        return;
    auto freed = std::make_shared<TallDocumentPieces>(std::move(pieces));
    background::pool().start([freed] { freed->clear(); });
}

// The part of `document` from `from` to `to` as a document of its own, of
// no thread.
std::unique_ptr<QTextDocument> tall_document_piece(QTextDocument& document, int from, int to)
{
    QTextCursor range(&document);
    range.setPosition(from);
    range.setPosition(to, QTextCursor::KeepAnchor);
    auto piece = std::make_unique<QTextDocument>();
    piece->setUndoRedoEnabled(false);
    QTextCursor(piece.get()).insertFragment(QTextDocumentFragment(range));
    piece->moveToThread(nullptr);
    return piece;
}

} // namespace

std::vector<int> detail::document_cuts(const QTextDocument& document, int piece_characters)
{
    std::vector<int> cuts;
    const QTextFrame* root = document.rootFrame();
    int piece_start = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextBlock next = block.next();
        if (!next.isValid())
            break;
        const int end = block.position() + block.length() - 1;
        if (end - piece_start < piece_characters || block.textList() || next.textList())
            continue;
        if (QTextCursor(block).currentFrame() != root || QTextCursor(next).currentFrame() != root)
            continue;
        cuts.push_back(end);
        piece_start = end;
    }
    return cuts;
}

QTextDocument* detail::document_beginning(QTextDocument& document, int end)
{
    auto* beginning = new QTextDocument;
    beginning->setUndoRedoEnabled(document.isUndoRedoEnabled());
    beginning->setDefaultFont(document.defaultFont());
    beginning->setDefaultTextOption(document.defaultTextOption());
    beginning->setIndentWidth(document.indentWidth());
    beginning->setDefaultStyleSheet(document.defaultStyleSheet());
    beginning->setBaseUrl(document.baseUrl());
    beginning->setUseDesignMetrics(document.useDesignMetrics());
    beginning->setDocumentMargin(document.documentMargin());
    beginning->rootFrame()->setFrameFormat(document.rootFrame()->frameFormat());
    QTextCursor range(&document);
    range.setPosition(end, QTextCursor::KeepAnchor);
    QTextCursor(beginning).insertFragment(QTextDocumentFragment(range));
    return beginning;
}

void detail::append_document_range(QTextDocument& shown, QTextDocument& document, int from, int to)
{
    QTextCursor range(&document);
    range.setPosition(from);
    range.setPosition(to, QTextCursor::KeepAnchor);
    QTextCursor end(&shown);
    end.movePosition(QTextCursor::End);
    end.insertFragment(QTextDocumentFragment(range));
}

// Frees a document off the UI thread: a note of megabytes takes a quarter
// of a second to free, laid out or not. One of no thread (a build dropped)
// is freed on the pool; one of this thread moves, with its layout's timers,
// which must stop on their own thread, to the freeing thread.
void detail::free_tall_document(QTextDocument* document)
{
    merge_freed_blocks_as_freed();
    document->setParent(nullptr);
    if (!document->thread()) {
        background::pool().start([document] { delete document; });
        return;
    }
    document->moveToThread(tall_document_freeing_thread());
    document->deleteLater();
}

int narrowest_layout_width(const QTextDocument& document)
{
    return detail::narrowest_width(detail::preview_height(document), detail::PREVIEW_HEIGHT_MOST);
}

QString too_long_to_preview() { return qt(locale::tr("Ta notatka jest zbyt długa, by pokazać jej podgląd.")); }

TallDocumentGuard::TallDocumentGuard(QTextEdit& view) : QObject(&view), m_view(view)
{
    merge_freed_blocks_as_freed();
    // The viewport's resize comes before the view lays its document out at
    // the new width.
    view.viewport()->installEventFilter(this);
}

void TallDocumentGuard::show_built(std::function<QTextDocument*()> build)
{
    start(std::move(build), false);
}

void TallDocumentGuard::show_built_in_pieces(std::function<QTextDocument*()> build)
{
    start(std::move(build), true);
}

void TallDocumentGuard::start(std::function<QTextDocument*()> build, bool in_pieces)
{
    const quint64 ticket = ++m_asked;
    background::pool().start(
        [self = QPointer<TallDocumentGuard>(this), ticket, build = std::move(build), in_pieces] {
            QTextDocument* document = build();
            const int narrowest = narrowest_layout_width(*document);
            const std::vector<int> cuts = in_pieces ? detail::document_cuts(*document, PIECE_CHARACTERS) : std::vector<int>();
            // The whole, or its beginning while its pieces are made.
            QTextDocument* shown = cuts.empty() ? document : detail::document_beginning(*document, cuts.front());
            // Of no thread until the UI thread takes it.
            shown->moveToThread(nullptr);
            const bool more = !cuts.empty();
            // Handed over through the application, which outlives the view.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, ticket, shown, narrowest, more] {
                    if (!self || ticket != self->m_asked) {
                        detail::free_tall_document(shown);
                        return;
                    }
                    self->adopt(shown, narrowest, more);
                },
                Qt::QueuedConnection);
            if (!more)
                return;
            // The pieces follow in batches, so that the first ones show
            // while the rest are made.
            constexpr std::size_t BATCH = 16;
            auto batch = std::make_shared<TallDocumentPieces>();
            const int last = document->characterCount() - 1;
            for (std::size_t i = 0; i < cuts.size(); ++i) {
                batch->push_back(tall_document_piece(*document, cuts[i], i + 1 < cuts.size() ? cuts[i + 1] : last));
                const bool end = i + 1 == cuts.size();
                if (batch->size() < BATCH && !end)
                    continue;
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self, ticket, batch, end] {
                        if (!self || ticket != self->m_asked) {
                            free_tall_document_pieces(std::move(*batch));
                            return;
                        }
                        self->receive(std::move(*batch), end);
                    },
                    Qt::QueuedConnection);
                batch = std::make_shared<TallDocumentPieces>();
            }
            delete document;
        });
}

TallDocumentGuard::~TallDocumentGuard()
{
    drop_pieces();
}

void TallDocumentGuard::adopt(QTextDocument* document, int narrowest, bool more)
{
    m_shown = m_asked;
    document->moveToThread(thread());
    document->setParent(&m_view);
    QPointer<QTextDocument> old = m_document;
    m_document = document;
    m_narrowest = narrowest;
    drop_pieces();
    m_more_coming = more;
    apply(text_width());
    if (old)
        detail::free_tall_document(old);
}

void TallDocumentGuard::receive(TallDocumentPieces pieces, bool last)
{
    for (auto& piece : pieces)
        m_pieces.push_back(std::move(piece));
    m_more_coming = !last;
    append_piece_later();
}

void TallDocumentGuard::append_piece_later()
{
    if (m_pieces.empty() || m_append_posted)
        return;
    m_append_posted = true;
    QTimer::singleShot(0, this, [this] {
        m_append_posted = false;
        if (m_pieces.empty() || !m_document)
            return;
        TallDocumentPieces piece;
        piece.push_back(std::move(m_pieces.front()));
        m_pieces.pop_front();
        piece.front()->moveToThread(thread());
        // At the end, where the caret and a selection are not: both stay.
        QTextCursor end(m_document);
        end.movePosition(QTextCursor::End);
        end.insertFragment(QTextDocumentFragment(piece.front().get()));
        // Freeing even a piece took the UI thread milliseconds at times.
        piece.front()->moveToThread(nullptr);
        free_tall_document_pieces(std::move(piece));
        append_piece_later();
    });
}

void TallDocumentGuard::drop_pieces()
{
    free_tall_document_pieces(std::move(m_pieces));
    m_pieces.clear();
    m_more_coming = false;
}

void TallDocumentGuard::free_in_background()
{
    m_shown = ++m_asked;
    drop_pieces();
    QTextDocument* document = m_document;
    m_document = nullptr;
    if (!document)
        return;
    if (m_view.document() == document)
        m_view.setDocument(new QTextDocument(this));
    detail::free_tall_document(document);
}

bool TallDocumentGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view.viewport() && event->type() == QEvent::Resize)
        apply(text_width());
    return QObject::eventFilter(watched, event);
}

int TallDocumentGuard::text_width() const
{
    switch (m_view.lineWrapMode()) {
    case QTextEdit::NoWrap:
        return std::numeric_limits<int>::max();
    case QTextEdit::FixedPixelWidth:
        return m_view.lineWrapColumnOrWidth();
    default:
        break;
    }
    // Laid out as wide as the viewport, narrower by the scroll bar once the
    // document is taller than the view.
    int width = m_view.viewport()->width();
    if (m_view.verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff && !m_view.verticalScrollBar()->isVisible())
        width -= m_view.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &m_view);
    return width;
}

void TallDocumentGuard::apply(int width)
{
    if (!m_document)
        return;
    QTextDocument* wanted = m_document;
    if (m_narrowest > width) {
        if (!m_message) {
            m_message = new QTextDocument(this);
            m_message->setUndoRedoEnabled(false);
            m_message->setDocumentMargin(0);
            m_message->setPlainText(too_long_to_preview());
        }
        m_message->setDefaultFont(m_document->defaultFont());
        wanted = m_message;
    }
    if (m_view.document() == wanted)
        return;
    m_view.setDocument(wanted);
    // Opens at the top: the caret of a document just set may be at its end.
    m_view.setTextCursor(QTextCursor(wanted));
}

} // namespace tavrik_desktop::workspace::view::note
