// The setup command tests: the commands on real temporary notebooks with a
// recording picker. A window handle is a plain widget, so the run has an
// application (offscreen).
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <memory>

std::unique_ptr<QObject> make_commands_test();

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int failed = 0;
    for (auto make : { make_commands_test }) {
        auto test = make();
        failed += QTest::qExec(test.get(), argc, argv);
    }
    return failed;
}
