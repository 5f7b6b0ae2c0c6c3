// Both test classes of the settings window in one program, under a
// QApplication since the window tests need widgets.
#include "fixture.h"

#include <QtTest/QTest>
#include <QtWidgets/QApplication>

namespace tavrik_desktop::workspace::view::settings::testing {
std::vector<std::function<std::unique_ptr<QObject>()>>& tests()
{
    static std::vector<std::function<std::unique_ptr<QObject>()>> all;
    return all;
}
} // namespace tavrik_desktop::workspace::view::settings::testing

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int failed = 0;
    for (const auto& factory : tavrik_desktop::workspace::view::settings::testing::tests()) {
        auto test = factory();
        failed += QTest::qExec(test.get(), argc, argv);
    }
    return failed;
}
