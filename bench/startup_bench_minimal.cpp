// The least Qt Widgets program: one window of the main window's size (or
// of the width and height given), ending at its first expose.
#include <QApplication>

#include <cstdlib>

#include "startup_expose.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(argc >= 3 ? std::atoi(argv[1]) : 1280, argc >= 3 ? std::atoi(argv[2]) : 800);
    window.setWindowTitle(QStringLiteral("Tavrik"));
    window.show();
    FirstExpose::watch(&window);
    return application.exec();
}
