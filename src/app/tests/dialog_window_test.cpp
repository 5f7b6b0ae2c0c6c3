// The whole program, run as main runs it, with real clicks: the account and
// sync dialog, opened as a notebook's sharing dialog from its row's menu,
// comes over several turns of the event loop (the window polished while
// its view is still empty, the view's blocks made in a turn of their own)
// and shows complete; it then takes the keys, and Escape gives the
// keyboard back to the main window.
#include "program.h"

#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/workspace/sync/view.h"

#include <QtCore/QEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

using namespace tavrik_desktop;
using app::testing::Program;

namespace {

// The blocks of the dialog's view, at the view's first polish and at its
// window's first show; -1 until then.
class Opening final : public QObject {
public:
    int at_polish = -1;
    int at_show = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget)
            return false;
        if (event->type() == QEvent::Polish && at_polish < 0)
            if (auto* view = qobject_cast<workspace::sync::SyncDialogView*>(widget))
                at_polish = blocks(*view);
        if (event->type() == QEvent::Show && widget->isWindow() && at_show < 0)
            if (auto* view = widget->findChild<workspace::sync::SyncDialogView*>())
                at_show = blocks(*view);
        return false;
    }

private:
    static int blocks(QWidget& view)
    {
        auto* column = view.findChild<QWidget*>(QStringLiteral("tavrik-sync"));
        return column ? int(column->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size()) : -1;
    }
};

} // namespace

class DialogWindowTest : public QObject {
    Q_OBJECT

private slots:
    void the_sharing_dialog_comes_in_steps_and_shows_complete()
    {
        Program program(Program::Files { { "Plan.md", "# Plan\n\nHello\n" } });
        QVERIFY(program.start());
        Opening opening;
        qApp->installEventFilter(&opening);
        QVERIFY(Program::wait_for([&] { return program.click_sidebar_row(QStringLiteral("notebook-toggle"), Qt::RightButton); }));
        QVERIFY(Program::wait_for([] {
            // The notebook row's menu has no name of its own.
            return Program::choose_menu_item(QString(),
                { QString::fromUtf8("Udostępnij…"), QString::fromUtf8("Share…") });
        }));
        QWidget* dialog = nullptr;
        QVERIFY(Program::wait_for([&] {
            const auto others = program.other_windows();
            dialog = others.empty() ? nullptr : others.front();
            return dialog && dialog->findChild<workspace::sync::SyncDialogView*>();
        }));
        qApp->removeEventFilter(&opening);
        QCOMPARE(opening.at_polish, 0);
        QVERIFY2(opening.at_show > 0, qPrintable(QString::number(opening.at_show)));
        QVERIFY(modal::blocks_owner(program.window()));

        // Its keys are its own; Escape closes it once its session is read.
        QVERIFY(Program::wait_for([&] { return QApplication::activeWindow() == dialog; }));
        QVERIFY(Program::wait_for([&] {
            if (dialog->isVisible())
                program.key(Qt::Key_Escape);
            return !dialog->isVisible();
        }));
        QVERIFY(Program::wait_for([&] { return !modal::is_open(program.window()); }));
        QVERIFY(Program::wait_for([&] { return QApplication::activeWindow() == program.window(); }));
    }
};

TAVRIK_PROGRAM_TEST_MAIN(DialogWindowTest)
#include "dialog_window_test.moc"
