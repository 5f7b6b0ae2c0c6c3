/*
 * Checks the table, the folding and the search without opening a palette. Most cases are data
 * rows: a text or query goes in and the folded text or the joined labels come out. The language is
 * shared by the whole process, so matching() sets it for its row and cleanup() puts Polish back.
 */
#include "tavrik_desktop/workspace/web_editor/block_picker.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/locale/locale.h"

#include <QtTest/QTest>

#include <memory>

using namespace tavrik_desktop::workspace::web_editor::block_picker;
namespace locale = tavrik_desktop::locale;

namespace {

// The labels of `indexes` as shown, joined by "|".
QString labels(const std::vector<std::size_t>& indexes)
{
    QStringList out;
    for (std::size_t i : indexes)
        out << QString::fromUtf8(locale::tr(BLOCKS[i].label).data());
    return out.join(QLatin1Char('|'));
}

} // namespace

class RulesTest : public QObject {
    Q_OBJECT

private slots:
    // Runs after each data row, also when a check has failed, so an English row does not affect
    // the next.
    void cleanup() { locale::set(false); }

    // The indexes are used as fixed numbers elsewhere, such as 8 for the table, so a moved entry
    // should fail here first.
    void the_table_keeps_its_order()
    {
        QCOMPARE(BLOCKS.size(), std::size_t(11));
        QCOMPARE(BLOCKS.front().id, std::string_view("documentLink"));
        QCOMPARE(BLOCKS[8].id, std::string_view("table"));
        QCOMPARE(BLOCKS.back().icon, std::string_view("columns-2"));
    }

    void folding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("folded");
        QTest::newRow("polish small") << "ąćęłńóśźż" << "acelnoszz";
        QTest::newRow("polish capitals") << "ĄĆĘŁŃÓŚŹŻ" << "acelnoszz";
        // The dash and the "ü" stay as they are; only Polish letters lose their marks.
        QTest::newRow("others pass") << "Nagłówek 1 – ü" << "naglowek 1 – ü";
        QTest::newRow("empty") << "" << "";
    }
    void folding()
    {
        QFETCH(QString, text);
        QFETCH(QString, folded);
        QCOMPARE(QString::fromStdString(fold(text.toStdString())), folded);
    }

    void matching_data()
    {
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("task_page");
        QTest::addColumn<QString>("found");
        const QString all_task = "Zadanie|Nagłówek|Podnagłówek|Lista punktowana|Lista numerowana|Cytat|Blok kodu|"
                                 "Tabela|Separator|Dwie kolumny";
        QTest::newRow("note: everything") << false << "" << false << "Link do dokumentu|" + all_task;
        QTest::newRow("task: no document link") << false << "" << true << all_task;
        // The word does occur in the link's label, yet the task page leaves that block out before
        // comparing.
        QTest::newRow("task: not even by search") << false << "link" << true << "";
        // The no-break space separates words too, so this query has none and finds everything.
        QTest::newRow("white space only") << false << " \t\u00a0" << true << all_task;
        // A word may match inside a label, hence "Podnagłówek".
        QTest::newRow("nag") << false << "nag" << false << "Nagłówek|Podnagłówek";
        QTest::newRow("without diacritics") << false << "naglowek" << false << "Nagłówek|Podnagłówek";
        QTest::newRow("lista") << false << "lista" << false << "Lista punktowana|Lista numerowana";
        QTest::newRow("every word") << false << "lista num" << false << "Lista numerowana";
        // Capitals, extra spaces and the order of the words make no difference.
        QTest::newRow("words in any order") << false << "  NUM   lista " << false << "Lista numerowana";
        // Folded, so the labels with ł come with every other l.
        QTest::newRow("capital Ł") << false << "Ł" << false
                                   << "Link do dokumentu|Nagłówek|Podnagłówek|Lista punktowana|Lista numerowana|"
                                      "Blok kodu|Tabela|Dwie kolumny";
        QTest::newRow("nothing") << false << "xyz" << false << "";
        // The search reads the labels in the current language, so the Polish word finds nothing in
        // English.
        QTest::newRow("english: polish word") << true << "tabela" << false << "";
        QTest::newRow("english: english word") << true << "table" << false << "Table";
    }
    void matching()
    {
        QFETCH(bool, english);
        QFETCH(QString, query);
        QFETCH(bool, task_page);
        QFETCH(QString, found);
        // Set before the search, as both the matching and labels() translate on the spot.
        locale::set(english);
        QCOMPARE(labels(matching_blocks(query.toStdString(), task_page)), found);
    }
};

std::unique_ptr<QObject> make_rules_test() { return std::make_unique<RulesTest>(); }

#include "rules_test.moc"
