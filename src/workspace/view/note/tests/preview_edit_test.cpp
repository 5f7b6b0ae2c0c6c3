// The Markdown preview after its note changed: the document it shows holds
// exactly what a fresh render of the new text holds (text, block and
// character formats, lists and their numbers, tables), whether the preview
// edited its document in place or took a new one; a small edit keeps the
// shown document and its scroll position. A long note's document is shown
// in pieces that add up to the whole, and keeps the scroll position of the
// one before it.
#include "tavrik_desktop/workspace/view/note/markdown_preview.h"

#include "../src/preview_height.h"
#include "tavrik_desktop/background/pool.h"

#include <QtCore/QDebug>
#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtCore/QThreadPool>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtGui/QTextFrame>
#include <QtGui/QTextList>
#include <QtGui/QTextTable>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>
#include <QtTest/QTest>

#include <cstdint>
#include <map>

using tavrik_desktop::workspace::view::note::MarkdownPreview;

namespace {

QString properties(QTextFormat format)
{
    // A list's index is its document's own.
    format.setObjectIndex(-1);
    QString line;
    QDebug out(&line);
    out.nospace() << format.type();
    const auto all = format.properties();
    for (auto it = all.begin(); it != all.end(); ++it)
        out << ' ' << it.key() << '=' << it.value();
    return line;
}

// Every block of `doc` with its formats, its list (by order of first use,
// with the item's number) and the frame it is in; every table's size.
QStringList described(const QTextDocument& doc)
{
    QStringList lines;
    std::map<const QTextList*, int> lists;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        QString line = QStringLiteral("[%1] ").arg(block.text());
        line += properties(block.blockFormat()) + QStringLiteral(" | ") + properties(block.charFormat());
        for (auto it = block.begin(); !it.atEnd(); ++it)
            line += QStringLiteral(" | <%1> %2").arg(it.fragment().text(), properties(it.fragment().charFormat()));
        if (QTextList* list = block.textList()) {
            const int number = lists.try_emplace(list, static_cast<int>(lists.size())).first->second;
            line += QStringLiteral(" | list %1 item %2 %3")
                        .arg(number)
                        .arg(list->itemNumber(block))
                        .arg(properties(list->format()));
        }
        QTextFrame* frame = doc.rootFrame();
        for (QTextFrame* child = frame; child;) {
            frame = child;
            child = nullptr;
            for (QTextFrame* inner : frame->childFrames())
                if (inner->firstPosition() <= block.position() && block.position() <= inner->lastPosition())
                    child = inner;
        }
        if (auto* table = qobject_cast<QTextTable*>(frame)) {
            const QTextTableCell cell = table->cellAt(block.position());
            line += QStringLiteral(" | table %1x%2 cell %3,%4 %5")
                        .arg(table->rows())
                        .arg(table->columns())
                        .arg(cell.row())
                        .arg(cell.column())
                        .arg(properties(table->format()));
        }
        lines << line;
    }
    lines << properties(doc.rootFrame()->frameFormat());
    return lines;
}

// A note of every kind of top-level piece, `count` times over.
QString varied(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral(
            "# Heading %1\n\nA paragraph with **bold**, _emphasis_, `code` and [a link](x).\n"
            "Its second line.\n\n- one\n- two\n  - nested\n\n1. first\n2. second\n\n> quoted\n\n"
            "```js\nconst x = %1;\n```\n\n| a | b |\n|---|---|\n| %1 | **c** |\n\n---\n\n")
                    .arg(i);
    return text;
}

QString paragraphs(int count, const QString& word)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("%1 %2 with **bold**, `code` and [a link](x).\n\n").arg(word).arg(i);
    return text;
}

} // namespace

class PreviewEditTest final : public QObject {
    Q_OBJECT

    std::filesystem::path m_folder = std::filesystem::temp_directory_path();

    // `preview` given `text`, and done with it.
    void show(MarkdownPreview& preview, const QString& text)
    {
        preview.show_markdown(text, 16, m_folder, m_folder);
        QTRY_VERIFY(!preview.rendering());
    }

