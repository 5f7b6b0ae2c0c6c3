// Dialogs and popovers as real windows on the offscreen platform, owned by
// plain widgets.
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/modal/colors.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/modal/modal_view.h"
#include "tavrik_desktop/modal/registry.h"

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QTest>

#include <iostream>
#include <memory>
#include <sstream>

using namespace tavrik_desktop::modal;
namespace theme = tavrik_desktop::theme;
namespace preferences = tavrik_desktop::preferences;

namespace {

// Runs what was queued, deletions included, until nothing is left.
void settle()
{
    // A pass delivers only what was queued before it began, so work queued by one round is met by
    // a later one. The fixed count means that a much longer chain of queued work would need more
    // rounds.
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        // Deferred deletions are held back by the plain call when no event loop is running, so
        // they are asked for by type. Without this, the tests that expect a QPointer to become
        // null after settle() would fail.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Window system events, such as activation, are dispatched here and not by
        // sendPostedEvents().
        QCoreApplication::processEvents();
    }
}

// The caller holds the owner. Its modal windows are its children, so they are destroyed with it
// when the test returns, before cleanup() runs.
std::unique_ptr<QWidget> make_owner(QRect geometry = QRect(100, 80, 600, 440))
{
    auto owner = std::make_unique<QWidget>();
    owner->setGeometry(geometry);
    owner->show();
    return owner;
}

Options dialog_options(QSize size = QSize(400, 300))
{
    Options options;
    options.title = QStringLiteral("Okno");
    options.size = size;
    return options;
}

// Setting an anchor is what turns the dialog into a popover. The rectangle is in the owner's
// coordinates.
Options popover_options()
{
    Options options = dialog_options(QSize(300, 200));
    options.anchor = QRectF(40, 30, 80, 24);
    return options;
}

// Makes a content builder. The counter is how tests prove that a refused opening never built
// anything; it must outlive the builder, which keeps only the pointer.
std::function<QWidget*(QWidget*)> label(int* built = nullptr)
{
    return [built](QWidget*) {
        if (built)
            ++*built;
        return new QLabel(QStringLiteral("treść"));
    };
}

// Makes a dismiss guard with a fixed answer. The count tells a guard that refused from one that
// was never asked.
std::function<bool(QWidget*)> answer(bool allowed, int* asked = nullptr)
{
    return [allowed, asked](QWidget*) {
        if (asked)
            ++*asked;
        return allowed;
    };
}

// Counts the presses of one key that reach a widget.
class KeyCounter : public QObject {
public:
    explicit KeyCounter(int key) : m_key(key) {}
    int presses = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == m_key)
            ++presses;
        // Never consumes the event: the filter must observe without changing where the key goes
        // next.
        return false;
    }

private:
    int m_key;
};

// A view whose state decides whether its modal may close.
class BusyView : public QWidget {
public:
    bool busy = true;
};

// A label with `count` steps, each counting in `ran`.
Prepare with_steps(int* ran, int count)
{
    // The steps copy the pointer, not the count, so the caller's variable must live until the last
    // queued step has run or been dropped.
    return [ran, count](QWidget*) {
        Prepared prepared { new QLabel(QStringLiteral("treść")), std::nullopt, {} };
        for (int i = 0; i < count; ++i)
            prepared.steps.push_back([ran] { ++*ran; });
        return prepared;
    };
}

// One pass over what was queued before it (not what the pass queues).
void one_turn()
{
    // Without processEvents() or deferred deletions, a test can look at the window between two
    // queued stages.
    QCoreApplication::sendPostedEvents();
}

// Gives the left content margin as a stand-alone number, or -1 when the window has no padded
// scroll area, which is how the tests recognise bare content.
int padding_of(QWidget* window)
{
    auto* scroll = window->findChild<QScrollArea*>(QStringLiteral("modal-content"));
    return scroll ? scroll->widget()->layout()->contentsMargins().left() : -1;
}

} // namespace

