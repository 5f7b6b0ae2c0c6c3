/*
 * Gathers test factories in one registry and runs each test object in turn under QtTest. A process
 * started as the keyring test's second run goes to run_keyring_child instead and never reaches the
 * registry.
 */
#include "support.h"

#include <QtCore/QCoreApplication>
#include <QtTest/QTest>

#include <vector>

namespace tavrik_desktop::workspace::sync::testing {

std::vector<std::function<std::unique_ptr<QObject>()>>& registry()
{
    // A function-local static is built on first use, so registering from another file's static
    // initialiser works in whatever order those run.
    static std::vector<std::function<std::unique_ptr<QObject>()>> tests;
    return tests;
}

void register_test(std::function<std::unique_ptr<QObject>()> factory) { registry().push_back(std::move(factory)); }

// The keyring test's second run, on its private bus.
bool keyring_child();
int run_keyring_child(int argc, char** argv);

} // namespace tavrik_desktop::workspace::sync::testing

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (tavrik_desktop::workspace::sync::testing::keyring_child())
        return tavrik_desktop::workspace::sync::testing::run_keyring_child(argc, argv);
    int failed = 0;
    for (const auto& factory : tavrik_desktop::workspace::sync::testing::registry())
        failed += QTest::qExec(factory().get(), argc, argv);
    return failed;
}
