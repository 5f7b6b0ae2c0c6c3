// Documents too tall for Qt's text layout kept out of the views that show
// notes' text outside the Markdown preview (the trash, task descriptions,
// canvas cards): Qt 6.4's layout without pages never finishes a document
// that passes 2^23 px, and the UI thread would hang in it for good.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <deque>
#include <functional>
#include <memory>

class QTextDocument;
class QTextEdit;

namespace tavrik_desktop::workspace::view::note {

// The narrowest text width at which `document`'s estimated height stays
// well within what Qt lays out (the Markdown preview's estimate); wider than
// any screen when there is none. Reads the document only, without laying it
// out: any thread that may read it. About 20 ms a megabyte of text.
int narrowest_layout_width(const QTextDocument& document);

// The text shown in place of a document too tall to lay out, translated.
QString too_long_to_preview();

// Shows documents in a read-only text view, each only while it fits Qt's
// layout at the view's width: in place of one that does not, the view shows
// too_long_to_preview() until it is widened enough. A child of the view; UI
// thread.
class TallDocumentGuard final : public QObject {
public:
    explicit TallDocumentGuard(QTextEdit& view);
    ~TallDocumentGuard() override;

    // Builds the next document on the thread pool and reads its height
    // there, then shows it (its parent the view, so that its pictures are
    // asked of the view) or the message, and frees the one shown before. A
    // build asked for later wins over one on its way. `build` makes a
    // document of no parent, not laid out, on a pool thread. Documents are
    // freed off the UI thread.
    void show_built(std::function<QTextDocument*()> build);

    // As show_built(), for a document that may be megabytes long: the
    // view gets its beginning, and the rest follows at its end a piece of
    // about PIECE_CHARACTERS per turn of the event loop, cut between
    // top-level paragraphs outside lists and tables, until it is whole.
    // Qt lays out a document set whole in steps of up to 200,000
    // characters on the UI thread, about 100 ms each; a piece appended is
    // laid out alone. The pieces are cut on the pool while the first ones
    // show.
    void show_built_in_pieces(std::function<QTextDocument*()> build);

    // Characters a piece holds at least, unless the document ends first.
    static constexpr int PIECE_CHARACTERS = 3000;

    // Pieces are still to come or to be appended.
    bool appending() const { return m_more_coming || !m_pieces.empty(); }

    // Lets go of the document shown or held aside and frees it on a thread
    // of its own, the view left on an empty one where it showed it: a note
    // of megabytes takes the UI thread hundreds of milliseconds to free. For
    // a view about to close; a build on its way is dropped.
    void free_in_background();

    // A build asked for has not been shown yet.
    bool building() const { return m_asked != m_shown; }

    // The document the view shows or holds aside.
    QTextDocument* document() const { return m_document; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void start(std::function<QTextDocument*()> build, bool in_pieces);
    void adopt(QTextDocument* document, int narrowest, bool more);
    void receive(std::deque<std::unique_ptr<QTextDocument>> pieces, bool last);
    void append_piece_later();
    void drop_pieces();
    int text_width() const;
    void apply(int width);

    QTextEdit& m_view;
    QPointer<QTextDocument> m_document;
    QTextDocument* m_message = nullptr;
    int m_narrowest = 0;
    quint64 m_asked = 0;
    quint64 m_shown = 0;
    std::deque<std::unique_ptr<QTextDocument>> m_pieces;
    bool m_append_posted = false;
    bool m_more_coming = false;
};

} // namespace tavrik_desktop::workspace::view::note