// Each slot opens windows through the modal functions and then looks at both the window and the
// registry. Two moments matter throughout: the registry entry goes as soon as a close is accepted,
// while the window object is only deleted by a later event. That is why many tests check is_open()
// first, call settle(), and only then expect the QPointer to be null.
class WindowTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after each test and each table row, also when the test failed halfway.
    void cleanup()
    {
        // A test's handler captures its local variables by reference, and those are gone by now.
        set_quit_dispatch(nullptr);
        // Owners take their modal windows with them.
        QApplication::closeAllWindows();
        // closeAllWindows() can be stopped by a guard that refuses, so whatever remains is deleted
        // without asking. Deletion is deferred because an owner deletes its child windows, which
        // may come later in this same list.
        for (QWidget* widget : QApplication::topLevelWidgets())
            widget->deleteLater();
        settle();
    }

    void dialogOpensAsAFramedWindowOfItsOwner()
    {
        auto owner = make_owner();
        QPointer<QWidget> dialog = open(owner.get(), dialog_options(), label());
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->parentWidget(), owner.get());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Okno"));
        // Qt itself blocks nothing here; that the owner is blocked is known from the registry,
        // through blocks_owner() below.
        QCOMPARE(dialog->windowModality(), Qt::NonModal);
        Qt::WindowFlags flags = dialog->windowFlags();
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(dialog->findChild<QWidget*>(QStringLiteral("modal-window")));
        // The expected place comes from the same placement function, fed with the owner's geometry
        // and the available area of its screen; an empty anchor selects the dialog rules.
        QCOMPARE(dialog->geometry(),
                 dialog_bounds(QRectF(owner->geometry()), QRectF(owner->screen()->availableGeometry()),
                               QSizeF(400, 300), std::nullopt)
                     .bounds.toRect());

        QVERIFY(is_open(owner.get()));
        QVERIFY(blocks_owner(owner.get()));
        // Any widget of a window stands for it.
        auto* inner = new QWidget(owner.get());
        QVERIFY(is_open(inner));
        QCOMPARE(ModalWindows::get().owner_of(dialog), owner.get());
        // The question is whether a window owns a modal. The dialog is owned and owns none itself.
        QVERIFY(!is_open(dialog));
    }

    void popoverOpensFramelessWithoutBlocking()
    {
        auto owner = make_owner();
        QPointer<QWidget> popover = open(owner.get(), popover_options(), label());
        QVERIFY(popover);
        Qt::WindowFlags flags = popover->windowFlags();
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
        QVERIFY(flags & Qt::FramelessWindowHint);
        QVERIFY(popover->testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(popover->findChild<QWidget*>(QStringLiteral("popover-frame")));
        // The anchor ends at 80 + 30 + 24 = 134 on the screen. With the 3 px gap, the 200 px
        // popover ends at 337, well inside the 600 px offscreen display, so it goes below.
        QCOMPARE(modal_of(popover)->arrow()->side, PopoverSide::Below);
        // Equal limits fix the size, so the popover cannot be resized away from the shape and
        // arrow computed for it.
        QCOMPARE(popover->minimumSize(), popover->maximumSize());
        QVERIFY(is_open(owner.get()));
        QVERIFY(!blocks_owner(owner.get()));
    }

    void popoverShowsOnlyItsOutline()
    {
        auto owner = make_owner();
        QPointer<QWidget> popover = open(owner.get(), popover_options(), label());
        QImage image = popover->grab().toImage();
        int w = image.width();
        int h = image.height();
        // Outside the rounded corners and beside the arrow: nothing.
        QCOMPARE(image.pixelColor(2, 10).alpha(), 0);
        QCOMPARE(image.pixelColor(2, h - 3).alpha(), 0);
        QCOMPARE(image.pixelColor(w - 3, h - 3).alpha(), 0);
        // The arrow stands at the middle of the width, so a quarter of the way along, row 3 lies
        // in the arrow's band but beside the arrow.
        QCOMPARE(image.pixelColor(w / 4, 3).alpha(), 0);
        // Inside: the popover colour.
        QCOMPARE(image.pixelColor(w / 2, h - 20), colors().popover);
    }

    void dialogBackground_data()
    {
        QTest::addColumn<bool>("transparent");
        QTest::newRow("filled") << false;
        QTest::newRow("transparent") << true;
    }

    void dialogBackground()
    {
        QFETCH(bool, transparent);
        auto owner = make_owner();
        Options options = dialog_options();
        options.transparent = transparent;
        options.bare = true;
        // Bare content made of a plain widget adds no padding and no text, so the sampled pixel
        // shows the modal's own background.
        QPointer<QWidget> dialog = open(owner.get(), options, [](QWidget*) { return new QWidget; });
        Modal* modal = modal_of(dialog);
        QImage image(modal->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(1, 2, 3));
        // DrawChildren alone leaves out the window background that render() would otherwise paint
        // first. A transparent modal then lets the image's fill show through.
        modal->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        QColor seen = image.pixelColor(10, 10);
        QCOMPARE(seen, transparent ? QColor(1, 2, 3) : colors().background);
        // The text colour is set in both cases; transparency only drops the fill.
        QCOMPARE(modal->palette().color(QPalette::WindowText), colors().foreground);
    }

    void contentPadding_data()
    {
        QTest::addColumn<bool>("popover");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<bool>("bare");
        QTest::addColumn<int>("padding");
        QTest::newRow("dialog") << false << false << false << 24;
        QTest::newRow("compact dialog") << false << true << false << 18;
        QTest::newRow("popover") << true << false << false << 12;
        // Bare content gets no scroll area at all, which padding_of() reports as -1. That differs
        // from a scroll area with a margin of 0.
        QTest::newRow("bare dialog") << false << false << true << -1;
        QTest::newRow("bare popover") << true << false << true << -1;
    }

    void contentPadding()
    {
        QFETCH(bool, popover);
        QFETCH(bool, compact);
        QFETCH(bool, bare);
        QFETCH(int, padding);
        auto owner = make_owner();
        Options options = popover ? popover_options() : dialog_options();
        options.compact = compact;
        options.bare = bare;
        QPointer<QWidget> window = open(owner.get(), options, label());
        QVERIFY(window);
        QCOMPARE(padding_of(window), padding);
        // Guards the -1 rows: the content must still be in the window when the scroll area is not.
        QVERIFY(window->findChild<QLabel*>());
    }

    void dialogSizes_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QSize>("maximum");
        // Qt's default maximum, meaning that the dialog may grow without limit.
        const QSize unbounded(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        QTest::newRow("small keeps its size as minimum") << QSize(300, 150) << false << QSize(300, 150) << unbounded;
        // The offscreen display (800 × 600) cuts 780 × 700 to 768 × 512 first.
        QTest::newRow("large gets 320 x 200") << QSize(780, 700) << false << QSize(320, 200) << unbounded;
        // Compact dialogs have minimum equal to maximum, so the 320 px limit on the minimum width
        // does not apply to them.
        QTest::newRow("compact is fixed") << QSize(360, 148) << true << QSize(360, 148) << QSize(360, 148);
    }

    void dialogSizes()
    {
        QFETCH(QSize, size);
        QFETCH(bool, compact);
        QFETCH(QSize, minimum);
        QFETCH(QSize, maximum);
        auto owner = make_owner();
        Options options = dialog_options(size);
        options.compact = compact;
        QPointer<QWidget> dialog = open(owner.get(), options, label());
        QVERIFY(dialog);
        QCOMPARE(dialog->minimumSize(), minimum);
        QCOMPARE(dialog->maximumSize(), maximum);
    }

    void secondOpenRaisesTheDialogAndOpensNothing()
    {
        auto owner = make_owner();
        QPointer<QWidget> dialog = open(owner.get(), dialog_options(), label());
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        // The owner has to be active first, or the later check could not tell that the second
        // opening raised the dialog.
        owner->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), owner.get());

        int built = 0;
        // A refused opening returns null, so a caller must not take null to mean that no modal is
        // there.
        QVERIFY(!open(owner.get(), dialog_options(), label(&built)));
        QCOMPARE(built, 0);
        QTRY_COMPARE(QApplication::activeWindow(), dialog.data());
        // The entry still names the first dialog: raising it replaces nothing.
        QCOMPARE(ModalWindows::get().entry(owner.get())->window, dialog);
    }

    void secondOpenOverAPopoverOrPromptDoesNothing()
    {
        auto owner = make_owner();
        QPointer<QWidget> popover = open(owner.get(), popover_options(), label());
        QVERIFY(QTest::qWaitForWindowActive(popover));
        owner->activateWindow();
        // Losing activation closes the popover; open a fresh one and keep it.
        settle();
        popover = open(owner.get(), popover_options(), label());
        QVERIFY(popover);
        int built = 0;
        QVERIFY(!open(owner.get(), dialog_options(), label(&built)));
        QCOMPARE(built, 0);
        // Gives any raise or close queued by the refused opening the chance to run before the
        // popover is checked.
        settle();
        QVERIFY(popover);
        QCOMPARE(ModalWindows::get().entry(owner.get())->window, popover);

        auto prompting = make_owner();
        // An owner with a confirmation counts as having something open, so new modals are refused,
        // but it is not reported as blocked.
        Confirmations::get().insert(prompting.get());
        QVERIFY(is_open(prompting.get()));
        QVERIFY(!blocks_owner(prompting.get()));
        QVERIFY(!open(prompting.get(), dialog_options(), label(&built)));
        QCOMPARE(built, 0);
        // The set is keyed by the owner and filled by hand here, so it is emptied by hand before
        // the owner is destroyed.
        Confirmations::get().remove(prompting.get());
        QVERIFY(!is_open(prompting.get()));
    }

    void ownersAreIndependent()
    {
        auto first = make_owner();
        auto second = make_owner(QRect(300, 100, 400, 300));
        QPointer<QWidget> a = open(first.get(), dialog_options(), label());
        QPointer<QWidget> b = open(second.get(), dialog_options(), label());
        QVERIFY(a && b);
        QCOMPARE(ModalWindows::get().owner_of(a), first.get());
        QCOMPARE(ModalWindows::get().owner_of(b), second.get());
        // The dialog itself is passed, so the close acts at once and only on the entry of the
        // dialog's own owner.
        close(a);
        settle();
        QVERIFY(!a);
        QVERIFY(!is_open(first.get()));
        QVERIFY(is_open(second.get()));
    }

    void lateCloseOfAnOlderWindowKeepsTheNewerEntry()
    {
        auto owner = make_owner();
        QPointer<QWidget> older = open(owner.get(), dialog_options(), label());
        // The owner's entry is taken over while the older window still lingers.
        unregister(owner.get(), older, ActivateOwner::No);
        // This opening succeeds although the older window still exists: what counts is the
        // registry entry, not the child windows of the owner.
        QPointer<QWidget> newer = open(owner.get(), dialog_options(), label());
        QVERIFY(newer && older);

        // Names the owner and a window that no longer holds its entry. The call must compare the
        // window as well, or it would remove the newer dialog's entry and leave the owner
        // unblocked under an open dialog.
        unregister(owner.get(), older, ActivateOwner::Yes);
        // The older window's own closing path must not touch the newer entry either.
        older->close();
        settle();
        QVERIFY(!older);
        QCOMPARE(ModalWindows::get().entry(owner.get())->window, newer);
        QVERIFY(blocks_owner(owner.get()));
    }

    void lastDismissGuardWins()
    {
        int first = 0;
        int second = 0;
        Options options = dialog_options();
        // The setter replaces the guard and does not chain it, so the first one is never asked.
        options.on_dismiss(answer(false, &first)).on_dismiss(answer(true, &second));
        auto owner = make_owner();
        QPointer<QWidget> dialog = open(owner.get(), options, label());
        QVERIFY(modal_of(dialog)->can_dismiss());
        QCOMPARE(first, 0);
        QCOMPARE(second, 1);
    }

    void escapeAsksTheGuardAndIsConsumed_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::newRow("escape") << int(Qt::Key_Escape) << Qt::KeyboardModifiers(Qt::NoModifier);
        QTest::newRow("shift escape") << int(Qt::Key_Escape) << Qt::KeyboardModifiers(Qt::ShiftModifier);
        QTest::newRow("ctrl-w") << int(Qt::Key_W) << Qt::KeyboardModifiers(Qt::ControlModifier);
    }

    void escapeAsksTheGuardAndIsConsumed()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        auto owner = make_owner();
        bool allowed = false;
        int asked = 0;
        Options options = dialog_options();
        // Captured by reference, so the test can change the answer while the dialog stays open.
        options.on_dismiss([&](QWidget*) {
            ++asked;
            return allowed;
        });
        QPointer<QWidget> dialog = open(owner.get(), options, label());
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        KeyCounter counter(key);
        // The filter sits on the dialog, the parent side of the modal that has the focus. A key
        // the modal did not accept would travel up and be counted here.
        dialog->installEventFilter(&counter);
        Modal* modal = modal_of(dialog);
        QCOMPARE(QApplication::focusWidget(), modal);

        // With the guard refusing, the key is still consumed: it is asked once and nothing reaches
        // the dialog.
        QTest::keyClick(modal, Qt::Key(key), modifiers);
        settle();
        QVERIFY(dialog);
        QCOMPARE(asked, 1);
        QCOMPARE(counter.presses, 0);
        QVERIFY(is_open(owner.get()));

        allowed = true;
        QTest::keyClick(modal, Qt::Key(key), modifiers);
        // The entry is gone before settle(), while the window still exists. The key release that
        // follows the press therefore still has a live widget to go to.
        QVERIFY(!is_open(owner.get()));
        settle();
        QVERIFY(!dialog);
        QCOMPARE(counter.presses, 0);
        // Leaving by the modal's own keys activates the owner.
        QTRY_COMPARE(QApplication::activeWindow(), owner.get());
    }

    void quitClosesTheDialogThenQuitsThroughTheOwner()
    {
        auto owner = make_owner();
        QList<QWidget*> quits;
        // Starts as true, so the final check fails unless the handler has run and found the modal
        // closed.
        bool open_when_quitting = true;
        set_quit_dispatch([&](QWidget* target) {
            quits << target;
            open_when_quitting = is_open(target);
        });
        bool allowed = false;
        Options options = dialog_options();
        options.on_dismiss([&](QWidget*) { return allowed; });
        QPointer<QWidget> dialog = open(owner.get(), options, label());
        QVERIFY(QTest::qWaitForWindowActive(dialog));

        QTest::keyClick(modal_of(dialog), Qt::Key_Q, Qt::ControlModifier);
        settle();
        QVERIFY(dialog);
        // A refused close cancels the quit as well; nothing stays queued for later.
        QVERIFY(quits.isEmpty());

        allowed = true;
        QTest::keyClick(modal_of(dialog), Qt::Key_Q, Qt::ControlModifier);
        // The quit waits for the current event to end.
        QVERIFY(quits.isEmpty());
        settle();
        QVERIFY(!dialog);
        // The handler gets the owner and not the dialog, which has already been closed by then.
        QCOMPARE(quits, QList<QWidget*>({ owner.get() }));
        QVERIFY(!open_when_quitting);
    }

    void closeButtonAsksTheGuard()
    {
        auto owner = make_owner();
        bool allowed = false;
        Options options = dialog_options();
        options.on_dismiss([&](QWidget*) { return allowed; });
        QPointer<QWidget> dialog = open(owner.get(), options, label());
        // close() returns false when the close event is refused, and the window then stays visible
        // and registered.
        QVERIFY(!dialog->close());
        settle();
        QVERIFY(dialog && dialog->isVisible());
        QVERIFY(is_open(owner.get()));

        allowed = true;
        QVERIFY(dialog->close());
        // The window manager's close button takes the same path as this call, so the entry must go
        // with the accepted close and not wait for the deletion.
        QVERIFY(!is_open(owner.get()));
        settle();
        QVERIFY(!dialog);
    }

    void dialogAcceptAndRejectGoThroughTheRegistry()
    {
        auto owner = make_owner();
        Options options = dialog_options();
        options.on_dismiss(answer(false));
        QPointer<QWidget> dialog = open(owner.get(), options, label());
        auto* as_dialog = qobject_cast<QDialog*>(dialog.data());
        QVERIFY(as_dialog);
        // reject() asks the guard, and this one refuses, so the dialog stays.
        as_dialog->reject();
        settle();
        QVERIFY(dialog && is_open(owner.get()));
        // accept() closes although the same guard would refuse: the guard protects against
        // dismissal, not against finishing the dialog.
        as_dialog->accept();
        QVERIFY(!is_open(owner.get()));
        settle();
        QVERIFY(!dialog);
    }

    void viewGuardReadsTheView()
    {
        auto owner = make_owner();
        QPointer<BusyView> view;
        Options options = dialog_options();
        int options_guard = 0;
        options.on_dismiss(answer(true, &options_guard));
        // The guard given here reads the typed view and takes the place of the one in the options,
        // whose count stays at 0 to the end.
        QPointer<QWidget> dialog = open_view(
            owner.get(), options,
            [&](QWidget*) {
                view = new BusyView;
                return view.data();
            },
            [](const BusyView& state) { return !state.busy; });
        QVERIFY(dialog && view);
        Modal* modal = modal_of(dialog);
        QVERIFY(!modal->can_dismiss());
        // Cancelling the modal goes through the guard, so a busy view keeps the window open.
        modal->cancel();
        settle();
        QVERIFY(dialog);
        view->busy = false;
        QVERIFY(modal->can_dismiss());
        // A view that is gone no longer holds its window.
        view->busy = true;
        // The view was set busy just before. Its deletion must lift the hold, or the window could
        // never be dismissed again.
        delete view;
        QVERIFY(modal->can_dismiss());
        QCOMPARE(options_guard, 0);
        modal->cancel();
        settle();
        QVERIFY(!dialog);
    }

    void popoverClosesOnDeactivationAfterItWasActive()
    {
        auto owner = make_owner();
        auto elsewhere = make_owner(QRect(50, 50, 200, 200));
        QPointer<QWidget> popover = open(owner.get(), popover_options(), label());
        // The wait is needed: a popover that has not yet been active ignores losing activation.
        QVERIFY(QTest::qWaitForWindowActive(popover));

        elsewhere->activateWindow();
        QTRY_VERIFY(!popover);
        QVERIFY(!is_open(owner.get()));
        settle();
        // The activation stays where the user went.
        QCOMPARE(QApplication::activeWindow(), elsewhere.get());
    }

    void popoverStaysUntilItHasBeenActive()
    {
        auto owner = make_owner();
        QPointer<QWidget> popover = open(owner.get(), popover_options(), label());
        // Before the window system has activated it.
        QEvent deactivate(QEvent::WindowDeactivate);
        // Sent directly and without waiting for activation. Acting on it would close a popover
        // while it is still opening.
        QApplication::sendEvent(popover, &deactivate);
        QVERIFY(popover && popover->isVisible());
        QVERIFY(is_open(owner.get()));
    }

    void popoverDeactivationAsksTheGuard()
    {
        auto owner = make_owner();
        auto elsewhere = make_owner(QRect(50, 50, 200, 200));
        Options options = popover_options();
        options.on_dismiss(answer(false));
        QPointer<QWidget> popover = open(owner.get(), options, label());
        QVERIFY(QTest::qWaitForWindowActive(popover));
        elsewhere->activateWindow();
        // Waits until the other window is really active, so the popover has lost activation before
        // it is checked; otherwise the test could pass with the guard never consulted.
        QTRY_COMPARE(QApplication::activeWindow(), elsewhere.get());
        settle();
        QVERIFY(popover);
        QVERIFY(is_open(owner.get()));
    }

    void cancelButtonClosesWithoutTheGuard()
    {
        auto owner = make_owner();
        int asked = 0;
        Options options = dialog_options();
        options.on_dismiss(answer(false, &asked));
        QPushButton* cancel = nullptr;
        // The builder runs inside open(), so the button pointer is set as soon as the call
        // returns.
        QPointer<QWidget> dialog = open(owner.get(), options, [&](QWidget*) {
            cancel = cancel_button();
            return form(new QLabel(QStringLiteral("pole")), actions({ cancel }));
        });
        QCOMPARE(cancel->objectName(), QStringLiteral("cancel"));
        QCOMPARE(cancel->text(), QStringLiteral("Anuluj"));
        QTest::mouseClick(cancel, Qt::LeftButton);
        // The click unregisters the modal at once, but the deletion waits, as the button is still
        // handling its own click.
        QVERIFY(!is_open(owner.get()));
        settle();
        QVERIFY(!dialog);
        // The guard would have refused; the count shows that it was passed by and not overruled.
        QCOMPARE(asked, 0);
    }

    void formKeepsItsFooter()
    {
        QWidget* footer = actions({ new QPushButton(QStringLiteral("Zapisz")) });
        auto* tall = new QWidget;
        // Far taller than the form, so the body must scroll, or else it would push the footer out
        // of view.
        tall->setMinimumHeight(900);
        std::unique_ptr<QWidget> layout(form(tall, footer));
        layout->resize(300, 200);
        layout->show();
        QVERIFY(QTest::qWaitForWindowExposed(layout.get()));
        auto* scroll = layout->findChild<QScrollArea*>(QStringLiteral("form-scroll"));
        QVERIFY(scroll);
        QCOMPARE(scroll->widget()->layout()->contentsMargins(), QMargins(16, 16, 16, 16));
        auto* bottom = layout->findChild<QWidget*>(QStringLiteral("form-footer"));
        int footer_height = bottom->height();
        QVERIFY(footer_height >= footer->sizeHint().height() + 17);
        // The body scrolls; the footer sits at the bottom with its height.
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        // QRect::bottom() is top + height - 1, so a footer flush with the lower edge of a 120 px
        // form ends at 119.
        QCOMPARE(bottom->geometry().bottom(), layout->height() - 1);
        layout->resize(300, 120);
        QTRY_COMPARE(bottom->geometry().bottom(), 119);
        // When the form shrinks, the scroll area gives up the height and the footer keeps its own.
        QCOMPARE(bottom->height(), footer_height);

        auto* row = footer->layout();
        QCOMPARE(row->contentsMargins(), QMargins(0, 4, 0, 0));
        QCOMPARE(row->spacing(), 8);
        // Right-aligned: a stretch comes before the buttons.
        QVERIFY(row->itemAt(0)->spacerItem());
    }

    void unopenableWindowIsReportedAndNotRegistered()
    {
        auto owner = make_owner();
        std::ostringstream captured;
        std::streambuf* original = std::cerr.rdbuf(captured.rdbuf());
        QPointer<QWidget> window = open(owner.get(), dialog_options(), [](QWidget*) { return nullptr; });
        // Restored before the first check: a failing QVERIFY returns at once and would leave
        // std::cerr writing into a destroyed buffer.
        std::cerr.rdbuf(original);
        QVERIFY(!window);
        QVERIFY(!is_open(owner.get()));
        QVERIFY(QString::fromStdString(captured.str()).startsWith(QStringLiteral("Unable to open Tavrik dialog: ")));
        QVERIFY(captured.str().ends_with('\n'));
        settle();
        // Also checks that no dialog half built before the failure stays behind as a top-level
        // window.
        for (QWidget* widget : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<QDialog*>(widget));
    }

    void withOwnerRunsInTheOwner()
    {
        auto owner = make_owner();
        // No modal: the window itself, never an error.
        auto here = with_owner(owner.get(), [](QWidget* target) { return target; });
        QVERIFY(here);
        QCOMPARE(*here, owner.get());

        QPointer<QWidget> dialog = open(owner.get(), dialog_options(), label());
        // Called with a widget inside the modal, the work is still handed the owner.
        auto there = with_owner(modal_of(dialog), [](QWidget* target) { return target; });
        QVERIFY(there);
        QCOMPARE(*there, owner.get());

        // The owner closed: nothing runs.
        int runs = 0;
        // The owner object stays alive in its unique_ptr; being closed is enough for the lookup to
        // report an error instead of running the work.
        owner->close();
        auto gone = with_owner(dialog, [&](QWidget*) { ++runs; });
        QVERIFY(!gone);
        QCOMPARE(gone.error().message, std::string("window not found"));
        QCOMPARE(gone.error().kind, tavrik_common::ErrorKind::NotFound);
        QCOMPARE(runs, 0);
    }

    void closeThenFromTheOwnerClosesItsModalFirst()
    {
        auto owner = make_owner();
        QPointer<QWidget> dialog = open(owner.get(), dialog_options(), label());
        QList<QWidget*> targets;
        // Starts as true, so only a run that found the modal already closed can turn it false.
        bool open_when_run = true;
        close_then(owner.get(), [&](QWidget* target) {
            targets << target;
            open_when_run = is_open(target);
        });
        // Both the close and the work wait for the current event to end.
        QVERIFY(targets.isEmpty());
        QVERIFY(is_open(owner.get()));
        settle();
        QVERIFY(!dialog);
        QCOMPARE(targets, QList<QWidget*>({ owner.get() }));
        QVERIFY(!open_when_run);

        // With no modal at all, the work still runs later in the window.
        close_then(owner.get(), [&](QWidget* target) { targets << target; });
        // Still one target: the work is deferred even when there is nothing to close, so callers
        // get the same order in both cases.
        QCOMPARE(targets.size(), 1);
        settle();
        QCOMPARE(targets.size(), 2);
    }

    void closeThenFromTheModalRunsInTheOwner()
    {
        auto owner = make_owner();
        QPointer<QWidget> popover = open(owner.get(), popover_options(), label());
        QWidget* target_seen = nullptr;
        bool may_open = false;
        close_then(modal_of(popover), [&](QWidget* target) {
            target_seen = target;
            may_open = open(target, dialog_options(), label()) != nullptr;
        });
        // From inside the modal the close happens at once and only the work waits, unlike the call
        // from the owner above.
        QVERIFY(!is_open(owner.get()));
        settle();
        QCOMPARE(target_seen, owner.get());
        // The new dialog can open because the popover's entry was removed before the work ran.
        QVERIFY(may_open);
        QVERIFY(blocks_owner(owner.get()));
    }

    void closeThenDropsWorkForAClosedWindow()
    {
        auto owner = make_owner();
        int runs = 0;
        close_then(owner.get(), [&](QWidget*) { ++runs; });
        // The owner goes while the work is still queued. The work must be dropped, as the widget
        // it would be handed no longer exists.
        owner.reset();
        settle();
        QCOMPARE(runs, 0);
    }

    void raiseActivatesOnlyADialog()
    {
        auto owner = make_owner();
        QPointer<QWidget> dialog = open(owner.get(), dialog_options(), label());
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        owner->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), owner.get());
        raise(owner.get());
        // raise() only queues the activation, so the owner is still active right after the call.
        QCOMPARE(QApplication::activeWindow(), owner.get());
        QTRY_COMPARE(QApplication::activeWindow(), dialog.data());
    }

    void refreshChildRedrawsInTheNewColours()
    {
        auto owner = make_owner();
        QPointer<QWidget> popover = open(owner.get(), popover_options(), label());
        // The owner re-applies its palette, then asks its child to redraw.
        theme::QtWindowPort port(owner.get());
        theme::ActivePalette light;
        light.theme = preferences::ThemePreference::Light;
        theme::apply_palette(light, port);
        settle();
        // Copied before the switch, because colors() answers for the theme in force when it is
        // called.
        const QColor light_text = colors().popover_foreground;
        theme::ActivePalette dark;
        dark.theme = preferences::ThemePreference::Dark;
        theme::apply_palette(dark, port);
        refresh_child(owner.get());
        settle();
        const Colors now = colors();
        QVERIFY(now.popover_foreground != light_text);
        QCOMPARE(now.popover_foreground, theme::to_qcolor(theme::kit().colours.popover_foreground));
        Modal* modal = modal_of(popover);
        // The modal and the popover's body use two different text colours, so both have to be
        // refreshed.
        QCOMPARE(modal->palette().color(QPalette::WindowText), now.foreground);
        auto* body = popover->findChild<QWidget*>(QStringLiteral("popover-body"));
        QCOMPARE(body->palette().color(QPalette::WindowText), now.popover_foreground);
    }

    // The modal's root holds the keyboard focus as its window opens and
    // activates, and covers all of it: taking or losing the focus draws
    // nothing again, as nothing it draws shows the focus.
    void theFocusComingAndGoingDrawsNothingAgain()
    {
        struct Drawn final : QLabel {
            using QLabel::QLabel;
            int paints = 0;
            void paintEvent(QPaintEvent* event) override
            {
                ++paints;
                QLabel::paintEvent(event);
            }
        };
        auto owner = make_owner();
        QPointer<Drawn> content;
        QPointer<QLineEdit> field;
        QPointer<QWidget> window = open(owner.get(), dialog_options(), [&](QWidget*) {
            auto* column = new QWidget;
            auto* layout = new QVBoxLayout(column);
            // The label sits beside the line edit. A focus change redraws the field itself, but
            // the label only if an ancestor is drawn again.
            layout->addWidget(content = new Drawn(QStringLiteral("treść")));
            layout->addWidget(field = new QLineEdit);
            return column;
        });
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        Modal* root = modal_of(window);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(root));
        QTRY_VERIFY(content->paints > 0);
        // Lets the paints that belong to opening finish, so the number taken next is a stable
        // base.
        settle();
        const int drawn = content->paints;
        field->setFocus(Qt::TabFocusReason);
        settle();
        root->setFocus(Qt::OtherFocusReason);
        settle();
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(root));
        QCOMPARE(content->paints, drawn);
    }

    // With steps, the window is open at once and shows only after them: it
    // is styled in a turn of its own, then runs each step in a turn of its
    // own, is laid out, and shows, complete; its owner hears of it then.
    void stepsRunTurnByTurnBeforeTheWindowShows()
    {
        auto owner = make_owner();
        int announced = 0;
        // The registry outlives the test. With the owner as context, the connection ends when the
        // owner is destroyed.
        QObject::connect(&ModalWindows::get(), &ModalWindows::changed, owner.get(), [&](QWidget* changed) {
            if (changed == owner.get())
                ++announced;
        });
        QStringList seen;
        QPointer<QLabel> content;
        QPointer<QWidget> window = open_prepared(owner.get(), dialog_options(), [&](QWidget*) {
            content = new QLabel(QStringLiteral("treść"));
            Prepared prepared { content, std::nullopt, {} };
            prepared.steps.push_back([&] {
                // Polishing is when Qt applies the style. The attribute is read inside the step to
                // prove that styling came before it.
                seen << QStringLiteral("first, polished: %1").arg(content->testAttribute(Qt::WA_WState_Polished));
            });
            prepared.steps.push_back([&] { seen << QStringLiteral("second"); });
            return prepared;
        });
        QVERIFY(window);
        QVERIFY(is_open(owner.get()));
        QVERIFY(blocks_owner(owner.get()));
        // The entry exists while the window is hidden, so the owner is already blocked and a
        // second opening is refused.
        QCOMPARE(ModalWindows::get().entry(owner.get())->window, window);
        QVERIFY(!window->isVisible());
        one_turn();
        QVERIFY(content->testAttribute(Qt::WA_WState_Polished));
        QCOMPARE(seen, QStringList());
        one_turn();
        QCOMPARE(seen, QStringList { "first, polished: 1" });
        one_turn();
        QCOMPARE(seen, (QStringList { "first, polished: 1", "second" }));
        QVERIFY(!window->isVisible());
        QCOMPARE(announced, 0);
        // Layout and showing take two more turns, and a third is used when content of this kind is
        // first drawn off the screen, so the number depends on what was staged earlier.
        for (int i = 0; i < 3 && !window->isVisible(); ++i)
            one_turn();
        QVERIFY(window->isVisible());
        QCOMPARE(announced, 1);
        QCOMPARE(seen.size(), 2);
        QVERIFY(QTest::qWaitForWindowActive(window));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(modal_of(window)));
    }

    // The first staged window of its content's kind is drawn once off the
    // screen, laid out and complete, in a turn of its own after its steps
    // and before the turn that shows it, so that its first frame on the
    // screen finds its pictures and glyphs made; the next of that kind finds
    // them kept and shows a turn sooner, drawn on the screen only; one that
    // names another kind is drawn off the screen first again. A window
    // opened without steps is not drawn off the screen.
    void aStagedWindowIsDrawnOnceBeforeItShows()
    {
        struct Drawn final : QLabel {
            using QLabel::QLabel;
            // For each paint, whether the window was visible and how large the label was; an entry
            // with false is an off-screen drawing.
            std::vector<std::pair<bool, QSize>> paints;
            void paintEvent(QPaintEvent* event) override
            {
                paints.emplace_back(window()->isVisible(), size());
                QLabel::paintEvent(event);
            }
        };
        auto owner = make_owner();
        QPointer<Drawn> content;
        bool stepped = false;
        QPointer<QWidget> window = open_prepared(owner.get(), dialog_options(), [&](QWidget*) {
            content = new Drawn(QStringLiteral("treść"));
            Prepared prepared { content, std::nullopt, {} };
            prepared.steps.push_back([&] { stepped = true; });
            return prepared;
        });
        // Styled, then the step, then the layout: nothing drawn yet.
        for (int i = 0; i < 3; ++i)
            one_turn();
        QVERIFY(stepped);
        QVERIFY(content->paints.empty());
        one_turn();
        QCOMPARE(content->paints.size(), std::size_t(1));
        QVERIFY(!content->paints.front().first);
        // A size that is not empty shows that the layout came before the off-screen drawing.
        QVERIFY(!content->paints.front().second.isEmpty());
        QVERIFY(!window->isVisible());
        one_turn();
        QVERIFY(window->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY(content->paints.size() > 1);
        // The drawing made in advance is only of use if the label has the same size on the screen.
        QCOMPARE(content->paints.back().second, content->paints.front().second);
        close(window);
        settle();

        window = open_prepared(owner.get(), dialog_options(), [&](QWidget*) {
            content = new Drawn(QStringLiteral("treść"));
            Prepared prepared { content, std::nullopt, {} };
            prepared.steps.push_back([] { });
            return prepared;
        });
        // Style, step, layout, show: four turns, one fewer than the first window, because this
        // kind has already been drawn. The windows of this test therefore depend on their order.
        for (int i = 0; i < 4; ++i)
            one_turn();
        QVERIFY(window->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY(!content->paints.empty());
        for (const auto& [shown, size] : content->paints)
            QVERIFY(shown);
        close(window);
        settle();

        // The same class naming another kind in its step (another page of
        // one window) is drawn off the screen first again.
        window = open_prepared(owner.get(), dialog_options(), [&](QWidget*) {
            content = new Drawn(QStringLiteral("treść"));
            Prepared prepared { content, std::nullopt, {} };
            // Set by a step and not by the builder, so the kind has to be read after the steps
            // have run.
            prepared.steps.push_back([&] { content->setProperty(CONTENT_KIND, QStringLiteral("another")); });
            return prepared;
        });
        // The same four turns now end with the off-screen drawing, and the window needs a fifth to
        // show.
        for (int i = 0; i < 4; ++i)
            one_turn();
        QCOMPARE(content->paints.size(), std::size_t(1));
        QVERIFY(!content->paints.front().first);
        QVERIFY(!window->isVisible());
        one_turn();
        QVERIFY(window->isVisible());
        close(window);
        settle();

        QPointer<Drawn> plain;
        window = open(owner.get(), dialog_options(), [&](QWidget*) { return plain = new Drawn(QStringLiteral("x")); });
        QVERIFY(window && window->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY(!plain->paints.empty());
        for (const auto& [shown, size] : plain->paints)
            QVERIFY(shown);
    }

    // Closed from either side before it shows, it never shows nor runs
    // another step (from the owner the close is deferred: the step already
    // queued runs first), and the owner may open another.
    void aWindowClosedBeforeItShowsStaysClosed_data()
    {
        QTest::addColumn<bool>("from_owner");
        // Three steps are prepared, and one has run when the close is asked for. From the owner
        // the second is already queued ahead of the close, giving 2; from the modal the count
        // stays at 1.
        QTest::addColumn<int>("steps_run");
        QTest::newRow("from the owner") << true << 2;
        QTest::newRow("from the modal") << false << 1;
    }
    void aWindowClosedBeforeItShowsStaysClosed()
    {
        QFETCH(bool, from_owner);
        QFETCH(int, steps_run);
        auto owner = make_owner();
        int ran = 0;
        QPointer<QWidget> window = open_prepared(owner.get(), dialog_options(), with_steps(&ran, 3));
        one_turn();
        // The first turn only styles the window; this second one runs the first step.
        one_turn();
        QCOMPARE(ran, 1);
        close(from_owner ? owner.get() : window.data());
        settle();
        QVERIFY(!window);
        QCOMPARE(ran, steps_run);
        QVERIFY(!is_open(owner.get()));
        QPointer<QWidget> next = open(owner.get(), dialog_options(), label());
        QVERIFY(next && next->isVisible());
    }

    // A second opening while the first is still to show builds nothing and
    // opens nothing; the first shows once.
    void aSecondOpeningBeforeTheFirstShowsOpensNothing()
    {
        auto owner = make_owner();
        int ran = 0;
        QPointer<QWidget> first = open_prepared(owner.get(), dialog_options(), with_steps(&ran, 1));
        int again = 0;
        int built = 0;
        QVERIFY(!open_prepared(owner.get(), dialog_options(), with_steps(&again, 1)));
        QVERIFY(!open(owner.get(), dialog_options(), label(&built)));
        // Raising a window that is still to show must neither show it early nor make it show
        // twice.
        raise(owner.get());
        settle();
        QVERIFY(first && first->isVisible());
        QCOMPARE(ran, 1);
        QCOMPARE(again, 0);
        QCOMPARE(built, 0);
        int dialogs = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            dialogs += qobject_cast<QDialog*>(widget) != nullptr;
        // Earlier tests leave no dialogs behind, since cleanup() deletes every top-level window,
        // so the one counted here is the first.
        QCOMPARE(dialogs, 1);
    }

    // A click or key for the owner before the window shows finishes it at
    // once: it shows with every step run; the click is consumed, as the
    // open window would have it, and the key is the window's.
    void ownerInputBeforeTheWindowShowsFinishesIt()
    {
        auto owner = make_owner();
        auto* button = new QPushButton(QStringLiteral("x"), owner.get());
        button->setGeometry(10, 10, 80, 30);
        button->show();
        int clicks = 0;
        QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
        int ran = 0;
        QPointer<QWidget> window = open_prepared(owner.get(), dialog_options(), with_steps(&ran, 2));
        QTest::mouseClick(button, Qt::LeftButton);
        // The remaining steps run inside the click, without a turn of the event loop, so the user
        // never meets a window that is only partly prepared.
        QCOMPARE(ran, 2);
        QVERIFY(window->isVisible());
        // The button belongs to an owner that is now blocked, so the click that completed the
        // window must not press it as well.
        QCOMPARE(clicks, 0);
        close(window);
        settle();

        ran = 0;
        int asked = 0;
        Options options = dialog_options();
        options.on_dismiss(answer(true, &asked));
        KeyCounter owner_keys(Qt::Key_Escape);
        // Counts what the owner's button gets; the redirected Escape must not show up here.
        button->installEventFilter(&owner_keys);
        button->setFocus();
        window = open_prepared(owner.get(), std::move(options), with_steps(&ran, 2));
        QTest::keyClick(button, Qt::Key_Escape);
        QCOMPARE(ran, 2);
        QCOMPARE(owner_keys.presses, 0);
        // Escape reached the modal window: asked, and closed.
        QCOMPARE(asked, 1);
        QVERIFY(!is_open(owner.get()));
        settle();
        QVERIFY(!window);
        QTest::keyClick(button, Qt::Key_Escape);
        // With the modal gone the same key reaches the button, which also proves that the filter
        // was working when it counted 0.
        QCOMPARE(owner_keys.presses, 1);
    }

    void closeFromEitherSide()
    {
        auto owner = make_owner();
        QPointer<QWidget> dialog = open(owner.get(), dialog_options(), label());
        // From the owner: deferred.
        close(owner.get());
        // The entry remains until the queued close runs, so code in the owner cannot open another
        // modal straight after close().
        QVERIFY(is_open(owner.get()));
        settle();
        QVERIFY(!dialog);
        QVERIFY(!is_open(owner.get()));

        // From inside the modal: at once.
        dialog = open(owner.get(), dialog_options(), label());
        // Any widget inside the modal will do; the call finds the window from it.
        close(dialog->findChild<QLabel*>());
        QVERIFY(!is_open(owner.get()));
        // Hidden and unregistered at once, but deleted later, so the label that was passed in is
        // still valid when close() returns.
        QVERIFY(!dialog->isVisible());
        settle();
        QVERIFY(!dialog);
    }
};

// Creates the QApplication but does not choose a platform. The size cases count on the 800 x 600
// offscreen display, so the run itself has to select it.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
