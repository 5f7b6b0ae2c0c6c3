// The plain editor's document layout lays blocks out as Qt's own does: the
// same lines, rectangles, scroll ranges and caret, after a resize, edits and
// undo too. A wrapping editor gets no horizontal scroll range, also once its
// widest lines narrow (where Qt's layout would look for the widest block
// again through the whole note). After a resize, the blocks left for later
// turns end laid out as Qt lays them, and the view keeps its caret,
// selection and first line.
#include "../src/source_layout.h"

#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QFontDatabase>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>
#include <QtTest/QTest>

#include <cmath>
#include <functional>
#include <memory>

using tavrik_desktop::workspace::view::note::detail::SourceLayout;
using tavrik_desktop::workspace::view::note::detail::SourceView;

namespace {

QFont mono()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(14);
    return font;
}

// An editor shown at `width`×200, with this layout (in the view that leaves
// a resize to it) or Qt's own.
std::unique_ptr<QPlainTextEdit> editor(bool ours, int width, qreal margin, QPlainTextEdit::LineWrapMode wrap)
{
    auto made = ours ? std::make_unique<SourceView>() : std::make_unique<QPlainTextEdit>();
    if (ours) {
        auto* document = new QTextDocument(made.get());
        document->setDocumentLayout(new SourceLayout(document, made->viewport()));
        made->setDocument(document);
    }
    made->setFont(mono());
    made->document()->setDocumentMargin(margin);
    made->setLineWrapMode(wrap);
    made->resize(width, 200);
    made->show();
    return made;
}

void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

QRectF rect(const QPlainTextEdit& e, const QTextBlock& block)
{
    return e.document()->documentLayout()->blockBoundingRect(block);
}

SourceLayout& layout_of(const QPlainTextEdit& e)
{
    return *dynamic_cast<SourceLayout*>(e.document()->documentLayout());
}

// Lines of many lengths, most of them wrapping at a narrow width.
QString long_note(int lines)
{
    QString text;
    for (int i = 0; i < lines; ++i)
        text += QStringLiteral("line %1 ").arg(i) + QStringLiteral("word ").repeated(i % 23) + u'\n';
    return text;
}

// The block at the top of the view.
QTextBlock first_shown(const QPlainTextEdit& e) { return e.cursorForPosition(QPoint(1, 1)).block(); }

// The two editors show the same lines at the same places.
void compare_layouts(QPlainTextEdit& ours, QPlainTextEdit& stock)
{
    // Every block laid out, as a scroll through the note would.
    for (QTextBlock b = ours.document()->firstBlock(); b.isValid(); b = b.next())
        rect(ours, b);
    for (QTextBlock b = stock.document()->firstBlock(); b.isValid(); b = b.next())
        rect(stock, b);
    settle();
    QCOMPARE(ours.document()->blockCount(), stock.document()->blockCount());
    QCOMPARE(ours.document()->lineCount(), stock.document()->lineCount());
    QTextBlock theirs = stock.document()->firstBlock();
    for (QTextBlock block = ours.document()->firstBlock(); block.isValid(); block = block.next(), theirs = theirs.next()) {
        QCOMPARE(rect(ours, block), rect(stock, theirs));
        QCOMPARE(block.lineCount(), theirs.lineCount());
        const QTextLayout* mine = block.layout();
        const QTextLayout* other = theirs.layout();
        QCOMPARE(mine->lineCount(), other->lineCount());
        for (int i = 0; i < mine->lineCount(); ++i) {
            QCOMPARE(mine->lineAt(i).textStart(), other->lineAt(i).textStart());
            QCOMPARE(mine->lineAt(i).textLength(), other->lineAt(i).textLength());
            QCOMPARE(mine->lineAt(i).position(), other->lineAt(i).position());
        }
    }
    QCOMPARE(ours.verticalScrollBar()->maximum(), stock.verticalScrollBar()->maximum());
    QCOMPARE(ours.cursorRect(), stock.cursorRect());
}

} // namespace

