// The Markdown languages and their highlighting: the capture names the
// editor relies on, the spans of typical lines, incremental updates against
// parsing afresh (at once and in slices), colouring only what is in view, a
// long single line, and refused grammars or queries leaving the text plain.
#include "tavrik_desktop/theme/palette.h"
#include "tavrik_desktop/workspace/view/markdown/highlighter.h"
#include "tavrik_desktop/workspace/view/markdown/languages.h"
#include "tavrik_desktop/workspace/view/markdown/syntax_spans.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QRandomGenerator>
#include <QtGui/QGuiApplication>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>
#include <QtCore/QThread>
#include <QtTest/QTest>
#include <QtWidgets/QPlainTextDocumentLayout>

#include <algorithm>
#include <set>
#include <tuple>

using namespace tavrik_desktop::workspace::view::markdown;

namespace {

std::set<std::string> names_of(const std::shared_ptr<const Language>& language)
{
    const auto& names = language->capture_names();
    return { names.begin(), names.end() };
}

// The capture painted at each code unit, as a string per position.
std::vector<std::string> painted(const SyntaxSpans& spans, int size)
{
    std::vector<std::string> result(static_cast<std::size_t>(size));
    for (const Span& span : spans.all_spans())
        for (int i = span.start; i < span.end; ++i)
            result[static_cast<std::size_t>(i)] = spans.capture_names()[static_cast<std::size_t>(span.capture)];
    return result;
}

// A note large enough that its parse takes several slices, and its
// painting is done on another thread.
QString sliced_note(int parts = 300)
{
    QString text = QStringLiteral("# Title\n\nFirst **bold** line and a [link](u).\n\n");
    for (int i = 0; i < parts; ++i)
        text += QStringLiteral("## Part %1\n\nSome **bold** and _it_ with `code`.\n- [ ] task %1\n\n> quote\n\n").arg(i);
    return text;
}

// What random edits type: whole blocks (front matter, headings, fences,
// lists, quotes) and the marks that open and close inline runs.
QStringList random_pieces()
{
    return { "---\ntitle: x\n---\n", "# Head\n", "## Sub **b**\n", "```js\nlet a = 1;\n```\n", "```\n",
        "- [ ] task\n", "- item _it_\n", "1. one\n", "> quote **q**\n",
        "Some **bold** and _it_ with `code` and [l](u).\n", "\n", "**", "`", "_", "[", "](x)", " ", "\u0105" };
}

// Front matter and then `count` of the pieces.
QString random_note(const QStringList& pieces, int count)
{
    QString text = pieces[0];
    for (int i = 0; i < count; ++i)
        text += pieces[1 + (i * 7) % (pieces.size() - 1)];
    return text;
}

std::shared_ptr<const tavrik_desktop::theme::HighlightTheme> light_theme()
{
    return tavrik_desktop::theme::palette_theme(tavrik_desktop::preferences::Accent::Pink,
        tavrik_desktop::theme::Mode::Light).highlight;
}

// The editor's own layout, which lays out a block when it is shown.
void lay_out_plainly(QTextDocument& document)
{
    document.setDocumentLayout(new QPlainTextDocumentLayout(&document));
}

// Lets the highlighter's slices run until nothing is left (they wait for
// work done on other threads meanwhile).
void settle(const MarkdownHighlighter& highlighter)
{
    QDeadlineTimer deadline(60000);
    while (highlighter.spans().pending() && !deadline.hasExpired())
        QCoreApplication::processEvents();
}

// Each block's colours as (start, length, foreground, weight) runs.
std::vector<std::vector<std::tuple<int, int, QString, int>>> colours_of(const QTextDocument& document)
{
    std::vector<std::vector<std::tuple<int, int, QString, int>>> result;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        auto& runs = result.emplace_back();
        for (const auto& range : block.layout()->formats())
            runs.emplace_back(range.start, range.length, range.format.foreground().color().name(),
                range.format.fontWeight());
    }
    return result;
}

// One edit of a highlighted document: `removed` characters replaced by
// `inserted` where `anchor` first occurs (from the end of the text when
// `anchor` is empty).
struct Edit {
    QString anchor;
    int removed = 0;
    QString inserted;
};

} // namespace

Q_DECLARE_METATYPE(std::vector<Edit>)

namespace {

// A highlighter made over `document`, in the editor's layout, once it holds
// `text` (the whole text highlighted as it is attached), settled.
MarkdownHighlighter* highlight_held_text(QTextDocument& document, const QString& text)
{
    lay_out_plainly(document);
    document.setPlainText(text);
    auto* highlighter = new MarkdownHighlighter(&document, "markdown", LanguageRegistry::global());
    highlighter->set_theme(light_theme());
    settle(*highlighter);
    return highlighter;
}

// A highlighted document in the editor's layout, one screen near its end in
// view.
struct Highlighted {
    QTextDocument document;
    MarkdownHighlighter* highlighter;
    explicit Highlighted(const QString& text)
    {
        lay_out_plainly(document);
        highlighter = new MarkdownHighlighter(&document, "markdown", LanguageRegistry::global());
        highlighter->set_theme(light_theme());
        document.setPlainText(text);
        settle(*highlighter);
    }
    // Every block brought into view once, as scrolling through the note does.
    void show_all()
    {
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            highlighter->show_range(block.position(), block.position() + block.length());
    }
};

} // namespace

class MarkdownTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { configure_markdown(); }

    void captures_are_the_editors_names()
    {
        auto block = LanguageRegistry::global().find("markdown");
        auto inline_language = LanguageRegistry::global().find("markdown_inline");
        QVERIFY(block);
        QVERIFY(inline_language);
        QCOMPARE(block->name(), std::string("Markdown"));
        QCOMPARE(inline_language->name(), std::string("Markdown inline"));
        QCOMPARE(block->injection_languages(), std::vector<std::string> { "markdown_inline" });
        const std::set<std::string> block_names { "title", "punctuation.special", "text.literal",
            "punctuation.delimiter", "none", "link_uri", "link_text", "string.escape", "boolean" };
        QCOMPARE(names_of(block), block_names);
        const std::set<std::string> inline_names { "text.literal", "punctuation.delimiter", "emphasis",
            "emphasis.strong", "link_uri", "link_text", "string.escape" };
        QCOMPARE(names_of(inline_language), inline_names);
        // The inline ranges are found through the block injection query.
        const auto& languages = block->injection_pattern_languages();
        QVERIFY(std::find(languages.begin(), languages.end(), "markdown_inline") != languages.end());
    }

    // Languages compiled elsewhere are registered by the next call on the
    // registry, in order, as register_language would: a config that does
    // not compile is reported then and drops an earlier registration, and a
    // registration made after them stands over them.
    void languages_compiled_elsewhere_are_registered_by_the_next_call()
    {
        const LanguageConfig good { "Good", markdown_grammar(), {}, block_highlight_query(), {}, {} };
        const LanguageConfig bad { "Bad", markdown_grammar(), {}, "(no_such_node) @x", {}, {} };
        LanguageRegistry registry;
        QVERIFY(!registry.register_language("bad", good));
        QVERIFY(registry.find("bad"));
        std::vector<std::pair<std::string, std::string>> failures;
        auto heard = [&failures](const std::string& name, const std::string& error) {
            failures.emplace_back(name, error);
        };
        registry.register_soon({ { "good", good }, { "bad", bad } }, heard);
        QVERIFY(failures.empty());
        QVERIFY(registry.find("good"));
        QCOMPARE(registry.find("good")->name(), std::string("Good"));
        QVERIFY(!registry.find("bad"));
        QCOMPARE(failures.size(), std::size_t(1));
        QCOMPARE(failures[0].first, std::string("bad"));
        QVERIFY(failures[0].second.find("highlight query") != std::string::npos);

        registry.register_soon({ { "later", bad } }, heard);
        QVERIFY(!registry.register_language("later", good));
        QCOMPARE(registry.find("later")->name(), std::string("Good"));
        QCOMPARE(failures.size(), std::size_t(2));
    }

    void renames_are_plain_text_in_order()
    {
        QCOMPARE(rename_captures("@a.b @a", { { "@a.b", "@c" }, { "@a", "@d" } }), std::string("@c @d"));
        QCOMPARE(rename_captures("@x", { { "@x", "@x.y" } }), std::string("@x.y"));
        const std::string block = block_highlight_query();
        QVERIFY(block.find("@text.") == std::string::npos || block.find("@text.literal") != std::string::npos);
        QVERIFY(block.find("@text.title") == std::string::npos);
        QVERIFY(block.ends_with("[(task_list_marker_checked) (task_list_marker_unchecked)] @boolean\n"));
        QVERIFY(inline_highlight_query().find("@text.strong") == std::string::npos);
    }

    void spans_of_typical_lines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("probe");
        QTest::addColumn<int>("nth");
        QTest::addColumn<QString>("capture");
        QTest::newRow("heading text") << "# T\n" << "T" << 0 << "title";
        QTest::newRow("heading marker") << "# T\n" << "#" << 0 << "punctuation.special";
        QTest::newRow("setext heading") << "Title\n===\n" << "i" << 0 << "title";
        QTest::newRow("ticked task") << "- [x] a\n" << "x" << 0 << "boolean";
        QTest::newRow("open task") << "- [ ] a\n" << "]" << 0 << "boolean";
        QTest::newRow("list marker") << "- [x] a\n" << "-" << 0 << "punctuation.special";
        QTest::newRow("task text") << "- [x] a\n" << "a" << 0 << "";
        QTest::newRow("strong") << "**b**\n" << "b" << 0 << "emphasis.strong";
        QTest::newRow("strong delimiter") << "**b**\n" << "*" << 0 << "punctuation.delimiter";
        QTest::newRow("emphasis") << "say _it_ now\n" << "i" << 0 << "emphasis";
        QTest::newRow("link text") << "[t](u)\n" << "t" << 0 << "link_text";
        QTest::newRow("link bracket") << "[t](u)\n" << "[" << 0 << "punctuation.delimiter";
        QTest::newRow("link paren") << "[t](u)\n" << "(" << 0 << "punctuation.delimiter";
        QTest::newRow("link uri") << "[t](u)\n" << "u" << 0 << "link_uri";
        QTest::newRow("code span") << "a `c` b\n" << "c" << 0 << "text.literal";
        QTest::newRow("fence delimiter") << "```js\ncode\n```\n" << "`" << 0 << "punctuation.delimiter";
        QTest::newRow("fence info") << "```js\ncode\n```\n" << "j" << 0 << "text.literal";
        QTest::newRow("fence content") << "```js\ncode\n```\n" << "c" << 0 << "";
        QTest::newRow("no emphasis in a fence") << "```\n**b**\n```\n" << "b" << 0 << "";
        QTest::newRow("quote marker") << "> q\n" << ">" << 0 << "punctuation.special";
        QTest::newRow("escape") << "a \\* b\n" << "\\" << 0 << "string.escape";
        QTest::newRow("plain paragraph") << "just words\n" << "w" << 0 << "";
        QTest::newRow("strong in a heading") << "# a **b**\n" << "b" << 0 << "emphasis.strong";
        QTest::newRow("second paragraph strong") << "one\n\n**two**\n" << "t" << 0 << "emphasis.strong";
        QTest::newRow("no emphasis across paragraphs") << "a *b\n\nc* d\n" << "b" << 0 << "";
        QTest::newRow("non-ASCII before a link") << "żółć [t](u)\n" << "u" << 0 << "link_uri";
        QTest::newRow("quoted strong over lines") << "> **a\n> b**\n" << "b" << 0 << "emphasis.strong";
        QTest::newRow("quote marker inside a paragraph") << "> **a\n> b**\n" << ">" << 1 << "punctuation.special";
    }
    void spans_of_typical_lines()
    {
        QFETCH(QString, text);
        QFETCH(QString, probe);
        QFETCH(int, nth);
        QFETCH(QString, capture);
        SyntaxSpans spans(LanguageRegistry::global().find("markdown"), LanguageRegistry::global());
        QVERIFY(spans.active());
        const auto range = spans.update(text);
        QCOMPARE(range, (SyntaxSpans::Range { 0, static_cast<int>(text.size()) }));
        int at = -1;
        for (int i = 0; i <= nth; ++i)
            at = static_cast<int>(text.indexOf(probe, at + 1));
        QVERIFY(at >= 0);
        QCOMPARE(QString::fromStdString(painted(spans, static_cast<int>(text.size()))[static_cast<std::size_t>(at)]), capture);
    }

    void edits_match_a_fresh_parse_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("removed");
        QTest::addColumn<QString>("inserted");
        const QString note = "# Title\n\nSome **bold** and _it_.\n\n- [ ] task\n- [x] done\n\n> quote\n\n[link](u)\n";
        QTest::newRow("type in a paragraph") << note << 12 << 0 << "x";
        QTest::newRow("open a fence at the top") << note << 0 << 0 << "```\n";
        QTest::newRow("close the strong") << "a **b c\n" << 8 << 0 << "**";
        QTest::newRow("remove a heading marker") << note << 0 << 2 << "";
        QTest::newRow("join paragraphs") << "*a\n\nb*\n" << 2 << 2 << "";
        QTest::newRow("replace everything") << note << 0 << static_cast<int>(note.size()) << "plain\n";
        QTest::newRow("tick a task") << note << 38 << 1 << "x";
        QTest::newRow("insert a line with a link") << note << 9 << 0 << "[a](b) **c**\n";
        QTest::newRow("non-ASCII edit") << "ąę **b**\n" << 1 << 1 << "ś\nł";
        QTest::newRow("into an empty text") << "" << 0 << 0 << "**x**";
        QTest::newRow("down to empty") << "**x**" << 0 << 5 << "";
    }
    void edits_match_a_fresh_parse()
    {
        QFETCH(QString, before);
        QFETCH(int, position);
        QFETCH(int, removed);
        QFETCH(QString, inserted);
        auto language = LanguageRegistry::global().find("markdown");
        SyntaxSpans incremental(language, LanguageRegistry::global());
        incremental.update(before);
        QString after = before;
        after.replace(position, removed, inserted);
        const auto range = incremental.update(after);
        SyntaxSpans fresh(language, LanguageRegistry::global());
        fresh.update(after);
        QCOMPARE(painted(incremental, static_cast<int>(after.size())), painted(fresh, static_cast<int>(after.size())));
        // The repainted range covers the edit.
        if (!after.isEmpty()) {
            QVERIFY(range.from <= position);
            QVERIFY(range.to >= std::min<int>(position + static_cast<int>(inserted.size()), static_cast<int>(after.size())));
        }
        // An unchanged text changes nothing.
        QVERIFY(incremental.update(after).empty());
        QCOMPARE(incremental.text(), after);

        // The same edit told rather than found.
        SyntaxSpans told(language, LanguageRegistry::global());
        told.update(before);
        told.edit(position, removed, inserted);
        QCOMPARE(told.text(), after);
        QCOMPARE(painted(told, static_cast<int>(after.size())), painted(fresh, static_cast<int>(after.size())));
        // An edit outside the text is ignored.
        QVERIFY(told.edit(static_cast<int>(after.size()) + 1, 1, "x").empty());
        QCOMPARE(told.text(), after);
    }

    // A long note's spans (thousands of them): edits that reach across
    // many of them, empty a stretch, or paste thousands more are painted as
    // a fresh parse of the text paints it, the spans stay in order, and
    // the spans asked for over a window are exactly those overlapping it.
    void edits_over_many_spans_match_a_fresh_parse_data()
    {
        QTest::addColumn<double>("at");
        QTest::addColumn<double>("removed");
        QTest::addColumn<QString>("inserted");
        const QStringList pieces = random_pieces();
        const QString pasted = random_note(pieces, 1500).mid(static_cast<int>(pieces[0].size()));
        QTest::newRow("a character at the top") << 0.0 << 0.0 << "x";
        QTest::newRow("a strong mark in the middle") << 0.5 << 0.0 << "**";
        QTest::newRow("a third deleted") << 0.2 << 0.33 << "";
        QTest::newRow("a long note pasted") << 0.5 << 0.0 << pasted;
        QTest::newRow("a stretch pasted over") << 0.3 << 0.1 << pasted;
        QTest::newRow("all but the ends deleted") << 0.01 << 0.98 << "";
        QTest::newRow("a heading at the end") << 1.0 << 0.0 << "\n# End\n";
        QTest::newRow("everything deleted") << 0.0 << 1.0 << "";
    }
    void edits_over_many_spans_match_a_fresh_parse()
    {
        QFETCH(double, at);
        QFETCH(double, removed);
        QFETCH(QString, inserted);
        const QStringList pieces = random_pieces();
        auto language = LanguageRegistry::global().find("markdown");
        auto agrees_with_a_fresh_parse = [&](const SyntaxSpans& spans) {
            const int size = static_cast<int>(spans.text().size());
            SyntaxSpans fresh(language, LanguageRegistry::global());
            fresh.update(spans.text());
            QVERIFY(painted(spans, size) == painted(fresh, size));
            const auto all = spans.all_spans();
            for (std::size_t i = 0; i < all.size(); ++i) {
                QVERIFY(all[i].start < all[i].end);
                QVERIFY(i == 0 || all[i - 1].end <= all[i].start);
            }
            for (int from = 0; from <= size; from += std::max(1, size / 53)) {
                for (const int length : { 0, 1, 700 }) {
                    std::vector<Span> overlapping;
                    for (const Span& span : all)
                        if (span.end > from && span.start < from + length)
                            overlapping.push_back(span);
                    QVERIFY2(spans.spans(from, from + length) == overlapping,
                        qPrintable(QStringLiteral("[%1, %2)").arg(from).arg(from + length)));
                }
            }
        };
        SyntaxSpans spans(language, LanguageRegistry::global());
        spans.update(random_note(pieces, 3000));
        QVERIFY(spans.all_spans().size() > 4000);
        const int size = static_cast<int>(spans.text().size());
        const int position = static_cast<int>(at * size);
        spans.edit(position, std::min(size - position, static_cast<int>(removed * size)), inserted);
        agrees_with_a_fresh_parse(spans);
        if (QTest::currentTestFailed())
            return;
        // Then typing and deleting here and there, a few keys at a time.
        QRandomGenerator random(11);
        for (int step = 0; step < 40; ++step) {
            const int now = static_cast<int>(spans.text().size());
            const int where = static_cast<int>(random.bounded(now + 1));
            const int gone = std::min(now - where, static_cast<int>(random.bounded(3) == 0 ? random.bounded(400) : 0));
            spans.edit(where, gone, random.bounded(3) == 0 ? QString() : pieces[static_cast<int>(random.bounded(pieces.size()))]);
        }
        agrees_with_a_fresh_parse(spans);
    }

    // Edits far apart in a long note whose meaning hangs on indentation
    // (list items continued, code indented under them): the place of each
    // edit in lines and columns is counted from what is known nearest it,
    // across edits that add and remove lines in between.
    void far_apart_edits_of_indented_text_match_a_fresh_parse()
    {
        QString text;
        for (int i = 0; i < 900; ++i)
            text += QStringLiteral("- item %1 with **bold**\n  continued _here_\n\n      indented code %1\n\n"
                                   "1. one\n   * nested `c`\n\n").arg(i);
        QVERIFY(text.size() > 64 * 1024);
        struct Step {
            double at;
            int removed;
            QString inserted;
        };
        const Step steps[] = {
            { 0.98, 0, QStringLiteral("x") },
            { 0.01, 0, QStringLiteral("\n\n") },
            { 0.5, 0, QStringLiteral("- a\n\n      b\n") },
            { 0.99, 0, QStringLiteral("\n    code\n") },
            { 0.02, 1, QString() },
            { 0.6, 0, QStringLiteral("1. a\n   * b\n\n") },
            { 0.3, 0, QStringLiteral("\n") },
            { 0.7, 0, QStringLiteral("**x** ") },
            { 0.31, 0, QStringLiteral("\n\n\n") },
            { 0.9, 0, QStringLiteral("- c\n  d\n\n") },
        };
        auto language = LanguageRegistry::global().find("markdown");
        SyntaxSpans spans(language, LanguageRegistry::global());
        spans.update(text);
        for (const Step& step : steps) {
            const int size = static_cast<int>(spans.text().size());
            int position = static_cast<int>(step.at * size);
            // At a line's start, where indentation counts.
            position = static_cast<int>(spans.text().lastIndexOf(u'\n', std::max(0, position - 1))) + 1;
            spans.edit(position, step.removed, step.inserted);
            const int now = static_cast<int>(spans.text().size());
            SyntaxSpans fresh(language, LanguageRegistry::global());
            fresh.update(spans.text());
            QVERIFY2(painted(spans, now) == painted(fresh, now), qPrintable(QStringLiteral("after the edit at %1").arg(position)));
        }
    }

    void prepared_spans_stay_and_take_edits()
    {
        auto language = LanguageRegistry::global().find("markdown");
        QString text;
        for (int i = 0; i < 200; ++i)
            text += QStringLiteral("## Part %1\n\nSome **bold** and a [link](u).\n\n- [ ] task\n\n").arg(i);
        SyntaxSpans spans(language, LanguageRegistry::global());
        spans.update(text);
        const std::vector<Span> before = spans.all_spans();
        spans.prepare_for_edits();
        QCOMPARE(spans.all_spans(), before);
        text.insert(text.indexOf("bold", text.size() / 2), QStringLiteral("**"));
        spans.update(text);
        SyntaxSpans fresh(language, LanguageRegistry::global());
        fresh.update(text);
        QCOMPARE(painted(spans, static_cast<int>(text.size())), painted(fresh, static_cast<int>(text.size())));
    }

    // Edits through a document while the parse runs in slices, each followed
    // by some slices or none: the spans and every block's colours end as
    // those of the final text parsed and coloured afresh. Operations:
    // "i:at:text" inserts, "d:at:count" deletes ("at" below 0 counts from
    // the end), "u" undoes, "r" redoes, "s" runs one slice, "w" waits for all.
    void sliced_edits_match_a_fresh_parse_data()
    {
        QTest::addColumn<QStringList>("operations");
        QTest::newRow("type in a paragraph") << QStringList { "w", "i:20:x", "i:21:y", "s", "i:22:**" };
        QTest::newRow("delete a line") << QStringList { "w", "d:9:35" };
        QTest::newRow("open a fence at the start") << QStringList { "w", "i:0:```\n" };
        QTest::newRow("type at the end") << QStringList { "w", "i:-1:\n**end", "s", "i:-1:**" };
        QTest::newRow("delete at the end") << QStringList { "w", "d:-30:30" };
        QTest::newRow("join two blocks") << QStringList { "w", "d:7:2" };
        QTest::newRow("paste across blocks") << QStringList { "w", "d:30:400", "i:30:*a\n\n# b*\n```\nc" };
        QTest::newRow("undo an edit") << QStringList { "w", "i:0:```\n", "s", "u" };
        QTest::newRow("undo and redo") << QStringList { "w", "d:0:2", "w", "u", "s", "r" };
        QTest::newRow("edits before the first parse ends") << QStringList { "i:0:x", "s", "i:500:`", "s", "d:40:3" };
        QTest::newRow("edit while the tree is prepared") << QStringList { "s", "s", "s", "s", "s", "s", "i:100:\n\n" };
        QTest::newRow("delete everything") << QStringList { "w", "d:0:100000000", "s", "i:0:**a**" };
    }
    void sliced_edits_match_a_fresh_parse()
    {
        QFETCH(QStringList, operations);
        QTextDocument document;
        lay_out_plainly(document);
        document.setPlainText(sliced_note());
        auto* highlighter = new MarkdownHighlighter(&document, "markdown", LanguageRegistry::global());
        highlighter->set_theme(light_theme());
        for (const QString& operation : operations) {
            const QStringList parts = operation.split(u':');
            const int size = document.characterCount() - 1;
            auto at = [&](const QString& value) {
                const int given = value.toInt();
                return std::clamp(given < 0 ? size + 1 + given : given, 0, size);
            };
            if (parts[0] == "i") {
                QTextCursor cursor(&document);
                cursor.setPosition(at(parts[1]));
                cursor.insertText(operation.section(u':', 2).replace(QStringLiteral("\\n"), QStringLiteral("\n")));
            } else if (parts[0] == "d") {
                QTextCursor cursor(&document);
                const int from = at(parts[1]);
                cursor.setPosition(from);
                cursor.setPosition(std::min(size, from + parts[2].toInt()), QTextCursor::KeepAnchor);
                cursor.removeSelectedText();
            } else if (parts[0] == "u") {
                document.undo();
            } else if (parts[0] == "r") {
                document.redo();
            } else if (parts[0] == "s") {
                QCoreApplication::processEvents();
            } else if (parts[0] == "w") {
                settle(*highlighter);
                QVERIFY(!highlighter->spans().pending());
            }
        }
        settle(*highlighter);
        QVERIFY(!highlighter->spans().pending());
        QCOMPARE(highlighter->spans().text(), document.toPlainText());
        SyntaxSpans fresh(LanguageRegistry::global().find("markdown"), LanguageRegistry::global());
        fresh.update(document.toPlainText());
        const int size = document.characterCount() - 1;
        QCOMPARE(painted(highlighter->spans(), size), painted(fresh, size));

        QTextDocument again;
        lay_out_plainly(again);
        again.setPlainText(document.toPlainText());
        auto* coloured_afresh = new MarkdownHighlighter(&again, "markdown", LanguageRegistry::global());
        coloured_afresh->set_theme(light_theme());
        settle(*coloured_afresh);
        QCOMPARE(colours_of(document), colours_of(again));
    }

    // Told in slices with no time at all, the spans still get there, and
    // the first screen of a note without a parse yet is painted from its
    // beginning at once.
    void slices_without_time_get_there()
    {
        const QString text = sliced_note();
        SyntaxSpans spans(LanguageRegistry::global().find("markdown"), LanguageRegistry::global());
        spans.reset(text);
        QVERIFY(spans.pending());
        const auto first = spans.work(0, 200, QDeadlineTimer(0));
        QVERIFY(!first.empty());
        QVERIFY(first.front().from == 0 && first.front().to >= 200);
        QCOMPARE(QString::fromStdString(painted(spans, static_cast<int>(text.size()))[static_cast<std::size_t>(text.indexOf("bold") + 1)]),
            QString("emphasis.strong"));
        QVERIFY(spans.pending());
        int slices = 1;
        while (spans.pending() && slices < 1000000) {
            spans.work(0, 200, QDeadlineTimer(0));
            ++slices;
        }
        QVERIFY(slices > 2);
        QVERIFY(!spans.pending());
        SyntaxSpans fresh(LanguageRegistry::global().find("markdown"), LanguageRegistry::global());
        fresh.update(text);
        QCOMPARE(spans.all_spans(), fresh.all_spans());
    }

    // A long text is parsed on another thread, and so is a shorter one whose
    // parse went on here for a while (one that an edit at the top made
    // long); edits made while a parse runs there reach its result, at each
    // parse a slice may be waiting for.
    void a_parse_elsewhere_takes_the_edits_made_meanwhile_data()
    {
        QTest::addColumn<int>("stage");
        QTest::addColumn<int>("kilobytes");
        // The edit before the parse after an edit.
        QTest::addColumn<QString>("edit");
        QTest::newRow("the first parse") << 0 << 1100 << "x";
        QTest::newRow("the parse after an edit") << 1 << 1100 << "x";
        QTest::newRow("the preparation for edits") << 2 << 1100 << "x";
        QTest::newRow("a first parse moved there") << 0 << 200 << "x";
        QTest::newRow("the parse after a fence opened, moved there") << 1 << 200 << "\n```\n";
        QTest::newRow("a preparation moved there") << 2 << 200 << "x";
    }
    void a_parse_elsewhere_takes_the_edits_made_meanwhile()
    {
        QFETCH(int, stage);
        QFETCH(int, kilobytes);
        QFETCH(QString, edit);
        // Long paragraphs: few blocks, so the painting of it all is quick.
        const QString words = QStringLiteral("Some **bold** and _it_ with `code` and more plain words. ").repeated(40);
        QString text;
        for (int i = 0; text.size() < kilobytes * 1024; ++i)
            text += QStringLiteral("## Part %1\n\n%2\n\n- [ ] task %1\n\n").arg(i).arg(words);
        SyntaxSpans spans(LanguageRegistry::global().find("markdown"), LanguageRegistry::global());
        auto step = [&] {
            spans.work(0, 200, QDeadlineTimer(5));
            if (spans.waiting())
                QThread::msleep(1);
        };
        // Steps until a parse runs elsewhere; with `then_done`, until it ended.
        auto until_waiting = [&](bool then_done) {
            for (int i = 0; i < 1000000 && spans.pending() && !spans.waiting(); ++i)
                step();
            for (int i = 0; then_done && i < 1000000 && spans.waiting(); ++i)
                step();
        };
        spans.reset(text);
        if (stage == 1) {
            while (spans.pending())
                step();
            spans.defer_edit(10, 0, edit);
            text.insert(10, edit);
        } else if (stage == 2) {
            until_waiting(true);
        }
        until_waiting(false);
        QVERIFY(spans.waiting());
        // A fence opened in the middle, a word near the start, lines cut near the end.
        struct Edit {
            int position;
            int removed;
            QString inserted;
        };
        const int size = static_cast<int>(text.size());
        for (const Edit& edit : { Edit { size / 2, 0, QStringLiteral("\n```\n") }, Edit { 40, 5, QStringLiteral("**new** ") },
                 Edit { size - 500, 200, QString() } }) {
            spans.defer_edit(edit.position, edit.removed, edit.inserted);
            text.replace(edit.position, edit.removed, edit.inserted);
        }
        while (spans.pending())
            step();
        QCOMPARE(spans.text(), text);
        SyntaxSpans fresh(LanguageRegistry::global().find("markdown"), LanguageRegistry::global());
        fresh.update(text);
        QVERIFY(spans.all_spans() == fresh.all_spans());
    }

    // A long stretch is painted on another thread in pieces, for the text
    // as it was when the painting began: an edit made while it paints, or
    // once pieces of it wait to be taken, drops them, and the spans still
    // end as a fresh parse of the edited text paints them.
    void a_painting_elsewhere_is_dropped_at_an_edit_data()
    {
        QTest::addColumn<bool>("ready");
        QTest::addColumn<double>("at");
        QTest::addColumn<int>("removed");
        QTest::addColumn<QString>("inserted");
        QTest::newRow("a heading typed at the top, pieces ready") << true << 0.0 << 0 << "# Head\n\n";
        QTest::newRow("lines deleted at the top, pieces ready") << true << 0.0 << 40 << "";
        QTest::newRow("a fence opened in the middle, pieces ready") << true << 0.5 << 0 << "\n```\n";
        QTest::newRow("strong opened at the top, while it paints") << false << 0.0 << 0 << "**";
        QTest::newRow("a quote typed at the end, while it paints") << false << 1.0 << 0 << "\n> end **q**";
    }
    void a_painting_elsewhere_is_dropped_at_an_edit()
    {
        QFETCH(bool, ready);
        QFETCH(double, at);
        QFETCH(int, removed);
        QFETCH(QString, inserted);
        QString text = sliced_note(3000);
        SyntaxSpans spans(LanguageRegistry::global().find("markdown"), LanguageRegistry::global());
        auto step = [&] {
            spans.work(0, 200, QDeadlineTimer(5));
            if (spans.waiting())
                QThread::msleep(1);
        };
        spans.reset(text);
        for (int i = 0; i < 1000000 && spans.pending() && !spans.waiting(); ++i)
            spans.work(0, 200, QDeadlineTimer(5));
        QVERIFY(spans.waiting());
        if (ready) {
            QDeadlineTimer deadline(30000);
            while (spans.waiting() && !deadline.hasExpired())
                QThread::msleep(1);
            QVERIFY(!spans.waiting());
        }
        const int position = static_cast<int>(static_cast<double>(text.size()) * at);
        spans.defer_edit(position, removed, inserted);
        text.replace(position, removed, inserted);
        QDeadlineTimer deadline(60000);
        while (spans.pending() && !deadline.hasExpired())
            step();
        QVERIFY(!spans.pending());
        QCOMPARE(spans.text(), text);
        SyntaxSpans fresh(LanguageRegistry::global().find("markdown"), LanguageRegistry::global());
        fresh.update(text);
        const int size = static_cast<int>(text.size());
        QVERIFY(painted(spans, size) == painted(fresh, size));
    }

    // Only the blocks in view are coloured; a block that comes into view is
    // coloured then, from spans that changed while it was out of view.
    void only_the_blocks_in_view_are_coloured()
    {
        QTextDocument document;
        lay_out_plainly(document);
        auto* highlighter = new MarkdownHighlighter(&document, "markdown", LanguageRegistry::global());
        highlighter->set_theme(light_theme());
        const QString text = sliced_note();
        const int far = static_cast<int>(text.indexOf("## Part 200"));
        highlighter->show_range(0, 300);
        document.setPlainText(text);
        // The first screen is coloured before the whole note is parsed.
        QVERIFY(highlighter->spans().pending());
        auto heavy = [&](int position) {
            const QTextBlock block = document.findBlock(position);
            for (const auto& range : block.layout()->formats())
                if (range.format.fontWeight() == 600)
                    return true;
            return false;
        };
        QVERIFY(heavy(text.indexOf("bold")));
        settle(*highlighter);
        const int far_bold = static_cast<int>(text.indexOf("bold", far));
        QCOMPARE(QString::fromUtf8(highlighter->capture_at(far_bold).data()), QString("emphasis.strong"));
        QVERIFY(!heavy(far_bold));
        highlighter->show_range(far, far + 300);
        QVERIFY(heavy(far_bold));

        // Out of view again, a fence opened above turns it into code; back in
        // view, it shows that.
        highlighter->show_range(0, 100);
        QTextCursor(&document).insertText(QStringLiteral("```\n"));
        settle(*highlighter);
        QVERIFY(heavy(far_bold + 4));
        highlighter->show_range(far + 4, far + 304);
        QVERIFY(!heavy(far_bold + 4));
    }

    // A single line longer than inline content may be is parsed as a block
    // and left plain, edits in it included; the lines around it are not.
    void a_long_single_line_stays_plain()
    {
        QString line;
        while (line.size() <= SyntaxSpans::LONGEST_INJECTION)
            line += QStringLiteral("words **bold** [link](u) ");
        const QString text = QStringLiteral("# Head\n\n") + line + QStringLiteral("\n\n**after**\n");
        QTextDocument document;
        MarkdownHighlighter* highlighter = highlight_held_text(document, text);
        const int in_line = static_cast<int>(text.indexOf("bold"));
        QVERIFY(highlighter->capture_at(in_line).empty());
        QVERIFY(document.findBlockByNumber(2).layout()->formats().isEmpty());
        QCOMPARE(QString::fromUtf8(highlighter->capture_at(text.indexOf("after")).data()), QString("emphasis.strong"));
        QCOMPARE(QString::fromUtf8(highlighter->capture_at(2).data()), QString("title"));

        QTextCursor cursor(&document);
        cursor.setPosition(in_line + 1000);
        cursor.insertText(QStringLiteral("**x** "));
        settle(*highlighter);
        QVERIFY(document.findBlockByNumber(2).layout()->formats().isEmpty());
        SyntaxSpans fresh(LanguageRegistry::global().find("markdown"), LanguageRegistry::global());
        fresh.update(document.toPlainText());
        QCOMPARE(highlighter->spans().all_spans(), fresh.all_spans());
        // Shortened below the limit, it is highlighted again.
        cursor.setPosition(in_line + 100);
        cursor.setPosition(in_line + static_cast<int>(line.size()) - 200, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        settle(*highlighter);
        QCOMPARE(QString::fromUtf8(highlighter->capture_at(in_line).data()), QString("emphasis.strong"));
        QVERIFY(!document.findBlockByNumber(2).layout()->formats().isEmpty());
    }

    void refused_languages_leave_the_text_plain()
    {
        LanguageRegistry registry;
        LanguageConfig broken { "Broken", markdown_grammar(), {}, "(no_such_node) @title", {}, {} };
        auto error = registry.register_language("markdown", broken);
        QVERIFY(error);
        QVERIFY(error->find("node type") != std::string::npos);
        QVERIFY(!registry.find("markdown"));
        LanguageConfig syntax { "Broken", markdown_grammar(), {}, "((", {}, {} };
        QVERIFY(registry.register_language("markdown", syntax));
        LanguageConfig without_grammar { "None", nullptr, {}, {}, {}, {} };
        QVERIFY(registry.register_language("markdown", without_grammar));

        SyntaxSpans spans(registry.find("markdown"), registry);
        QVERIFY(!spans.active());
        QVERIFY(spans.update("# T\n").empty());
        QVERIFY(spans.all_spans().empty());

        QTextDocument document;
        document.setPlainText("# T\n**b**\n");
        auto* highlighter = new MarkdownHighlighter(&document, "markdown", registry);
        highlighter->set_theme(tavrik_desktop::theme::palette_theme(
            tavrik_desktop::preferences::Accent::Pink, tavrik_desktop::theme::Mode::Light).highlight);
        QTextCursor(&document).insertText("x");
        QVERIFY(document.firstBlock().layout()->formats().isEmpty());
        QVERIFY(highlighter->capture_at(2).empty());
    }

    // Edits typed far above the screen in view change the colours of lines
    // below them (a fence opened, then closed again; a heading; inline
    // code): the screen shows them at once, and scrolled through afterwards
    // every line is coloured as a fresh highlight of the same text colours it.
    void edits_above_the_screen_colour_as_afresh_data()
    {
        QTest::addColumn<std::vector<Edit>>("edits");
        QTest::newRow("fence opened at the top")
            << std::vector<Edit> { { "First", 0, "```\n" } };
        QTest::newRow("fence opened and closed again")
            << std::vector<Edit> { { "First", 0, "```\n" }, { "## Part 3\n", 0, "```\n" } };
        QTest::newRow("fence opened, then its marker deleted")
            << std::vector<Edit> { { "## Part 5\n", 0, "```\n" }, { "```\n## Part 5", 4, "" } };
        QTest::newRow("a paragraph made a heading")
            << std::vector<Edit> { { "Some **bold** and _it_ with `code`.\n- [ ] task 2\n", 0, "# " } };
        QTest::newRow("inline code opened across a strong run")
            << std::vector<Edit> { { "First **bold**", 6, "`" }, { "line and", 0, "`" } };
        QTest::newRow("typed at the end of the note")
            << std::vector<Edit> { { "", 0, "**x** `y`" }, { "", 0, "\n# z" } };
    }
    void edits_above_the_screen_colour_as_afresh()
    {
        QFETCH(std::vector<Edit>, edits);
        const QString text = sliced_note();
        Highlighted edited(text);
        const int screen = static_cast<int>(text.indexOf("## Part 290"));
        edited.highlighter->show_range(screen, screen + 600);
        for (const Edit& edit : edits) {
            const QString now = edited.document.toPlainText();
            const int at = edit.anchor.isEmpty() ? static_cast<int>(now.size()) : static_cast<int>(now.indexOf(edit.anchor));
            QVERIFY2(at >= 0, qPrintable(edit.anchor));
            QTextCursor cursor(&edited.document);
            cursor.setPosition(at);
            cursor.setPosition(at + edit.removed, QTextCursor::KeepAnchor);
            cursor.insertText(edit.inserted);
            // The editor tells the screen's new place once the edit is laid out.
            const int moved = static_cast<int>(edited.document.toPlainText().indexOf("## Part 290"));
            edited.highlighter->show_range(moved, moved + 600);
            settle(*edited.highlighter);
        }
        const QString after = edited.document.toPlainText();
        Highlighted fresh(after);
        // The screen in view, before any scrolling.
        const int shown = static_cast<int>(after.indexOf("## Part 290"));
        fresh.highlighter->show_range(shown, shown + 600);
        const auto screen_edited = colours_of(edited.document);
        const auto screen_fresh = colours_of(fresh.document);
        const int first = edited.document.findBlock(shown).blockNumber();
        const int last = edited.document.findBlock(shown + 600).blockNumber();
        for (int block = first; block <= last; ++block) {
            QCOMPARE(screen_edited[static_cast<std::size_t>(block)], screen_fresh[static_cast<std::size_t>(block)]);
        }
        edited.show_all();
        fresh.show_all();
        QCOMPARE(colours_of(edited.document), colours_of(fresh.document));
        QCOMPARE(edited.highlighter->spans().all_spans(), fresh.highlighter->spans().all_spans());
    }

    // Random edits (seeded) told while the parse goes on in slices of no
    // time at all, so that edits arrive in the midst of parses that began
    // before them: whenever the spans have caught up, every character is
    // painted as a fresh parse of the text paints it.
    void random_edits_amid_slices_match_a_fresh_parse()
    {
        const QStringList pieces = random_pieces();
        auto language = LanguageRegistry::global().find("markdown");
        SyntaxSpans spans(language, LanguageRegistry::global());
        spans.update(random_note(pieces, 400));
        QRandomGenerator random(5);
        for (int step = 0; step < 300; ++step) {
            const int size = static_cast<int>(spans.text().size());
            const int at = static_cast<int>(random.bounded(size + 1));
            const int removed = std::min(size - at, static_cast<int>(random.bounded(3) == 0 ? random.bounded(60) : 0));
            spans.defer_edit(at, removed, random.bounded(4) == 0 ? QString() : pieces[static_cast<int>(random.bounded(pieces.size()))]);
            const int slices = static_cast<int>(random.bounded(4));
            for (int i = 0; i < slices; ++i)
                spans.work(at, at + 200, QDeadlineTimer(0));
            if (step % 5 != 4)
                continue;
            for (int i = 0; i < 1000000 && spans.pending(); ++i)
                spans.work(at, at + 200, QDeadlineTimer(0));
            QVERIFY(!spans.pending());
            SyntaxSpans fresh(language, LanguageRegistry::global());
            fresh.update(spans.text());
            const int now = static_cast<int>(spans.text().size());
            const auto ours = painted(spans, now);
            const auto theirs = painted(fresh, now);
            const auto differ = std::mismatch(ours.begin(), ours.end(), theirs.begin()).first - ours.begin();
            QVERIFY2(ours == theirs, qPrintable(QStringLiteral("step %1: at %2 \"%3\" painted \"%4\" for \"%5\"")
                                                   .arg(step)
                                                   .arg(differ)
                                                   .arg(spans.text().mid(differ, 12))
                                                   .arg(QString::fromStdString(differ < now ? ours[static_cast<std::size_t>(differ)] : ""))
                                                   .arg(QString::fromStdString(differ < now ? theirs[static_cast<std::size_t>(differ)] : ""))));
        }
    }

    // Random edits (seeded, so that a failure repeats) through a highlighted
    // document over a note of front matter, headings, fences, lists, quotes
    // and inline runs: pieces typed, pasted over a selection, deleted, and
    // now and then undone, a few at a time before the highlighter catches
    // up. Each time it has, every character is painted as a fresh highlight
    // of the text paints it. With only part of the note in view (the
    // editor's screen), the blocks in view are coloured as a fresh
    // highlight with the same view colours them, and every block is once
    // scrolled through.
    void random_edits_match_a_fresh_highlight_data()
    {
        QTest::addColumn<double>("view");
        QTest::addColumn<int>("count");
        QTest::newRow("the whole note in view") << -1.0 << 120;
        QTest::newRow("a screen near the start in view") << 0.1 << 120;
        QTest::newRow("a screen in the middle in view") << 0.5 << 120;
        // Long enough that a fence or a paste repaints more than a slice
        // here may: that is painted on another thread.
        QTest::newRow("a long note, the whole in view") << -1.0 << 1500;
        QTest::newRow("a long note, a screen in the middle in view") << 0.5 << 1500;
    }
    void random_edits_match_a_fresh_highlight()
    {
        QFETCH(double, view);
        QFETCH(int, count);
        constexpr int SCREEN = 600;
        const QStringList pieces = random_pieces();
        const QString text = random_note(pieces, count);
        QTextDocument document;
        lay_out_plainly(document);
        document.setPlainText(text);
        auto* highlighter = new MarkdownHighlighter(&document, "markdown", LanguageRegistry::global());
        highlighter->set_theme(light_theme());
        auto screen = [&] { return static_cast<int>((document.characterCount() - 1) * view); };
        if (view >= 0)
            highlighter->show_range(screen(), screen() + SCREEN);
        settle(*highlighter);
        QRandomGenerator random(17);
        for (int step = 0; step < 240; ++step) {
            const int size = document.characterCount() - 1;
            const int kind = static_cast<int>(random.bounded(10));
            if (kind == 0 && document.isUndoAvailable()) {
                document.undo();
            } else {
                QTextCursor cursor(&document);
                const int at = static_cast<int>(random.bounded(size + 1));
                const int removed = kind < 4 ? static_cast<int>(random.bounded(40)) : 0;
                cursor.setPosition(at);
                cursor.setPosition(std::min(size, at + removed), QTextCursor::KeepAnchor);
                // Some edits only delete.
                cursor.insertText(kind == 1 ? QString() : pieces[static_cast<int>(random.bounded(pieces.size()))]);
            }
            // The editor tells the screen's place after each edit.
            if (view >= 0)
                highlighter->show_range(screen(), screen() + SCREEN);
            if (step % 3 != 2)
                continue;
            settle(*highlighter);
            QVERIFY(!highlighter->spans().pending());
            const QString now = document.toPlainText();
            if (view >= 0) {
                QTextDocument again;
                lay_out_plainly(again);
                auto* afresh = new MarkdownHighlighter(&again, "markdown", LanguageRegistry::global());
                afresh->set_theme(light_theme());
                afresh->show_range(screen(), screen() + SCREEN);
                again.setPlainText(now);
                settle(*afresh);
                const auto ours = colours_of(document);
                const auto theirs = colours_of(again);
                const int first = document.findBlock(screen()).blockNumber();
                // The view ends before screen() + SCREEN.
                const int last = document.findBlock(screen() + SCREEN - 1).blockNumber();
                for (int block = first; block <= last; ++block)
                    QVERIFY2(ours[static_cast<std::size_t>(block)] == theirs[static_cast<std::size_t>(block)],
                        qPrintable(QStringLiteral("step %1: block %2 in view, \"%3\"")
                                       .arg(step)
                                       .arg(block)
                                       .arg(document.findBlockByNumber(block).text().left(80))));
            }
            QCOMPARE(highlighter->spans().text(), now);
            SyntaxSpans fresh(LanguageRegistry::global().find("markdown"), LanguageRegistry::global());
            fresh.update(now);
            // What each character is painted with: the spans of a run may be
            // split where edits were.
            const auto ours = painted(highlighter->spans(), static_cast<int>(now.size()));
            const auto theirs = painted(fresh, static_cast<int>(now.size()));
            if (ours == theirs)
                continue;
            const auto differ = std::mismatch(ours.begin(), ours.end(), theirs.begin()).first - ours.begin();
            QFAIL(qPrintable(QStringLiteral("step %1: at %2 \"%3\" painted \"%4\" for \"%5\"; text:\n%6")
                                 .arg(step)
                                 .arg(differ)
                                 .arg(now.mid(differ, 12))
                                 .arg(QString::fromStdString(ours[static_cast<std::size_t>(differ)]))
                                 .arg(QString::fromStdString(theirs[static_cast<std::size_t>(differ)]))
                                 .arg(now)));
        }
        // Scrolled through, every block shows its colours as a fresh
        // highlight of the whole note does.
        QTextDocument again;
        lay_out_plainly(again);
        again.setPlainText(document.toPlainText());
        auto* afresh = new MarkdownHighlighter(&again, "markdown", LanguageRegistry::global());
        afresh->set_theme(light_theme());
        settle(*afresh);
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            highlighter->show_range(block.position(), block.position() + block.length());
        QCOMPARE(colours_of(document), colours_of(again));
    }

    // A run of a document as toPlainText() reads it, short or long (a long
    // one is read another way): block ends as line feeds, a no-break space
    // as a space, a line separator kept inside its block as a line feed.
    void plain_text_at_reads_runs_as_plain_text_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("short, within a block") << 3 << 40;
        QTest::newRow("short, across blocks") << 100 << 300;
        QTest::newRow("long, from the start") << 0 << 50000;
        QTest::newRow("long, to the end") << 30000 << -1;
        QTest::newRow("long, the whole") << 0 << -1;
        QTest::newRow("nothing") << 500 << 500;
    }

    void plain_text_at_reads_runs_as_plain_text()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QString text;
        for (int i = 0; text.size() < 60000; ++i)
            text += QStringLiteral("Line %1 źdźbło 😀").arg(i) + QChar(QChar::Nbsp) + QStringLiteral("x")
                + (i % 7 ? QStringLiteral("\n") : QString(QChar(QChar::LineSeparator)));
        QTextDocument document;
        QTextCursor(&document).insertText(text);
        const QString plain = document.toPlainText();
        const int end = to < 0 ? static_cast<int>(plain.size()) : to;
        QCOMPARE(plain_text_at(document, from, end - from), plain.mid(from, end - from));
    }

    void the_highlighter_follows_edits()
    {
        QTextDocument document;
        document.setPlainText("para\n\n**b**\n");
        auto* highlighter = new MarkdownHighlighter(&document, "markdown", LanguageRegistry::global());
        auto kit = tavrik_desktop::theme::palette_theme(
            tavrik_desktop::preferences::Accent::Pink, tavrik_desktop::theme::Mode::Dark);
        highlighter->set_theme(kit.highlight);
        QCOMPARE(QString::fromUtf8(highlighter->capture_at(8).data()), QString("emphasis.strong"));
        const QTextBlock bold = document.findBlockByNumber(2);
        bool heavy = false;
        for (const auto& range : bold.layout()->formats())
            heavy = heavy || range.format.fontWeight() == 600;
        QVERIFY(heavy);

        // Opening a fence on the first line recolours the lines below it.
        QTextCursor cursor(&document);
        cursor.insertText("```\n");
        QVERIFY(highlighter->capture_at(12).empty());
        bool still_heavy = false;
        for (const auto& range : document.findBlockByNumber(3).layout()->formats())
            still_heavy = still_heavy || range.format.fontWeight() == 600;
        QVERIFY(!still_heavy);
        // And undoing it brings the strong text back.
        document.undo();
        QCOMPARE(QString::fromUtf8(highlighter->capture_at(8).data()), QString("emphasis.strong"));

        // Typed, pasted over several lines and deleted, the spans stay those
        // of the text parsed afresh.
        QTextCursor typing(&document);
        typing.movePosition(QTextCursor::End);
        for (QChar c : QStringLiteral("\n- [x] done *now*"))
            typing.insertText(QString(c));
        typing.setPosition(2);
        typing.insertText(QStringLiteral("ra\n\n> quoted **x**\n"));
        typing.setPosition(0);
        typing.setPosition(3, QTextCursor::KeepAnchor);
        typing.removeSelectedText();
        QCOMPARE(highlighter->spans().text(), document.toPlainText());
        SyntaxSpans fresh(LanguageRegistry::global().find("markdown"), LanguageRegistry::global());
        fresh.update(document.toPlainText());
        QCOMPARE(highlighter->spans().all_spans(), fresh.all_spans());
    }
};

QTEST_MAIN(MarkdownTest)
#include "markdown_test.moc"
