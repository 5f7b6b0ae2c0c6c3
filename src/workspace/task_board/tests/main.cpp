// The board's operations and its filter commands: one application for both.
#include <QCoreApplication>

int run_commands_tests(int argc, char** argv);
int run_filters_tests(int argc, char** argv);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return run_commands_tests(argc, argv) + run_filters_tests(argc, argv);
}
