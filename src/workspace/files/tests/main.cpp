// The file tests: the model's classes on real notebooks. A window handle is
// a plain widget, so the run has an application (offscreen).
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <functional>
#include <memory>
#include <vector>

std::unique_ptr<QObject> make_apply_test();
std::unique_ptr<QObject> make_prompts_test();
std::unique_ptr<QObject> make_new_document_test();
std::unique_ptr<QObject> make_moves_test();
std::unique_ptr<QObject> make_trash_test();
std::unique_ptr<QObject> make_notebook_test();

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int failed = 0;
    for (auto make : { make_apply_test, make_prompts_test, make_new_document_test, make_moves_test, make_trash_test,
             make_notebook_test }) {
        auto test = make();
        failed += QTest::qExec(test.get(), argc, argv);
    }
    return failed;
}
