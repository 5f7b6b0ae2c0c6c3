// The guard of the read-only views that show notes' text outside the
// Markdown preview: a document too tall for Qt's layout at the view's width
// is never handed to it (Qt's layout would never return), the view shows a
// short message instead and the document once the view is wide enough.
#include "tavrik_desktop/workspace/view/note/tall_document.h"

#include "../src/preview_height.h"
#include "tavrik_desktop/background/pool.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"

#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>
#include <QtWidgets/QTextBrowser>
#include <QtTest/QTest>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using tavrik_desktop::workspace::view::note::TallDocumentGuard;

namespace {

// `count` short paragraphs at a font `pixels` tall.
std::function<QTextDocument*()> tall_document_paragraphs(int count, int pixels)
{
    return [count, pixels] {
        QString text;
        text.reserve(count * 16);
        for (int i = 0; i < count; ++i)
            text += QStringLiteral("one two three\n\n");
        auto* doc = new QTextDocument;
        QFont font = doc->defaultFont();
        font.setPixelSize(pixels);
        doc->setDefaultFont(font);
        doc->setMarkdown(text);
        return doc;
    };
}

// Where the documents a test watches were freed: how many, and how many
// of them on the UI thread (a long note's takes it a quarter of a second).
struct Freed {
    std::atomic<int> count { 0 };
    std::atomic<int> on_ui_thread { 0 };
};

void watch_freeing(QTextDocument* document, const std::shared_ptr<Freed>& freed, QThread* ui)
{
    QObject::connect(document, &QObject::destroyed, [freed, ui] {
        freed->on_ui_thread += QThread::currentThread() == ui ? 1 : 0;
        ++freed->count;
    });
}

// `build`, its document watched.
std::function<QTextDocument*()> watched(std::function<QTextDocument*()> build, const std::shared_ptr<Freed>& freed)
{
    return [build = std::move(build), freed, ui = QThread::currentThread()] {
        QTextDocument* document = build();
        watch_freeing(document, freed, ui);
        return document;
    };
}

// A document of the Markdown `text` as the trash preview makes one.
std::function<QTextDocument*()> tall_document_markdown(QString text)
{
    return [text = std::move(text)] {
        auto* doc = new QTextDocument;
        doc->setUndoRedoEnabled(false);
        doc->setDocumentMargin(0);
        doc->setMarkdown(text, QTextDocument::MarkdownDialectGitHub);
        return doc;
    };
}

// `section` repeated to at least `characters`.
QString tall_document_repeated(const QString& section, int characters)
{
    QString text;
    while (text.size() < characters)
        text += section;
    return text;
}

} // namespace

class TallDocumentTest final : public QObject {
    Q_OBJECT

    static bool built(const TallDocumentGuard& guard)
    {
        return QTest::qWaitFor([&guard] { return !guard.building(); }, 120000);
    }

    // What the view shows is laid out to its end, the loop running
    // meanwhile (Qt lays a document out in steps between events).
    static bool laid_out(QTextEdit& view)
    {
        return QTest::qWaitFor(
            [&view] {
                const QTextBlock last = view.document()->lastBlock();
                return last.layout() && last.layout()->lineCount() > 0;
            },
            120000);
    }

    // A guard on `view`, shown `width` px wide, building the document of
    // `build`; null when the build did not end.
    static TallDocumentGuard* guard_shown(QTextBrowser& view, int width, std::function<QTextDocument*()> build)
    {
        view.resize(width, 400);
        view.show();
        auto* guard = new TallDocumentGuard(view);
        guard->show_built(std::move(build));
        return built(*guard) ? guard : nullptr;
    }

    static double detail_estimate(const QTextDocument& doc, double width)
    {
        namespace detail = tavrik_desktop::workspace::view::note::detail;
        return detail::estimated_height(detail::preview_height(doc), width);
    }

    static QString message()
    {
        return tavrik_desktop::qt(tavrik_desktop::locale::tr("Ta notatka jest zbyt długa, by pokazać jej podgląd."));
    }

private slots:
    // The Markdown reader's headings keep Qt's own sizes in these views (a
    // size adjustment, not a pixel size): the estimate still errs tall.
    void the_estimate_of_the_readers_own_headings_is_not_below_the_laid_out_height_data()
    {
        QTest::addColumn<QString>("markdown");
        for (const char* heading : { "# ", "## ", "### ", "#### ", "###### " }) {
            QString text;
            for (int i = 0; i < 200; ++i)
                text += QString::fromLatin1(heading) + QStringLiteral("A heading of a few words\n\ntext\n\n");
            QTest::newRow(heading) << text;
        }
    }
    void the_estimate_of_the_readers_own_headings_is_not_below_the_laid_out_height()
    {
        QFETCH(QString, markdown);
        QTextDocument doc;
        QFont font = doc.defaultFont();
        font.setPixelSize(14);
        doc.setDefaultFont(font);
        doc.setMarkdown(markdown);
        doc.setTextWidth(400);
        const double laid_out = doc.documentLayout()->documentSize().height();
        const double estimate = detail_estimate(doc, 400);
        QVERIFY2(estimate >= 0.98 * laid_out, qPrintable(QStringLiteral("%1 < %2").arg(estimate).arg(laid_out)));
    }