class SourceLayoutTest : public QObject {
    Q_OBJECT

private slots:
    void lays_out_as_qt_does_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qreal>("margin");
        QTest::addColumn<bool>("wrap");
        const QString paragraph = QStringLiteral("Some words that wrap over several lines of a narrow view, and more of them. ").repeated(4);
        const QString mixed = QStringLiteral("# Title\n\n") + paragraph + QStringLiteral("\n\n- item\n\tindented\twith tabs\n")
            + QString(300, u'x') + QStringLiteral("\ntrailing spaces   \n\n");
        QTest::newRow("empty") << QString() << qreal(0) << true;
        QTest::newRow("short lines") << QStringLiteral("a\nbb\n\nccc") << qreal(0) << true;
        QTest::newRow("mixed, wrapped") << mixed << qreal(0) << true;
        QTest::newRow("mixed, wrapped, margin") << mixed << qreal(4) << true;
        QTest::newRow("mixed, not wrapped") << mixed << qreal(0) << false;
        QTest::newRow("mixed, not wrapped, margin") << mixed << qreal(6) << false;
    }

    void lays_out_as_qt_does()
    {
        QFETCH(QString, text);
        QFETCH(qreal, margin);
        QFETCH(bool, wrap);
        const auto mode = wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap;
        auto ours = editor(true, 320, margin, mode);
        auto stock = editor(false, 320, margin, mode);
        ours->setPlainText(text);
        stock->setPlainText(text);
        settle();
        compare_layouts(*ours, *stock);
        if (!wrap) {
            // The horizontal range reaches the widest line, as Qt's does
            // while no line has narrowed.
            QCOMPARE(ours->horizontalScrollBar()->maximum(), stock->horizontalScrollBar()->maximum());
        }
        // A narrower view lays the note out again at its width.
        ours->resize(200, 200);
        stock->resize(200, 200);
        settle();
        compare_layouts(*ours, *stock);
    }

    // Edits, each applied to both editors through a cursor at `at`, then
    // undo of all of them.
    void edits_keep_the_layout_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("at");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("deleted");
        const QString note = QStringLiteral("first\nsecond line here\n\nlast line of the note");
        QTest::newRow("a line grows to wrap") << note << 6 << QStringLiteral(" and more words ").repeated(6) << 0;
        QTest::newRow("a wrapped line shrinks") << QStringLiteral("a\n") + QStringLiteral("word ").repeated(40) + QStringLiteral("\nb") << 2 << QString() << 150;
        QTest::newRow("lines joined") << note << 5 << QString() << 1;
        QTest::newRow("lines pasted in") << note << 13 << QStringLiteral("one\ntwo\nthree") << 0;
        QTest::newRow("at the end") << note << int(note.size()) << QStringLiteral(" x").repeated(60) << 0;
    }

    void edits_keep_the_layout()
    {
        QFETCH(QString, text);
        QFETCH(int, at);
        QFETCH(QString, typed);
        QFETCH(int, deleted);
        auto ours = editor(true, 320, 0, QPlainTextEdit::WidgetWidth);
        auto stock = editor(false, 320, 0, QPlainTextEdit::WidgetWidth);
        for (QPlainTextEdit* e : { ours.get(), stock.get() }) {
            e->setPlainText(text);
            QCoreApplication::processEvents();
            QTextCursor cursor(e->document());
            cursor.setPosition(at);
            // One character at a time, as typed.
            for (int i = 0; i < deleted; ++i)
                cursor.deleteChar();
            for (const QChar c : typed)
                cursor.insertText(QString(c));
            e->setTextCursor(cursor);
        }
        settle();
        compare_layouts(*ours, *stock);
        for (QPlainTextEdit* e : { ours.get(), stock.get() })
            while (e->document()->isUndoAvailable())
                e->undo();
        settle();
        QCOMPARE(ours->toPlainText(), text);
        compare_layouts(*ours, *stock);
    }

    // A note far longer than one turn lays out, resized narrower and wider:
    // the blocks out of view, left to the following turns, end with Qt's
    // lines (read without asking the layout for them), and the scroll range
    // is Qt's. Edits and a caret move made before those turns find the
    // blocks they touch laid out at the new width.
    void blocks_left_for_later_end_as_qt_lays_them()
    {
        const QString text = long_note(20000);
        auto ours = editor(true, 420, 0, QPlainTextEdit::WidgetWidth);
        auto stock = editor(false, 420, 0, QPlainTextEdit::WidgetWidth);
        for (QPlainTextEdit* e : { ours.get(), stock.get() }) {
            // Qt's layout gives the wrapped lines a horizontal range (see
            // above), whose bar would make its view shorter.
            e->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            e->setPlainText(text);
            // Every block laid out, as the highlighter's colouring does.
            for (QTextBlock b = e->document()->firstBlock(); b.isValid(); b = b.next())
                rect(*e, b);
        }
        settle();
        for (const int width : { 180, 300 }) {
            for (QPlainTextEdit* e : { ours.get(), stock.get() }) {
                e->resize(width, 200);
                QTextCursor cursor(e->document()->findBlockByNumber(15000));
                cursor.insertText(QStringLiteral("typed before the layout came here "));
                e->setTextCursor(cursor);
                e->moveCursor(QTextCursor::Down);
            }
            QVERIFY(layout_of(*ours).relaying());
            QCOMPARE(ours->textCursor().position(), stock->textCursor().position());
            QTRY_VERIFY_WITH_TIMEOUT(!layout_of(*ours).relaying(), 60000);
            for (QTextBlock b = stock->document()->firstBlock(); b.isValid(); b = b.next())
                rect(*stock, b);
            // Both at the top, where Qt's own resize leaves its view.
            for (QPlainTextEdit* e : { ours.get(), stock.get() })
                e->verticalScrollBar()->setValue(0);
            settle();
            QCOMPARE(ours->document()->lineCount(), stock->document()->lineCount());
            QTextBlock theirs = stock->document()->firstBlock();
            for (QTextBlock block = ours->document()->firstBlock(); block.isValid();
                 block = block.next(), theirs = theirs.next()) {
                QCOMPARE(block.layout()->lineCount(), theirs.layout()->lineCount());
                QCOMPARE(block.lineCount(), theirs.lineCount());
            }
            QCOMPARE(ours->verticalScrollBar()->maximum(), stock->verticalScrollBar()->maximum());
            compare_layouts(*ours, *stock);
        }
    }

    // A new font for a note far longer than one turn lays out (larger, then
    // back): no block is laid out at once, and the blocks out of view end
    // with Qt's lines in the new font; an edit made before that finds its
    // block in the new font too.
    void a_new_font_is_laid_out_later_as_qt_lays_it()
    {
        const QString text = long_note(20000);
        auto ours = editor(true, 300, 0, QPlainTextEdit::WidgetWidth);
        auto stock = editor(false, 300, 0, QPlainTextEdit::WidgetWidth);
        for (QPlainTextEdit* e : { ours.get(), stock.get() }) {
            e->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            e->setPlainText(text);
            for (QTextBlock b = e->document()->firstBlock(); b.isValid(); b = b.next())
                rect(*e, b);
        }
        settle();
        for (const int size : { 19, 14 }) {
            QFont font = mono();
            font.setPixelSize(size);
            const QTextBlock far = ours->document()->findBlockByNumber(19000);
            const int far_lines = far.layout()->lineCount();
            for (QPlainTextEdit* e : { ours.get(), stock.get() }) {
                e->setFont(font);
                QTextCursor cursor(e->document()->findBlockByNumber(15000));
                cursor.insertText(QStringLiteral("typed before the layout came here "));
                e->setTextCursor(cursor);
            }
            QVERIFY(layout_of(*ours).relaying());
            QCOMPARE(far.layout()->lineCount(), far_lines);
            QTRY_VERIFY_WITH_TIMEOUT(!layout_of(*ours).relaying(), 60000);
            for (QTextBlock b = stock->document()->firstBlock(); b.isValid(); b = b.next())
                rect(*stock, b);
            for (QPlainTextEdit* e : { ours.get(), stock.get() })
                e->verticalScrollBar()->setValue(0);
            settle();
            QCOMPARE(ours->document()->lineCount(), stock->document()->lineCount());
            QTextBlock theirs = stock->document()->firstBlock();
            for (QTextBlock block = ours->document()->firstBlock(); block.isValid();
                 block = block.next(), theirs = theirs.next()) {
                QCOMPARE(block.layout()->lineCount(), theirs.layout()->lineCount());
                QCOMPARE(block.lineCount(), theirs.lineCount());
            }
            compare_layouts(*ours, *stock);
        }
    }

    // Keys that move the caret, pressed right after a resize, before the
    // blocks about the caret are laid out again (nothing painted yet): a
    // line up into the block above, down into the one below, a line's end,
    // a page down; the caret lands where Qt's layout of the whole note at
    // the new width puts it. Block 15017 and 15018 wrap over several lines,
    // 15019 is one short line.
    void caret_keys_before_the_layout_comes_land_as_qt_puts_them_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("block");
        QTest::addColumn<int>("column");
        QTest::addColumn<QList<int>>("keys");
        QTest::newRow("up into a wrapped block, narrower") << 180 << 15018 << 3 << QList<int> { Qt::Key_Up };
        QTest::newRow("up into a wrapped block, wider") << 600 << 15018 << 3 << QList<int> { Qt::Key_Up };
        QTest::newRow("up twice from a short line, narrower") << 180 << 15019 << 4 << QList<int> { Qt::Key_Up, Qt::Key_Up };
        QTest::newRow("down from far right, wider") << 600 << 15017 << 60 << QList<int> { Qt::Key_Down, Qt::Key_Down };
        QTest::newRow("a line's end, narrower") << 180 << 15018 << 3 << QList<int> { Qt::Key_End };
        QTest::newRow("a page down, narrower") << 180 << 15017 << 3 << QList<int> { Qt::Key_PageDown };
    }

    void caret_keys_before_the_layout_comes_land_as_qt_puts_them()
    {
        QFETCH(int, width);
        QFETCH(int, block);
        QFETCH(int, column);
        QFETCH(QList<int>, keys);
        const QString text = long_note(20000);
        auto ours = editor(true, 420, 0, QPlainTextEdit::WidgetWidth);
        auto stock = editor(false, 420, 0, QPlainTextEdit::WidgetWidth);
        for (QPlainTextEdit* e : { ours.get(), stock.get() }) {
            e->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            e->setPlainText(text);
            for (QTextBlock b = e->document()->firstBlock(); b.isValid(); b = b.next())
                rect(*e, b);
            QTextCursor cursor(e->document()->findBlockByNumber(block));
            cursor.setPosition(cursor.position() + column);
            e->setTextCursor(cursor);
            e->centerCursor();
        }
        settle();
        QCOMPARE(ours->textCursor().position(), stock->textCursor().position());
        for (QPlainTextEdit* e : { ours.get(), stock.get() }) {
            e->resize(width, 200);
            for (const int key : keys)
                QTest::keyClick(e, Qt::Key(key));
        }
        QVERIFY(layout_of(*ours).relaying());
        QCOMPARE(ours->textCursor().position(), stock->textCursor().position());
        QCOMPARE(ours->textCursor().block().blockNumber(), stock->textCursor().block().blockNumber());
    }

    // Scrolled into a long note with a selection there, the view resized:
    // it shows the same first line, and keeps the selection and the caret
    // in view, before and after the blocks out of view are laid out.
    void a_resize_keeps_the_caret_selection_and_first_line_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("narrower") << 200;
        QTest::newRow("wider") << 600;
    }

    void a_resize_keeps_the_caret_selection_and_first_line()
    {
        QFETCH(int, width);
        auto ours = editor(true, 360, 0, QPlainTextEdit::WidgetWidth);
        ours->setPlainText(long_note(5000));
        for (QTextBlock b = ours->document()->firstBlock(); b.isValid(); b = b.next())
            rect(*ours, b);
        settle();
        QTextCursor selection(ours->document()->findBlockByNumber(3000));
        selection.movePosition(QTextCursor::NextWord);
        selection.movePosition(QTextCursor::Down, QTextCursor::KeepAnchor, 2);
        ours->setTextCursor(selection);
        ours->centerCursor();
        settle();
        const int first = first_shown(*ours).blockNumber();
        QVERIFY(first > 2900);
        ours->resize(width, 200);
        for (const bool later : { false, true }) {
            if (later)
                QTRY_VERIFY_WITH_TIMEOUT(!layout_of(*ours).relaying(), 60000);
            settle();
            QCOMPARE(first_shown(*ours).blockNumber(), first);
            QCOMPARE(ours->textCursor().anchor(), selection.anchor());
            QCOMPARE(ours->textCursor().position(), selection.position());
            QVERIFY(ours->viewport()->rect().contains(ours->cursorRect()));
            // The scroll bar's value is the lines above the first shown.
            const QTextBlock top = first_shown(*ours);
            QVERIFY(ours->verticalScrollBar()->value() >= top.firstLineNumber());
            QVERIFY(ours->verticalScrollBar()->value() < top.firstLineNumber() + std::max(1, top.lineCount()));
        }
    }

    // Two lines wrapped to the full width of a view barely wider than them;
    // one shrinks to a word, then the other.
    void no_horizontal_range_while_wrapping()
    {
        const qreal advance = QFontMetricsF(mono()).horizontalAdvance(u'x');
        QVERIFY(advance > 2);
        const int columns = 30;
        auto source = editor(true, 100, 0, QPlainTextEdit::WidgetWidth);
        // The view's width: the full lines fit it with a pixel to spare.
        const int view = int(std::ceil(columns * advance)) + 1;
        source->resize(source->width() - source->viewport()->width() + view, 200);
        settle();
        QCOMPARE(source->viewport()->width(), view);
        const QString full(columns * 4, u'x');
        source->setPlainText(QStringLiteral("a\n") + full + u'\n' + full);
        settle();
        QCOMPARE(source->horizontalScrollBar()->maximum(), 0);
        for (const int number : { 1, 2 }) {
            QTextCursor cursor(source->document()->findBlockByNumber(number));
            cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            cursor.insertText(QStringLiteral("x"));
            settle();
            QCOMPARE(source->document()->findBlockByNumber(number).text(), QStringLiteral("x"));
            QCOMPARE(source->horizontalScrollBar()->maximum(), 0);
        }
    }
};

QTEST_MAIN(SourceLayoutTest)
#include "source_layout_test.moc"
