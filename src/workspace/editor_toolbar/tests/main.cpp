// The editor toolbar's tests: the layout pieces, the note toolbar's state,
// its commands and the opening of the block picker on a workspace with fake
// pages, under the offscreen platform.
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <memory>

std::unique_ptr<QObject> make_toolbar_test();

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    auto test = make_toolbar_test();
    return QTest::qExec(test.get(), argc, argv);
}
