// A note too tall for Qt's text layout in the Markdown preview: its height
// is estimated on the tall side of what Qt lays out, and past the bound the
// preview shows a short message instead (Qt's layout would never return),
// coming back when the note shrinks or the preview widens.
#include "tavrik_desktop/workspace/view/note/markdown_preview.h"

#include "../src/preview_height.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QTextBlock>
#include <QtGui/QTextLayout>
#include <QtGui/QTextDocument>
#include <QtWidgets/QApplication>
#include <QtTest/QTest>

using tavrik_desktop::workspace::view::note::MarkdownPreview;
namespace detail = tavrik_desktop::workspace::view::note::detail;

namespace {

QString repeated(int count, const QString& piece)
{
    QString text;
    text.reserve(piece.size() * count);
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

QString too_long_message() { return tavrik_desktop::qt(tavrik_desktop::locale::tr("Ta notatka jest zbyt długa, by pokazać jej podgląd.")); }

// Paragraphs at this font size are tall, so that few of them pass the bound:
// each is about 400 px, laid out.
constexpr int TALL_FONT = 200;

} // namespace

class PreviewHeightTest final : public QObject {
    Q_OBJECT

    std::filesystem::path m_folder = std::filesystem::temp_directory_path();

    void show(MarkdownPreview& preview, const QString& text, int font_size = 16)
    {
        preview.show_markdown(text, font_size, m_folder, m_folder);
        QTRY_VERIFY_WITH_TIMEOUT(!preview.rendering(), 60000);
    }

    // The preview shown `width` px wide, its documents made on the pool or
    // on the UI thread.
    static void show_at(MarkdownPreview& preview, int width, bool background)
    {
        preview.render_in_background(background);
        preview.resize(width, 400);
        preview.show();
    }

    // What the preview shows is laid out to its end, the loop running
    // meanwhile (Qt lays a document out in steps between events).
    static bool laid_out(MarkdownPreview& preview)
    {
        return QTest::qWaitFor(
            [&preview] {
                const QTextBlock last = preview.document()->lastBlock();
                return last.layout() && last.layout()->lineCount() > 0;
            },
            60000);
    }

    static bool shows_message(MarkdownPreview& preview)
    {
        return laid_out(preview) && preview.toPlainText() == too_long_message();
    }

    static bool shows_note(MarkdownPreview& preview, const QString& start)
    {
        return laid_out(preview) && preview.toPlainText().startsWith(start)
            && preview.document()->documentLayout()->documentSize().height() < detail::PREVIEW_HEIGHT_MOST;
    }

private slots:
    void the_estimate_is_never_much_below_the_laid_out_height_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<int>("width");
        const QString sentence = QStringLiteral("A sentence with **bold**, *emphasis*, `code` and [a link](x) in it. ");
        const QMap<QString, QString> notes {
            { "short paragraphs", repeated(300, QStringLiteral("abc\n\n")) },
            { "long paragraphs", repeated(20, repeated(12, sentence) + QStringLiteral("\n\n")) },
            { "headings", repeated(40, QStringLiteral("# Title\n\n## Part two of it\n\n### Third level heading here\n\ntext\n\n")) },
            { "lists", repeated(30, QStringLiteral("- one\n- two ") + sentence + QStringLiteral("\n  - nested ") + sentence
                                        + QStringLiteral("\n1. first\n2. second\n- [ ] task\n- [x] done\n\n")) },
            { "code", repeated(20, QStringLiteral("```\nint main() { return 0; }\n") + repeated(6, QStringLiteral("x")) + repeated(3, sentence)
                                       + QStringLiteral("\n```\n\n")) },
            { "quotes and rules", repeated(30, QStringLiteral("> quoted ") + sentence + QStringLiteral("\n\n---\n\n")) },
            { "tables", repeated(20, QStringLiteral("| a | b | c |\n|---|---|---|\n| 1 ") + sentence + QStringLiteral("| 2 | 3 |\n| x | y | z |\n\n")) },
            { "line breaks", repeated(40, QStringLiteral("one  \ntwo  \nthree ") + sentence + QStringLiteral("\n\n")) },
            { "long words", repeated(30, repeated(60, QStringLiteral("w")) + QStringLiteral(" ") + repeated(200, QStringLiteral("m")) + QStringLiteral("\n\n")) },
            { "other scripts", repeated(30, QStringLiteral("日本語のテキストと中文文本 Ελληνικά кириллица 😀😀 עברית\n\n")) },
        };
        for (const int width : { 300, 900 })
            for (auto it = notes.begin(); it != notes.end(); ++it)
                QTest::newRow(qPrintable(QStringLiteral("%1 at %2").arg(it.key()).arg(width))) << it.value() << width;
    }