    // 22,000 short paragraphs at 60 px are about 3M px at 1200 px and past
    // where Qt's layout never returns at 150 px; 100 are short anywhere.
    void the_view_shows_the_document_where_it_fits_and_the_message_elsewhere_data()
    {
        QTest::addColumn<int>("paragraphs");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("fits");
        QTest::newRow("short, narrow") << 100 << 150 << true;
        QTest::newRow("long, wide") << 22000 << 1200 << true;
        QTest::newRow("long, narrow") << 22000 << 150 << false;
    }
    void the_view_shows_the_document_where_it_fits_and_the_message_elsewhere()
    {
        QFETCH(int, paragraphs);
        QFETCH(int, width);
        QFETCH(bool, fits);
        QTextBrowser view;
        TallDocumentGuard* guard = guard_shown(view, width, tall_document_paragraphs(paragraphs, 60));
        QVERIFY(guard);
        QVERIFY(laid_out(view));
        QCOMPARE(view.document() == guard->document(), fits);
        if (!fits)
            QCOMPARE(view.toPlainText(), message());
        else
            QVERIFY(view.toPlainText().startsWith(QStringLiteral("one two three")));
        // The view's own, so that its pictures are asked of it.
        QCOMPARE(guard->document()->parent(), &view);
        QCOMPARE(view.textCursor().position(), 0);
    }

    void a_resize_across_the_bound_swaps_the_document_and_the_message()
    {
        QTextBrowser view;
        TallDocumentGuard* guard = guard_shown(view, 1200, tall_document_paragraphs(22000, 60));
        QVERIFY(guard);
        const QPointer<QTextDocument> note = guard->document();
        QCOMPARE(view.document(), note.data());
        QVERIFY(laid_out(view));
        view.resize(150, 400);
        QCOMPARE(view.toPlainText(), message());
        QVERIFY(laid_out(view));
        view.resize(1200, 400);
        QCOMPARE(view.document(), note.data());
        QVERIFY(laid_out(view));
    }

