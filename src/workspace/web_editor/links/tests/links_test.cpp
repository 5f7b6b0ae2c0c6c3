#include "tavrik_desktop/workspace/web_editor/links.h"

#include <QtCore/QUrl>
#include <QtTest/QTest>

#include <optional>
#include <string>

using namespace tavrik_desktop::workspace::web_editor;
namespace fs = std::filesystem;

Q_DECLARE_METATYPE(std::optional<std::string>)

namespace {

// For valid paths only, since the result is unwrapped without a check.
NotebookPath rel(const char* text)
{
    return NotebookPath::make(text).value();
}

QString q(const std::optional<std::string>& text)
{
    return text ? QString::fromStdString(*text) : QStringLiteral("<none>");
}

} // namespace

class LinksTest : public QObject {
    Q_OBJECT

private slots:
    void dropped_href_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("dragged_root");
        QTest::addColumn<QString>("dragged");
        QTest::addColumn<QString>("expected");
        // The two roots differ by a slash, yet the joined paths are equal.
        QTest::newRow("onto itself") << "/n" << "a/x.md" << "/n/" << "a/x.md" << "<none>";
        // The link starts from the document's folder "a/b": one step up reaches "a", then "c/d.md"
        // follows.
        QTest::newRow("sibling folder") << "/n" << "a/b/n.md" << "/n" << "a/c/d.md" << "../c/d.md";
        QTest::newRow("top level, encoded") << "/n" << "top.md" << "/n" << "x y(1).md" << "x%20y%281%29.md";
        QTest::newRow("into a folder") << "/n" << "a/x.md" << "/n" << "sub/b.md" << "../sub/b.md";
        // The root's parentheses become %28 and %29, and "ł" becomes its two UTF-8 bytes, C5 82.
        QTest::newRow("another notebook") << "/n" << "a.md" << "/home/u/B (2)" << "plan ł.md"
                                          << "file:///home/u/B%20%282%29/plan%20%C5%82.md";
        QTest::newRow("nested notebook is another") << "/n" << "a.md" << "/n/inner" << "a.md"
                                                    << "file:///n/inner/a.md";
        QTest::newRow("a note of the other notebook's root") << "/n/inner" << "a.md" << "/n" << "inner/a.md"
                                                             << "<none>";
    }
    void dropped_href()
    {
        QFETCH(QString, root);
        QFETCH(QString, document);
        QFETCH(QString, dragged_root);
        QFETCH(QString, dragged);
        QFETCH(QString, expected);
        // The temporary byte arrays live until the end of this full statement, so the pointers
        // from constData() stay valid during the call.
        const auto href = dropped_document_href(fs::path(root.toStdString()), rel(document.toUtf8().constData()),
            fs::path(dragged_root.toStdString()), rel(dragged.toUtf8().constData()));
        QCOMPARE(q(href), expected);
    }

    void not_utf8_gives_no_link()
    {
        const auto bad = NotebookPath::make(std::string_view("a/\xFF.md"));
        // The path type accepts the bad byte, so the refusals below must come from the link
        // functions.
        QVERIFY(bad);
        // Equal roots take the relative branch; the next two calls take the file address branch,
        // with the bad byte first in the document's path and then in the root.
        QCOMPARE(q(dropped_document_href("/n", rel("x.md"), "/n", bad.value())), QStringLiteral("<none>"));
        QCOMPARE(q(dropped_document_href("/n", rel("x.md"), "/m", bad.value())), QStringLiteral("<none>"));
        QCOMPARE(q(dropped_document_href("/n", rel("x.md"), "/m\xFF", rel("a.md"))), QStringLiteral("<none>"));
        QCOMPARE(q(file_address("relative/a.md")), QStringLiteral("<none>"));
    }

    void markdown_link_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expected");
        QTest::newRow("punctuation") << "a*b[c]_" << "[a\\*b\\[c\\]\\_](t)";
        // Each of the ten escaped characters once, so dropping a case from the switch fails this
        // row.
        QTest::newRow("all ten") << "\\[]*_`~<>&" << "[\\\\\\[\\]\\*\\_\\`\\~\\<\\>\\&](t)";
        QTest::newRow("left alone") << "ą # ( ) ! | -" << "[ą # ( ) ! | -](t)";
        QTest::newRow("empty") << "" << "[](t)";
    }
    void markdown_link()
    {
        QFETCH(QString, title);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(markdown_document_link(title.toStdString(), "t")), expected);
    }

    void linked_document_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected");
        // This row and the next share one address: the root alone decides whether the document is
        // "a.md" or "inner/a.md".
        QTest::newRow("inside") << "/n/inner" << "file:///n/inner/a.md" << "a.md";
        QTest::newRow("outer root sees the nested path") << "/n" << "file:///n/inner/a.md" << "inner/a.md";
        QTest::newRow("root with a slash") << "/n/" << "file:///n/b/c.md" << "b/c.md";
        QTest::newRow("encoded space") << "/n" << "file:///n/My%20Note.md" << "My Note.md";
        QTest::newRow("encoded root") << "/home/u/B (2)" << "file:///home/u/B%20(2)/plan%20%C5%82.md" << "plan ł.md";
        QTest::newRow("root itself") << "/n" << "file:///n/" << "<none>";
        // The root's prefix is "/n/", which differs from "/nx/a.md" at the third character.
        QTest::newRow("a prefix of a name is no folder") << "/n" << "file:///nx/a.md" << "<none>";
        // The path would match; only the host "server" against the root's empty host rules it out.
        QTest::newRow("another host") << "/n" << "file://server/n/a.md" << "<none>";
        QTest::newRow("not UTF-8") << "/n" << "file:///n/%FF.md" << "<none>";
        // The dots are written encoded, so this checks that encoding cannot hide a step up.
        QTest::newRow("climbs out") << "/n" << "file:///n/a/%2E%2E/b.md" << "<none>";
        QTest::newRow("hidden") << "/n" << "file:///n/.tavrik/x.md" << "<none>";
    }
    void linked_document()
    {
        QFETCH(QString, root);
        QFETCH(QString, address);
        QFETCH(QString, expected);
        const auto path = linked_document_path(fs::path(root.toStdString()), QUrl(address));
        QCOMPARE(path ? QString::fromStdString(path->as_path().string()) : QStringLiteral("<none>"), expected);
    }
};

// Runs the slots under a core application without a GUI, so no display is needed.
QTEST_GUILESS_MAIN(LinksTest)
#include "links_test.moc"
