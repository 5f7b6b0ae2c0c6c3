// Runs every test class of the application module in one QApplication.
#include <QApplication>
#include <QTest>

#include <memory>
#include <vector>

// Each factory hands over its test as a plain QObject, so main needs no test class's definition;
// it makes, runs and destroys them one at a time.
std::unique_ptr<QObject> make_arguments_test();
std::unique_ptr<QObject> make_windows_test();
std::unique_ptr<QObject> make_startup_test();
std::unique_ptr<QObject> make_startup_log_test();
std::unique_ptr<QObject> make_program_test();
std::unique_ptr<QObject> make_view_workspace_test();
std::unique_ptr<QObject> make_hand_over_test();

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    int failed = 0;
    for (auto make : { make_arguments_test, make_windows_test, make_startup_test, make_startup_log_test, make_program_test, make_view_workspace_test,
             make_hand_over_test }) {
        auto test = make();
        // qExec returns the number of failed tests, so a failure here does not stop the later
        // classes.
        failed += QTest::qExec(test.get(), argc, argv);
    }
    // The sum is not returned itself: POSIX keeps eight bits of an exit status, so 256 failures
    // would read as 0.
    return failed == 0 ? 0 : 1;
}
