// The document tools' tests: the rules by tables, then the operations, the
// link picker and the popover on real temporary notebooks with fake pages,
// under the offscreen platform.
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <memory>

std::unique_ptr<QObject> make_rules_test();
std::unique_ptr<QObject> make_operations_test();

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int failed = 0;
    for (auto make : { make_rules_test, make_operations_test }) {
        auto test = make();
        failed += QTest::qExec(test.get(), argc, argv);
    }
    return failed;
}
