// The first command-line argument, and file: URLs as local paths.
#include "tavrik_desktop/app/arguments.h"

#include "string_metatypes.h"

#include <QTest>

#include <memory>

using tavrik_desktop::app::file_url_to_path;
using tavrik_desktop::app::parse_arguments;
using tavrik_desktop::app::StartupArguments;

namespace {

// Feeds tables of argument lists and file: URLs to the two parsing functions and compares what
// comes back with values written by hand. Qt Test calls the slot with the _data suffix to fill a
// table, then runs the slot of the same name once per row. The builders below set just the fields
// that one kind of argument should set, so a row also checks that the other fields keep their
// defaults.
const std::string TOKEN = "Abcdefghij-klmnopqrst_uvwxyz0123456789ABCDE";

StartupArguments path(std::string text)
{
    StartupArguments arguments;
    arguments.startup_path = std::filesystem::path(std::move(text));
    return arguments;
}

StartupArguments link(std::string text)
{
    StartupArguments arguments;
    arguments.invitation_link = std::move(text);
    return arguments;
}

// Both demo switches set demo; just the note variant sets open_demo_note as well.
StartupArguments demo(bool note)
{
    StartupArguments arguments;
    arguments.demo = true;
    arguments.open_demo_note = note;
    return arguments;
}

} // namespace

// The macro specialises a Qt template, so it has to stand at global scope, outside the unnamed
// namespace, and before the type is used as a table column.
Q_DECLARE_METATYPE(StartupArguments)

class ArgumentsTest : public QObject {
    Q_OBJECT

private slots:
    void first_argument_data()
    {
        // QFETCH finds a column by this name and type, and each row streams its values in the
        // order the columns were added.
        QTest::addColumn<std::vector<std::string>>("argv");
        QTest::addColumn<StartupArguments>("expected");
        // The token has 43 characters from letters, digits, '-' and '_'. The next row but one
        // swaps it for the five of "short", and the same link is then expected as a plain path.
        const std::string invite = "tavrik://invite?token=" + TOKEN;
        QTest::newRow("none") << std::vector<std::string> { "t" } << StartupArguments {};
        QTest::newRow("invitation") << std::vector<std::string> { "t", invite } << link(invite);
        QTest::newRow("other tavrik link") << std::vector<std::string> { "t", "tavrik://invite?token=short" }
                                           << path("tavrik://invite?token=short");
        QTest::newRow("invitation with spaces is a path")
            << std::vector<std::string> { "t", " " + invite } << path(" " + invite);
        QTest::newRow("file url") << std::vector<std::string> { "t", "file:///home/u/a%20b.md" } << path("/home/u/a b.md");
        QTest::newRow("file url localhost") << std::vector<std::string> { "t", "file://localhost/home/u/x.md" }
                                            << path("/home/u/x.md");
        QTest::newRow("file url of a server is kept as text")
            << std::vector<std::string> { "t", "file://server/share/x.md" } << path("file://server/share/x.md");
        QTest::newRow("file in capitals is a path") << std::vector<std::string> { "t", "FILE:///home/u/a%20b.md" }
                                                    << path("FILE:///home/u/a%20b.md");
        QTest::newRow("demo") << std::vector<std::string> { "t", "--demo" } << demo(false);
        QTest::newRow("demo note") << std::vector<std::string> { "t", "--demo-note" } << demo(true);
        QTest::newRow("demo in another case") << std::vector<std::string> { "t", "--Demo" } << path("--Demo");
        QTest::newRow("demo with a blank") << std::vector<std::string> { "t", " --demo" } << path(" --demo");
        QTest::newRow("demo with a suffix") << std::vector<std::string> { "t", "--demo-notes" } << path("--demo-notes");
        QTest::newRow("second argument ignored") << std::vector<std::string> { "t", "/notes", "--demo" } << path("/notes");
        QTest::newRow("second demo ignored") << std::vector<std::string> { "t", "a", "--demo" } << path("a");
        QTest::newRow("not utf-8 is a path") << std::vector<std::string> { "t", "/home/\xff\xfe.md" }
                                             << path("/home/\xff\xfe.md");
        // A raw byte that is not UTF-8 keeps the whole URL as text, while the same byte escaped as
        // %FF is decoded in the table further down.
        QTest::newRow("not utf-8 file url is a path")
            << std::vector<std::string> { "t", "file:///\xff" } << path("file:///\xff");
    }
    void first_argument()
    {
        QFETCH(std::vector<std::string>, argv);
        QFETCH(StartupArguments, expected);
        const StartupArguments parsed = parse_arguments(argv);
        QCOMPARE(parsed.invitation_link, expected.invitation_link);
        QCOMPARE(parsed.startup_path.has_value(), expected.startup_path.has_value());
        // The has_value comparison above has already left the slot on a mismatch, so both
        // optionals hold a path here. native() compares the exact text; path equality would also
        // accept "/home//u" for "/home/u".
        if (expected.startup_path)
            QCOMPARE(parsed.startup_path->native(), expected.startup_path->native());
        QCOMPARE(parsed.demo, expected.demo);
        QCOMPARE(parsed.open_demo_note, expected.open_demo_note);
    }

    void file_urls_data()
    {
        QTest::addColumn<std::string>("url");
        QTest::addColumn<std::optional<std::string>>("expected");
        using Path = std::optional<std::string>;
        QTest::newRow("escapes") << std::string("file:///home/u/a%20b.md") << Path("/home/u/a b.md");
        // Escapes become single bytes with no check of the encoding, and hex digits count in
        // either case: %FF%c5%bc gives the three bytes ff c5 bc.
        QTest::newRow("escapes as bytes") << std::string("file:///tmp/%FF%c5%bc") << Path("/tmp/\xff\xc5\xbc");
        QTest::newRow("no authority") << std::string("file:/tmp/x.md") << Path("/tmp/x.md");
        QTest::newRow("localhost in capitals") << std::string("file://LOCALHOST/x") << Path("/x");
        QTest::newRow("root") << std::string("file://") << Path("/");
        // "." is dropped and ".." takes back "b", so /a/./b/../c.md ends as /a/c.md.
        QTest::newRow("dot segments") << std::string("file:///a/./b/../c.md") << Path("/a/c.md");
        QTest::newRow("query and fragment dropped") << std::string("file:///a.md?x=1#top") << Path("/a.md");
        QTest::newRow("bad escape kept") << std::string("file:///a%zz") << Path("/a%zz");
        // From here on the expected value is an empty optional, meaning no local path, which is
        // different from an empty string.
        QTest::newRow("server") << std::string("file://host/a") << Path();
        QTest::newRow("relative") << std::string("file:a.md") << Path();
        // A NUL cannot be part of a file name, and system calls would end the path at it, so the
        // URL is refused as a whole.
        QTest::newRow("escaped nul") << std::string("file:///a%00b") << Path();
        QTest::newRow("other scheme") << std::string("http:///a") << Path();
    }
    void file_urls()
    {
        QFETCH(std::string, url);
        QFETCH(std::optional<std::string>, expected);
        QCOMPARE(file_url_to_path(url), expected);
    }
};

// The class is visible in this file alone, so the caller gets it as a QObject that it owns.
std::unique_ptr<QObject> make_arguments_test()
{
    return std::make_unique<ArgumentsTest>();
}

#include "arguments_test.moc"
