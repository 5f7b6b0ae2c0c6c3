#include "tavrik_desktop/workspace/view/note/tall_document.h"

#include "preview_height.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTextEdit>

#include <limits>

namespace tavrik_desktop::workspace::view::note {

namespace {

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

// Frees a document off the UI thread: a note of megabytes takes a quarter
// of a second to free, laid out or not. One of no thread (a build dropped)
// is freed on the pool; one of this thread moves, with its layout's timers,
// which must stop on their own thread, to the freeing thread.
void free_tall_document(QTextDocument* document)
{
    document->setParent(nullptr);
    if (!document->thread()) {
        QThreadPool::globalInstance()->start([document] { delete document; });
        return;
    }
    document->moveToThread(tall_document_freeing_thread());
    document->deleteLater();
}

} // namespace

int narrowest_layout_width(const QTextDocument& document)
{
    return detail::narrowest_width(detail::preview_height(document), detail::PREVIEW_HEIGHT_MOST);
}

QString too_long_to_preview() { return qt(locale::tr("Ta notatka jest zbyt długa, by pokazać jej podgląd.")); }

TallDocumentGuard::TallDocumentGuard(QTextEdit& view) : QObject(&view), m_view(view)
{
    // The viewport's resize comes before the view lays its document out at
    // the new width.
    view.viewport()->installEventFilter(this);
}

void TallDocumentGuard::show_built(std::function<QTextDocument*()> build)
{
    const quint64 ticket = ++m_asked;
    QThreadPool::globalInstance()->start([self = QPointer<TallDocumentGuard>(this), ticket, build = std::move(build)] {
        QTextDocument* document = build();
        const int narrowest = narrowest_layout_width(*document);
        // Of no thread until the UI thread takes it.
        document->moveToThread(nullptr);
        // Handed over through the application, which outlives the view.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, ticket, document, narrowest] {
                if (!self || ticket != self->m_asked) {
                    free_tall_document(document);
                    return;
                }
                self->adopt(document, narrowest);
            },
            Qt::QueuedConnection);
    });
}

void TallDocumentGuard::adopt(QTextDocument* document, int narrowest)
{
    m_shown = m_asked;
    document->moveToThread(thread());
    document->setParent(&m_view);
    QPointer<QTextDocument> old = m_document;
    m_document = document;
    m_narrowest = narrowest;
    apply(text_width());
    if (old)
        free_tall_document(old);
}

void TallDocumentGuard::free_in_background()
{
    m_shown = ++m_asked;
    QTextDocument* document = m_document;
    m_document = nullptr;
    if (!document)
        return;
    if (m_view.document() == document)
        m_view.setDocument(new QTextDocument(this));
    free_tall_document(document);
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
