// The least Qt Widgets program: one window of the main window's size,
// ending at its first expose.
#include <QApplication>

#include "startup_expose.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(1280, 800);
    window.setWindowTitle(QStringLiteral("Tavrik"));
    window.show();
    FirstExpose::watch(&window);
    return application.exec();
}