    // Builds asked for one after another: the last is shown, those before
    // are freed, whichever finishes first.
    void the_last_build_asked_for_is_shown_and_the_one_before_freed()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QTextBrowser view;
        TallDocumentGuard* guard = guard_shown(view, 600, tall_document_paragraphs(1, 14));
        QVERIFY(guard);
        const QPointer<QTextDocument> first = guard->document();
        auto freed = std::make_shared<Freed>();
        watch_freeing(first, freed, QThread::currentThread());
        guard->show_built(watched(tall_document_paragraphs(2000, 14), freed));
        guard->show_built([] {
            auto* doc = new QTextDocument;
            doc->setMarkdown(QStringLiteral("last"));
            return doc;
        });
        QVERIFY(guard->building());
        QVERIFY(built(*guard));
        QCOMPARE(view.toPlainText(), QStringLiteral("last"));
        QTRY_VERIFY(!first);
        QCOMPARE(view.findChildren<QTextDocument*>(Qt::FindDirectChildrenOnly).size(), 1);
        // The one shown before and the one dropped, both off the UI thread.
        QTRY_COMPARE(freed->count.load(), 2);
        QCOMPARE(freed->on_ui_thread.load(), 0);
    }

    // A long document reaches the view in pieces appended at its end, and
    // whole it is the document built: no list or table cut in two, every
    // paragraph with its formats.
    void a_long_document_shown_in_pieces_ends_as_built_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("in_pieces");
        const QString mixed = QStringLiteral(
            "## Section\n\nSome **bold** text, some _emphasis_, a [link](other.md) and `code`.\n\n"
            "- [ ] an open task\n- [x] a finished task\n  1. nested\n  2. items\n- a plain item\n\n"
            "> a quote\n\n```js\nconst x = 1;\n```\n\n");
        QTest::newRow("sections") << tall_document_repeated(mixed, 5 * TallDocumentGuard::PIECE_CHARACTERS) << true;
        // One numbered list longer than a piece: it stays one list.
        QTest::newRow("long list") << QStringLiteral("Before\n\n")
                + tall_document_repeated(QStringLiteral("1. an item of the long list\n"),
                    3 * TallDocumentGuard::PIECE_CHARACTERS)
                + QStringLiteral("\nAfter\n\n") + tall_document_repeated(QStringLiteral("A paragraph.\n\n"),
                    2 * TallDocumentGuard::PIECE_CHARACTERS)
                                   << true;
        QTest::newRow("tables") << tall_document_repeated(
            QStringLiteral("Text before.\n\n| a | b |\n|---|---|\n| one | two |\n| three | four |\n\nText after.\n\n"),
            4 * TallDocumentGuard::PIECE_CHARACTERS) << true;
        QTest::newRow("short") << mixed << false;
    }

    void a_long_document_shown_in_pieces_ends_as_built()
    {
        QFETCH(QString, text);
        QFETCH(bool, in_pieces);
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QTextBrowser view;
        view.resize(600, 400);
        view.show();
        int changes = 0;
        connect(&view, &QTextEdit::textChanged, &view, [&changes] { ++changes; });
        auto* guard = new TallDocumentGuard(view);
        guard->show_built_in_pieces(tall_document_markdown(text));
        QVERIFY(built(*guard));
        QVERIFY(QTest::qWaitFor([guard] { return !guard->appending(); }, 120000));
        std::unique_ptr<QTextDocument> expected(tall_document_markdown(text)());
        QCOMPARE(view.document(), guard->document());
        QCOMPARE(view.document()->characterCount(), expected->characterCount());
        QCOMPARE(view.document()->toHtml(), expected->toHtml());
        QCOMPARE(view.document()->documentMargin(), expected->documentMargin());
        QCOMPARE(view.document()->defaultFont(), expected->defaultFont());
        QCOMPARE(view.document()->isUndoRedoEnabled(), expected->isUndoRedoEnabled());
        // Set once, then a change per piece appended.
        if (in_pieces)
            QVERIFY2(changes > 2, qPrintable(QString::number(changes)));
        else
            QCOMPARE(changes, 1);
        QVERIFY(laid_out(view));
    }

    // A view closing while pieces are still to come gets none of them.
    void pieces_still_to_come_are_dropped_when_the_document_is_let_go()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QTextBrowser view;
        view.resize(600, 400);
        view.show();
        auto* guard = new TallDocumentGuard(view);
        guard->show_built_in_pieces(tall_document_markdown(
            tall_document_repeated(QStringLiteral("A paragraph of the note.\n\n"), 40 * TallDocumentGuard::PIECE_CHARACTERS)));
        // Let go as soon as the beginning shows.
        QVERIFY(QTest::qWaitFor([&view] { return !view.toPlainText().isEmpty(); }, 120000));
        guard->free_in_background();
        QVERIFY(!guard->appending());
        QVERIFY(!guard->document());
        tavrik_desktop::background::pool().waitForDone();
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QVERIFY(view.toPlainText().isEmpty());
    }

    // A view about to close has its document freed off the UI thread, without
    // a warning, even just shown (Qt laying it out in steps, on timers); a
    // build still on its way is dropped when it arrives.
    void a_document_let_go_is_freed_off_the_ui_thread_and_a_build_on_its_way_dropped()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QTextBrowser view;
        TallDocumentGuard* guard = guard_shown(view, 1200, tall_document_paragraphs(22000, 60));
        QVERIFY(guard);
        const QPointer<QTextDocument> note = guard->document();
        QCOMPARE(view.document(), note.data());
        auto freed = std::make_shared<Freed>();
        watch_freeing(note, freed, QThread::currentThread());
        guard->show_built(watched(tall_document_paragraphs(1, 14), freed));
        guard->free_in_background();
        QVERIFY(!guard->building());
        QVERIFY(!guard->document());
        QVERIFY(view.document() != note.data());
        QVERIFY(view.toPlainText().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!note, 120000);
        // The dropped build's answer, queued meanwhile.
        tavrik_desktop::background::pool().waitForDone();
        QCoreApplication::processEvents();
        QVERIFY(view.toPlainText().isEmpty());
        QVERIFY(!guard->document());
        QVERIFY(view.findChildren<QTextDocument*>(Qt::FindDirectChildrenOnly).isEmpty());
        QTRY_COMPARE(freed->count.load(), 2);
        QCOMPARE(freed->on_ui_thread.load(), 0);
    }

#if defined(__GLIBC__)
    // The small blocks of a document that another thread frees are merged
    // as they are freed, not left in glibc's fast bins for the next thread
    // asking that heap for a large block, the UI thread among them, to merge
    // all at once.
    void blocks_freed_on_another_thread_are_not_left_to_be_merged_later()
    {
        QTextBrowser view;
        new TallDocumentGuard(view);
        std::vector<void*> blocks(20000);
        for (void*& block : blocks)
            block = std::malloc(48);
        const std::size_t before = mallinfo2().fsmblks;
        std::thread([&blocks] {
            for (void* block : blocks)
                std::free(block);
        }).join();
        // Blocks left there before the guard may be merged meanwhile.
        const std::size_t after = mallinfo2().fsmblks;
        QVERIFY2(after <= before, qPrintable(QStringLiteral("%1 bytes were left to be merged").arg(after - before)));
    }
#endif
};

QTEST_MAIN(TallDocumentTest)
#include "tall_document_test.moc"
