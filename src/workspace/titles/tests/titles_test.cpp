// Document titles and path labels by table.
#include "tavrik_desktop/workspace/titles.h"

#include <QtTest/QTest>

using tavrik_desktop::workspace::note_path_label;
using tavrik_desktop::workspace::note_title;
using tavrik_notebook::NotebookPath;

namespace {

class TitlesTest : public QObject {
    Q_OBJECT

private slots:
    // The labels are spelled with "/", so these rows hold where that is the platform's separator.
    // Nothing is written to disk: a row passes on the text of its path alone.
    void titles_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("label");
        QTest::newRow("task list") << "Tasks.md" << "Tasks" << "Tasks";
        QTest::newRow("canvas") << "Plan.canvas" << "Plan" << "Plan";
        // The extension is matched without regard to case, or title_of would take this for another
        // kind of file and return "Notes.MD" whole.
        QTest::newRow("upper-case extension") << "Notes.MD" << "Notes" << "Notes";
        QTest::newRow("upper-case canvas") << "Board.Canvas" << "Board" << "Board";
        // The cut is at the last dot, index 11, so the first 11 characters stay.
        QTest::newRow("only the last extension") << "archive.tar.md" << "archive.tar" << "archive.tar";
        QTest::newRow("folder") << "Projects" << "Projects" << "Projects";
        QTest::newRow("other file") << "notes.txt" << "notes.txt" << "notes.txt";
        QTest::newRow("in a folder") << "Projekty/Plan.md" << "Plan" << "Projekty/Plan";
        QTest::newRow("deep") << "Work/Projects/2024/Plan.canvas" << "Plan" << "Work/Projects/2024/Plan";
        // A dot alone makes no extension: "d" is neither "md" nor "canvas", so the name is kept
        // whole.
        QTest::newRow("folder in a folder") << "Work/archive.d" << "archive.d" << "Work/archive.d";
        QTest::newRow("non-Latin") << "Zeszyt/Żółć.md" << "Żółć" << "Zeszyt/Żółć";
        QTest::newRow("markup is text") << "<b>x&amp;.md" << "<b>x&amp;" << "<b>x&amp;";
        // The root has no name, so title_of gives an empty view, and joining it to an empty parent
        // leaves the label empty too.
        QTest::newRow("root") << "" << "" << "";
    }
    void titles()
    {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QFETCH(QString, label);
        const auto notebook_path = NotebookPath::make(std::string_view(path.toStdString())).value();
        QCOMPARE(QString::fromStdString(note_title(notebook_path)), title);
        QCOMPARE(QString::fromStdString(note_path_label(notebook_path)), label);
    }

    // The label joins with the platform's separator even though the path's
    // text form always uses "\".
    void the_label_never_uses_the_text_form()
    {
        // make() takes "\" as a separator here, as it takes "/" in the table. A label cut from
        // text() would keep the "\" and fail wherever the platform joins with "/".
        const auto path = NotebookPath::make("Projekty\\Plan.md").value();
        QCOMPARE(path.text(), std::string("Projekty\\Plan.md"));
        const std::string expected = (std::filesystem::path("Projekty") / "Plan").string();
        QCOMPARE(note_path_label(path), expected);
    }

    // 0xff never occurs in UTF-8, and 0xc3 needs a continuation byte that "n" is not. Each bad
    // byte becomes one U+FFFD, and the "n" after it survives.
    void invalid_bytes_become_replacement_characters()
    {
        const auto path = NotebookPath::make(std::string_view("Stare\xff/Pl\xc3n.md")).value();
        QCOMPARE(QString::fromStdString(note_title(path)), QString::fromUtf8("Pl\xef\xbf\xbdn"));
        QCOMPARE(QString::fromStdString(note_path_label(path)),
                 QString::fromUtf8("Stare\xef\xbf\xbd/Pl\xef\xbf\xbdn"));
    }
};

} // namespace

QTEST_GUILESS_MAIN(TitlesTest)
#include "titles_test.moc"