    void the_estimate_is_never_much_below_the_laid_out_height()
    {
        QFETCH(QString, markdown);
        QFETCH(int, width);
        MarkdownPreview preview(nullptr);
        preview.resize(width, 400);
        preview.show();
        show(preview, markdown);
        QTextDocument* doc = preview.document();
        QAbstractTextDocumentLayout* layout = doc->documentLayout();
        QVERIFY(laid_out(preview));
        const double qt_height = layout->documentSize().height();
        const double estimate = detail::estimated_height(detail::preview_height(*doc), doc->textWidth());
        qInfo("laid out %.0f px, estimated %.0f px (%.2f)", qt_height, estimate, estimate / qt_height);
        QVERIFY2(estimate >= 0.98 * qt_height, qPrintable(QStringLiteral("%1 < %2").arg(estimate).arg(qt_height)));
        // Not so tall that notes well within Qt's reach are refused.
        QVERIFY(estimate < 4 * qt_height);
    }

    // 25,000 paragraphs at 200 px are about 10M px tall, past where Qt's
    // layout never returns; 12,000 are well within.
    void a_note_past_the_bound_shows_a_message_while_typing_crosses_it()
    {
        for (const bool background : { false, true }) {
            MarkdownPreview preview(nullptr);
            show_at(preview, 600, background);
            const QString fits = repeated(12000, QStringLiteral("ab\n\n"));
            show(preview, fits, TALL_FONT);
            QVERIFY(shows_note(preview, QStringLiteral("ab")));
            const QString tall = fits + repeated(13000, QStringLiteral("cd\n\n"));
            show(preview, tall, TALL_FONT);
            QVERIFY(shows_message(preview));
            // Typing on past the bound keeps the message.
            show(preview, tall + QStringLiteral("e"), TALL_FONT);
            QVERIFY(shows_message(preview));
            // Back under the bound, the note again.
            show(preview, fits + QStringLiteral("f"), TALL_FONT);
            QVERIFY(shows_note(preview, QStringLiteral("ab")));
            QVERIFY(preview.toPlainText().endsWith(QStringLiteral("\nf")));
            QCOMPARE(preview.document()->parent(), &preview);
        }
    }

    // A note past the bound as the first text of a preview, which still
    // shows the editor's own first document: the message, then the note
    // once a text fits.
    void a_first_note_past_the_bound_shows_the_message()
    {
        for (const bool background : { false, true }) {
            MarkdownPreview preview(nullptr);
            show_at(preview, 600, background);
            const QString fits = repeated(12000, QStringLiteral("ab\n\n"));
            show(preview, fits + repeated(13000, QStringLiteral("cd\n\n")), TALL_FONT);
            QVERIFY(shows_message(preview));
            show(preview, fits + QStringLiteral("f"), TALL_FONT);
            QVERIFY(shows_note(preview, QStringLiteral("ab")));
            QCOMPARE(preview.document()->parent(), &preview);
        }
    }

    // 22,000 short paragraphs at 60 px are about 3M px at 1200 px and past
    // where Qt's layout never returns at 150 px.
    void a_resize_across_the_bound_swaps_the_note_and_the_message()
    {
        MarkdownPreview preview(nullptr);
        show_at(preview, 1200, true);
        show(preview, repeated(22000, QStringLiteral("one two three\n\n")), 60);
        const QPointer<QTextDocument> note = preview.document();
        QVERIFY(shows_note(preview, QStringLiteral("one two three")));
        preview.resize(150, 400);
        QVERIFY(shows_message(preview));
        preview.resize(1200, 400);
        QCOMPARE(preview.document(), note.data());
        QVERIFY(shows_note(preview, QStringLiteral("one two three")));
    }
};

QTEST_MAIN(PreviewHeightTest)
#include "preview_height_test.moc"
