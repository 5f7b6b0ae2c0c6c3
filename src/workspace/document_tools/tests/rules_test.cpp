/*
 * Qt Test cases for the rules behind the document tools: panel sizes, path search, selection
 * stepping, folder labels, link scripts and list rows. Each private slot calls plain functions
 * with literal inputs and compares the results with fixed values, so no window or notebook on disk
 * is needed. The slots share no state and can run in any order. The class is handed out only as a
 * QObject through the factory at the end.
 */
#include "tavrik_desktop/workspace/document_tools/document_tools.h"

#include <QtTest/QTest>

#include <memory>
#include <string>
#include <vector>

using namespace tavrik_desktop::workspace::document_tools;
using tavrik_desktop::workspace::web_editor::Heading;

namespace {

// Meant for literals that make accepts, since the result is unwrapped without asking whether it
// failed.
NotebookPath rel(const char* text)
{
    return NotebookPath::make(text).value();
}

// The candidates' paths that match `search`, as Linux writes them.
QStringList matching_paths(const std::vector<const char*>& paths, const QString& search)
{
    // Must stay parallel to `paths`: matches returns positions in `texts`, which are then used to
    // index `paths`.
    std::vector<std::string> texts;
    for (const char* path : paths)
        texts.push_back(match_text(rel(path)));
    QStringList out;
    for (std::size_t i : matches(texts, match_query(search.toStdString())))
        out << QString::fromUtf8(paths[i]);
    return out;
}

} // namespace

// Being declared in a .cpp file, this Q_OBJECT class needs the moc output included at the bottom.
class RulesTest : public QObject {
    Q_OBJECT

private slots:
    void sizes()
    {
        // The heights fit 96 + 48 per entry, held between 150 and 384: one entry gives 144, raised
        // to 150, and six reach the cap.
        const std::vector<std::pair<std::size_t, int>> picker
            = { { 0, 150 }, { 1, 150 }, { 2, 192 }, { 5, 336 }, { 6, 384 }, { 10000, 384 } };
        for (const auto& [n, height] : picker)
            QCOMPARE(link_picker_size(n), QSize(420, height));

        struct Tools {
            std::size_t headings, backlinks;
            bool cover;
            int height;
        };
        // A cover adds 34 to the empty panel (122 to 156), and long lists stop at 398.
        for (const Tools& t : { Tools { 3, 2, true, 386 }, Tools { 12, 0, false, 398 }, Tools { 0, 0, false, 122 },
                 Tools { 0, 0, true, 156 }, Tools { 1, 0, false, 186 }, Tools { 5, 4, false, 398 } })
            QCOMPARE(document_tools_size(t.headings, t.backlinks, t.cover), QSize(350, t.height));

        // Ten per level below the first; the level is unsigned, so 0 must give 0 rather than wrap
        // around.
        const std::vector<std::pair<std::uint64_t, int>> indents = { { 0, 0 }, { 1, 0 }, { 2, 10 }, { 3, 20 }, { 6, 50 } };
        for (const auto& [level, indent] : indents)
            QCOMPARE(heading_indent(level), indent);
    }

    // Qt Test runs this first, then calls matching() once per row; the column names must equal
    // those in QFETCH.
    void matching_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("trimmed, any part of the path") << " Plan " << QStringList { "Projekty/plany.md", "projects/plan.md", "Plans/q1.canvas" };
        QTest::newRow("upper case") << "PLAN" << QStringList { "Projekty/plany.md", "projects/plan.md", "Plans/q1.canvas" };
        QTest::newRow("folders count") << "projekty/" << QStringList { "Projekty/plany.md" };
        QTest::newRow("no folding of diacritics") << "zolw" << QStringList {};
        QTest::newRow("full Unicode lower case") << "ŻÓŁW" << QStringList { "żółw.md" };
        QTest::newRow("empty lists all in order") << "  " << QStringList { "Projekty/plany.md", "projects/plan.md", "Plans/q1.canvas", "żółw.md" };
    }
    void matching()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, expected);
        QCOMPARE(matching_paths({ "Projekty/plany.md", "projects/plan.md", "Plans/q1.canvas", "żółw.md" }, search), expected);
    }

    void stepping()
    {
        // Stepping wraps at both ends, and a count of 0 yields 0.
        QCOMPARE(step(0, -1, 3), std::size_t(2));
        QCOMPARE(step(2, 1, 3), std::size_t(0));
        QCOMPARE(step(1, 1, 3), std::size_t(2));
        QCOMPARE(step(0, 1, 1), std::size_t(0));
        QCOMPARE(step(0, -1, 0), std::size_t(0));
        QCOMPARE(step(0, 1, 0), std::size_t(0));
    }

    void folder_and_script()
    {
        QCOMPARE(QString::fromStdString(parent_folder_label(rel("Plan.md"))), QStringLiteral("Folder główny"));
        QCOMPARE(QString::fromStdString(parent_folder_label(rel("Projekty/2026/plan.md"))), QStringLiteral("Projekty/2026"));
        // The target is relative to the folder of the first note, so from a/ it climbs with "../".
        QCOMPARE(QString::fromStdString(insert_note_link_script(rel("a/x.md"), rel("sub/b.md")).value()),
            QStringLiteral("window.tavrikEditor.insertNoteLink(...[\"b\",\"../sub/b.md\"]);"));
        // The label is escaped as a JSON string, while the target is percent-encoded.
        QCOMPARE(QString::fromStdString(insert_note_link_script(rel("x.md"), rel("R&D \"q\".md")).value()),
            QStringLiteral("window.tavrikEditor.insertNoteLink(...[\"R&D \\\"q\\\"\",\"R%26D%20%22q%22.md\"]);"));
        // The byte FF is never valid UTF-8: make still accepts the path, but no script is
        // produced.
        const auto bad = NotebookPath::make(std::string_view("\xFF.md"));
        QVERIFY(!insert_note_link_script(rel("x.md"), bad.value()));
    }

    void rows()
    {
        // Qt reads a single & in button text as a shortcut marker, so each one is doubled.
        QCOMPARE(QString::fromStdString(button_label("R&D && co")), QStringLiteral("R&&D &&&& co"));
        const std::vector<Heading> headings = { { 1, 0, "Intro" }, { 9, 1, "A" }, { 20, 2, "B&C" }, { 42, 3, "D" } };
        // Row labels keep a plain &; doubling is left to button_label.
        const std::vector<ToolRow> expected = { { "heading", 1, "Intro", 0 }, { "heading", 9, "A", 0 },
            { "heading", 20, "B&C", 10 }, { "heading", 42, "D", 20 } };
        QCOMPARE(heading_rows(headings), expected);

        // Parent, empty, hidden and absolute paths are dropped, while a backslash counts as a
        // separator.
        const auto paths = backlink_paths({ "a/z.md", "../out.md", "", ".hidden/x.md", "b\\y.md", "/abs.md" });
        QCOMPARE(paths.size(), std::size_t(2));
        // The number is the position in the filtered list: "y" gets 1, though it came fifth in the
        // input.
        const std::vector<ToolRow> links = { { "backlink", 0, "z", 0 }, { "backlink", 1, "y", 0 } };
        QCOMPARE(backlink_rows(paths), links);
    }
};

std::unique_ptr<QObject> make_rules_test()
{
    return std::make_unique<RulesTest>();
}

#include "rules_test.moc"