    // Runs the event loop a turn at a time until `preview` shows the
    // beginning of a document still to be appended to (true) or is done.
    static bool pieces_come(MarkdownPreview& preview)
    {
        QElapsedTimer waiting;
        waiting.start();
        while (preview.rendering() && !preview.appending() && waiting.elapsed() < 60000) {
            tavrik_desktop::background::pool().waitForDone(5);
            QCoreApplication::processEvents();
        }
        return preview.appending();
    }

    QStringList fresh(const QString& text)
    {
        MarkdownPreview preview(nullptr);
        preview.resize(600, 400);
        preview.show();
        show(preview, text);
        return described(*preview.document());
    }

private slots:
    void the_preview_after_an_edit_is_a_fresh_render_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // Whether the shown document stays (edited in place).
        QTest::addColumn<bool>("kept");
        const QString body = paragraphs(30, QStringLiteral("Line"));
        const QString list = QStringLiteral("1. one\n2. two\n3. three\n4. four\n");
        QTest::newRow("a word in the middle")
            << body + QStringLiteral("Middle text\n\n") + body << body + QStringLiteral("Middle texts\n\n") + body
            << true;
        QTest::newRow("at the start") << body << QStringLiteral("X") + body << true;
        QTest::newRow("at the end") << body << body + QStringLiteral("end") << true;
        QTest::newRow("a paragraph added") << body + body << body + QStringLiteral("New\n\n") + body << true;
        QTest::newRow("a paragraph removed") << body + QStringLiteral("Gone\n\n") + body << body + body << true;
        QTest::newRow("a heading's level") << body + QStringLiteral("## Title\n\n") + body
                                           << body + QStringLiteral("### Title\n\n") + body << true;
        QTest::newRow("an item inside a numbered list")
            << body + list + QStringLiteral("\n") + body
            << body + QStringLiteral("1. one\n2. two\n3. inserted\n4. three\n5. four\n\n") + body << true;
        QTest::newRow("a list split by a paragraph")
            << body + list + QStringLiteral("\n") + body
            << body + QStringLiteral("1. one\n2. two\n\nbetween\n\n3. three\n4. four\n\n") + body << true;
        QTest::newRow("two lists joined")
            << body + QStringLiteral("- a\n- b\n\nbetween\n\n- c\n- d\n\n") + body
            << body + QStringLiteral("- a\n- b\n- c\n- d\n\n") + body << true;
        QTest::newRow("a nested item")
            << body + QStringLiteral("- a\n  - a1\n  - a2\n- b\n  - b1\n\n") + body
            << body + QStringLiteral("- a\n  - a1\n  - a2 more\n  - a3\n- b\n  - b1\n\n") + body << true;
        QTest::newRow("a task ticked") << body + QStringLiteral("- [ ] first\n- [ ] second\n\n") + body
                                       << body + QStringLiteral("- [ ] first\n- [x] second\n\n") + body << true;
        QTest::newRow("a fence opened over what follows")
            << body + QStringLiteral("Before\n\n") + body << body + QStringLiteral("```\nBefore\n\n") + body << false;
        QTest::newRow("a quote and a rule") << body + QStringLiteral("> quoted\n\n---\n\n") + body
                                            << body + QStringLiteral("> quoted more\n\n---\n\nafter\n\n") + body
                                            << true;
        QTest::newRow("a line break in a paragraph") << body + QStringLiteral("one\ntwo\n\n") + body
                                                     << body + QStringLiteral("one  \ntwo\n\n") + body << true;
        QTest::newRow("everything removed") << body << QString() << false;
        QTest::newRow("from nothing") << QString() << body << false;
        const QString table = QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n\n");
        QTest::newRow("a cell of a table") << body + table + body
                                           << body + QStringLiteral("| a | b |\n|---|---|\n| 1 | 22 |\n\n") + body
                                           << false;
        QTest::newRow("a paragraph after a table")
            << body + table + QStringLiteral("after\n\n") + body << body + table + QStringLiteral("after it\n\n") + body
            << true;
        QTest::newRow("a paragraph before a table")
            << body + QStringLiteral("before\n\n") + table + body
            << body + QStringLiteral("before it\n\n") + table + body << true;
    }

    void the_preview_after_an_edit_is_a_fresh_render()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(bool, kept);
        const QStringList expected = fresh(after);
        for (const bool background : { false, true }) {
            MarkdownPreview preview(nullptr);
            preview.render_in_background(background);
            preview.resize(600, 400);
            preview.show();
            show(preview, before);
            // Null once deleted, so a new document at the same address reads as new.
            const QPointer<QTextDocument> shown = preview.document();
            show(preview, after);
            QCOMPARE(described(*preview.document()), expected);
            if (kept)
                QCOMPARE(preview.document(), shown.data());
            QCOMPARE(preview.document()->parent(), &preview);
            // And once more, back to the first text.
            show(preview, before);
            QCOMPARE(described(*preview.document()), fresh(before));
        }
    }

    // A document cut at every place it may be cut and put together again,
    // its beginning and then each piece appended: it holds what the whole
    // holds, block by block (lists, tables, code, their formats).
    void a_document_put_together_from_its_pieces_is_the_whole()
    {
        QTextDocument whole;
        whole.setMarkdown(varied(6), QTextDocument::MarkdownDialectGitHub);
        const std::vector<int> cuts = tavrik_desktop::workspace::view::note::detail::document_cuts(whole, 1);
        QVERIFY(cuts.size() > 20);
        std::unique_ptr<QTextDocument> shown(
            tavrik_desktop::workspace::view::note::detail::document_beginning(whole, cuts.front()));
        for (std::size_t i = 0; i < cuts.size(); ++i)
            tavrik_desktop::workspace::view::note::detail::append_document_range(
                *shown, whole, cuts[i], i + 1 < cuts.size() ? cuts[i + 1] : whole.characterCount() - 1);
        QCOMPARE(described(*shown), described(whole));
    }

    // A long note is shown in pieces: its beginning first, in a shorter
    // document, then all of it, the text Qt's reader makes of the note.
    void a_long_note_is_shown_in_pieces()
    {
        for (const bool background : { false, true }) {
            const QString note = varied(400);
            MarkdownPreview preview(nullptr);
            preview.render_in_background(background);
            preview.resize(600, 400);
            preview.show();
            preview.show_markdown(note, 16, m_folder, m_folder);
            QVERIFY(pieces_come(preview));
            QTextDocument reference;
            reference.setMarkdown(note, QTextDocument::MarkdownDialectGitHub);
            QVERIFY(reference.characterCount() > MarkdownPreview::PIECES_FROM);
            QVERIFY(preview.document()->characterCount() < reference.characterCount() / 2);
            QTRY_VERIFY_WITH_TIMEOUT(!preview.rendering(), 60000);
            QCOMPARE(preview.toPlainText(), reference.toPlainText());
        }
    }

    // Scrolled into a long note, the preview given another long note (a new
    // document, not an edit): once that one is in, it shows the same place;
    // unless the reader scrolled while it came.
    void a_document_shown_in_pieces_keeps_the_scroll_position()
    {
        for (const bool reader_scrolls : { false, true }) {
            MarkdownPreview preview(nullptr);
            preview.render_in_background(true);
            preview.resize(600, 400);
            preview.show();
            show(preview, paragraphs(2000, QStringLiteral("First")));
            QTRY_VERIFY(preview.verticalScrollBar()->maximum() > 20000);
            preview.verticalScrollBar()->setValue(preview.verticalScrollBar()->maximum() / 2);
            const int scrolled = preview.verticalScrollBar()->value();
            preview.show_markdown(paragraphs(2000, QStringLiteral("Second")), 16, m_folder, m_folder);
            QVERIFY(pieces_come(preview));
            if (reader_scrolls)
                preview.verticalScrollBar()->setValue(10);
            QTRY_VERIFY_WITH_TIMEOUT(!preview.rendering(), 60000);
            QTest::qWait(50);
            QVERIFY(preview.toPlainText().startsWith(QStringLiteral("Second 0")));
            QCOMPARE(preview.verticalScrollBar()->value(), reader_scrolls ? 10 : scrolled);
        }
    }

    // Texts typed while a long note is still coming in pieces: the preview
    // ends with the newest, exactly.
    void an_edit_while_pieces_come_ends_with_the_newest_text()
    {
        const QString note = varied(400);
        MarkdownPreview preview(nullptr);
        preview.render_in_background(true);
        preview.resize(600, 400);
        preview.show();
        preview.show_markdown(note, 16, m_folder, m_folder);
        QVERIFY(pieces_come(preview));
        QString typed = note;
        for (const char* key : { "a", "\n\n- b" }) {
            typed.insert(note.size() / 3, QLatin1String(key));
            preview.show_markdown(typed, 16, m_folder, m_folder);
            QCoreApplication::processEvents();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!preview.rendering(), 60000);
        QCOMPARE(described(*preview.document()), fresh(typed));
    }

    // Edits one after another around the middle of a long note scrolled
    // there: the preview stays where it was and shows each text exactly.
    void typing_keeps_the_scroll_position()
    {
        MarkdownPreview preview(nullptr);
        preview.render_in_background(true);
        preview.resize(600, 400);
        preview.show();
        const QString top = paragraphs(300, QStringLiteral("Top"));
        const QString bottom = QStringLiteral("- item\n- item\n\n") + paragraphs(300, QStringLiteral("Bottom"));
        QString middle = QStringLiteral("Typed");
        show(preview, top + middle + QStringLiteral("\n\n") + bottom);
        QTRY_VERIFY(preview.verticalScrollBar()->maximum() > 10000);
        preview.verticalScrollBar()->setValue(preview.verticalScrollBar()->maximum() / 2);
        const int scrolled = preview.verticalScrollBar()->value();
        const QPointer<QTextDocument> shown = preview.document();
        for (const QString& key : { QStringLiteral(" a"), QStringLiteral("b"), QStringLiteral("\n\n- c") }) {
            middle += key;
            show(preview, top + middle + QStringLiteral("\n\n") + bottom);
            QTest::qWait(20);
            QCOMPARE(preview.verticalScrollBar()->value(), scrolled);
        }
        QCOMPARE(preview.document(), shown.data());
        QCOMPARE(described(*preview.document()), fresh(top + middle + QStringLiteral("\n\n") + bottom));
    }

    // A burst of texts of a note past QUIET_FROM, as typing sends them: the
    // shown document keeps the first text while they come (the pool given
    // every chance to make them), then takes the newest exactly, edited in
    // place.
    void a_long_note_takes_a_burst_of_texts_once_typing_pauses()
    {
        const QString note = paragraphs(MarkdownPreview::QUIET_FROM / 40, QStringLiteral("Long"));
        QVERIFY(note.size() >= MarkdownPreview::QUIET_FROM);
        MarkdownPreview preview(nullptr);
        preview.render_in_background(true);
        preview.resize(600, 400);
        preview.show();
        show(preview, note);
        const QPointer<QTextDocument> shown = preview.document();
        const QString first = preview.toPlainText();
        QString typed = note;
        for (const char* key : { "a", "b", " c", "\n\nd" }) {
            typed.insert(note.size() / 2, QLatin1String(key));
            QElapsedTimer since;
            since.start();
            preview.show_markdown(typed, 16, m_folder, m_folder);
            tavrik_desktop::background::pool().waitForDone();
            QCoreApplication::processEvents();
            QVERIFY(preview.rendering());
            // Only a loop held past the pause would have let it render.
            if (since.elapsed() < MarkdownPreview::QUIET_MS)
                QCOMPARE(preview.toPlainText(), first);
        }
        // The view's refreshes hand the newest text again and again: they
        // do not put the pause off.
        QElapsedTimer refreshing;
        refreshing.start();
        while (preview.rendering() && refreshing.elapsed() < 60000) {
            preview.show_markdown(typed, 16, m_folder, m_folder);
            QTest::qWait(MarkdownPreview::QUIET_MS / 10);
        }
        QVERIFY(!preview.rendering());
        QCOMPARE(preview.document(), shown.data());
        QCOMPARE(described(*preview.document()), fresh(typed));
    }

    // A note followed as it is typed: read only when it is rendered, once
    // for a revision however often the view hands it again, and never held
    // between renders (an edit of a text held elsewhere copies it whole).
    // After a burst of keys the preview shows the newest text exactly.
    void a_followed_note_is_read_when_rendered_and_never_held()
    {
        QString note = paragraphs(MarkdownPreview::QUIET_FROM / 40, QStringLiteral("Long"));
        QVERIFY(note.size() >= MarkdownPreview::QUIET_FROM);
        MarkdownPreview preview(nullptr);
        preview.render_in_background(true);
        preview.resize(600, 400);
        preview.show();
        int reads = 0;
        std::uint64_t revision = 1;
        auto follow = [&] {
            preview.follow_note({ revision, note.size(),
                                    [&] {
                                        ++reads;
                                        return note;
                                    } },
                16, m_folder, m_folder);
        };
        follow();
        QTRY_VERIFY_WITH_TIMEOUT(!preview.rendering(), 60000);
        QCOMPARE(reads, 1);
        QVERIFY(note.isDetached());
        QVERIFY(preview.toPlainText().startsWith(QStringLiteral("Long 0")));
        follow();
        QCoreApplication::processEvents();
        QVERIFY(!preview.rendering());
        QCOMPARE(reads, 1);
        for (const char* key : { "a", "b", "\n\n- c" }) {
            note.insert(note.size() / 2, QLatin1String(key));
            ++revision;
            follow();
            QVERIFY(note.isDetached());
        }
        QCOMPARE(reads, 1);
        QTRY_VERIFY_WITH_TIMEOUT(!preview.rendering(), 60000);
        QCOMPARE(reads, 2);
        QVERIFY(note.isDetached());
        QCOMPARE(described(*preview.document()), fresh(note));
    }

    // Texts that come while a long note is still being laid out after it was
    // shown (the pool's work done before the loop lays out more): the
    // preview ends showing the newest of them exactly, in the same document;
    // one that goes with a text waiting takes it along.
    void texts_made_during_the_first_layout_end_with_the_newest()
    {
        const QString note = paragraphs(4000, QStringLiteral("Long"));
        auto preview = std::make_unique<MarkdownPreview>(nullptr);
        preview->render_in_background(true);
        // Narrow, so that its many lines take long to lay out.
        preview->resize(120, 400);
        preview->show();
        show(*preview, note);
        const QPointer<QTextDocument> shown = preview->document();
        for (const char* tail : { "one", "two" }) {
            preview->show_markdown(note + QLatin1String(tail), 16, m_folder, m_folder);
            tavrik_desktop::background::pool().waitForDone();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!preview->rendering(), 10000);
        QCOMPARE(preview->document(), shown.data());
        QCOMPARE(described(*preview->document()), fresh(note + QStringLiteral("two")));

        // A note shown in pieces is still coming in while the next text
        // waits.
        const QString other = paragraphs(4000, QStringLiteral("Other"));
        preview->show_markdown(other, 16, m_folder, m_folder);
        QVERIFY(pieces_come(*preview));
        preview->show_markdown(other + QStringLiteral("three"), 16, m_folder, m_folder);
        tavrik_desktop::background::pool().waitForDone();
        QCoreApplication::processEvents();
        QVERIFY(preview->rendering());
        preview.reset();
        tavrik_desktop::background::pool().waitForDone();
    }
};

QTEST_MAIN(PreviewEditTest)
#include "preview_edit_test.moc"
