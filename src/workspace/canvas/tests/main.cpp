// The canvas tests: the operations, the toolbar's commands and the
// collaborators' pointer loop. The card page's window is a plain widget, so
// the run has an application (offscreen).
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <memory>

std::unique_ptr<QObject> make_canvas_test();
std::unique_ptr<QObject> make_commands_test();
std::unique_ptr<QObject> make_presence_test();

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int failed = 0;
    for (auto make : { make_canvas_test, make_commands_test, make_presence_test }) {
        auto test = make();
        failed += QTest::qExec(test.get(), argc, argv);
    }
    return failed;
}
