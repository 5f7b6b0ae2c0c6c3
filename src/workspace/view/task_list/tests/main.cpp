// The board's tests need widgets: one application for all of them.
#include <QApplication>

int run_toggle_tests(int argc, char** argv);
int run_view_tests(int argc, char** argv);
int run_background_tests(int argc, char** argv);
int run_task_writes_tests(int argc, char** argv);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    return run_toggle_tests(argc, argv) + run_view_tests(argc, argv) + run_background_tests(argc, argv)
        + run_task_writes_tests(argc, argv);
}
