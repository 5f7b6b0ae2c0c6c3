// The inspector's tests need widgets: one application for all of them.
#include "support.h"

#include <QtTest/QTest>
#include <QtWidgets/QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int failed = 0;
    for (const auto& make : tavrik_desktop::workspace::view::task_inspector::testing::test_classes()) {
        auto test = make();
        failed += QTest::qExec(test.get(), argc, argv);
    }
    return failed;
}
