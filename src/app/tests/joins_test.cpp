// The running window where features meet: the program's own window on a
// notebook the case writes, driven by real input, the files on disk the
// oracle.
#include "program.h"

#include "tavrik_desktop/workspace/workspace.h"

#include <QtTest/QTest>
#include <QtWebEngineWidgets/QWebEngineView>

using namespace tavrik_desktop;
using app::testing::Program;

namespace {

const Program::Files TWO_NOTES = { { "Plan.md", "# Plan\n\nFirst line\n" }, { "Other.md", "# Other\n\nElse\n" } };

} // namespace

class JoinsTest : public QObject {
    Q_OBJECT

private slots:
    void words_typed_into_the_page_reach_the_note_file()
    {
        Program program(TWO_NOTES);
        QVERIFY(program.start());
        QVERIFY(program.open(QStringLiteral("Plan.md")));
        QWebEngineView* page = program.note_page();
        QVERIFY(page);
        QVERIFY(program.click_page_end(page));
        program.type(QStringLiteral(" and more"));
        QVERIFY(Program::wait_for([&] { return program.file("Plan.md") == "# Plan\n\nFirst line and more\n"; }));
    }
};

TAVRIK_PROGRAM_TEST_MAIN(JoinsTest)

#include "joins_test.moc"
