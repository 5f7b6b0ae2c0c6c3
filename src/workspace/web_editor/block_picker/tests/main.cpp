// The block picker's tests: the table's search by tables, then the palette
// on a workspace with fake pages, under the offscreen platform.
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <memory>

std::unique_ptr<QObject> make_rules_test();
std::unique_ptr<QObject> make_picker_test();

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int failed = 0;
    for (auto make : { make_rules_test, make_picker_test }) {
        auto test = make();
        failed += QTest::qExec(test.get(), argc, argv);
    }
    return failed;
}
