// The dialog's widgets need an application (offscreen).
#include "fixture.h"

#include <QtWidgets/QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    return tavrik_desktop::workspace::testing::run_registered_tests(argc, argv);
}
