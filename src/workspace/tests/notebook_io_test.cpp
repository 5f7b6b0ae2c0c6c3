#include "tavrik_desktop/workspace/notebook_io.h"

#include "fixture.h"

#include <QtTest/QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

using namespace tavrik_desktop::workspace::sync;

class NotebookIoTest : public QObject {
    Q_OBJECT
private slots:
    void holders_take_turns()
    {
        std::atomic<int> inside { 0 };
        std::atomic<int> overlaps { 0 };
        auto work = [&] {
            for (int i = 0; i < 2000; ++i) {
                auto guard = lock_notebook_io();
                if (inside.fetch_add(1) != 0)
                    ++overlaps;
                inside.fetch_sub(1);
            }
        };
        std::thread a(work), b(work), c(work);
        a.join();
        b.join();
        c.join();
        QCOMPARE(overlaps.load(), 0);
    }

    // A holder that takes the lock again at once, task after task (a
    // section command's writes), lets a thread that asked meanwhile in
    // first: the window waits for one hold at most, not for the whole run.
    void a_waiting_holder_goes_before_one_that_takes_the_lock_again()
    {
        std::atomic<int> holds { 0 };
        std::atomic<bool> stop { false };
        std::thread writer([&] {
            for (int i = 0; i < 400 && !stop; ++i) {
                auto guard = lock_notebook_io();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++holds;
            }
        });
        while (holds.load() < 3)
            std::this_thread::yield();
        int passed_by = 0;
        for (int turn = 0; turn < 20; ++turn) {
            const int before = holds.load();
            {
                auto guard = lock_notebook_io();
                passed_by = std::max(passed_by, holds.load() - before);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        stop = true;
        writer.join();
        // The hold under way when it asked, and one begun just before.
        QVERIFY2(passed_by <= 2, qPrintable(QString::number(passed_by) + " holds went first"));
    }

    void a_failed_holder_leaves_the_lock_usable()
    {
        try {
            auto guard = lock_notebook_io();
            throw std::runtime_error("disk gone");
        } catch (const std::runtime_error&) {
        }
        QVERIFY(notebook_io_poisoned());
        {
            auto guard = lock_notebook_io();
            QVERIFY(guard.took_over_poisoned());
            QVERIFY(!notebook_io_poisoned());
        }
        auto guard = lock_notebook_io();
        QVERIFY(!guard.took_over_poisoned());
    }

    void the_library_port_is_the_same_lock()
    {
        auto& port = notebook_local_io();
        {
            auto hold = port.lock();
            QVERIFY(!hold->took_over_poisoned());
            QVERIFY(!NOTEBOOK_IO().mutex.try_lock());
        }
        QVERIFY(NOTEBOOK_IO().mutex.try_lock());
        NOTEBOOK_IO().mutex.unlock();

        // A hold dropped by unwinding marks the lock; the next hold (port or
        // guard) takes it over and the mark is gone.
        try {
            auto hold = port.lock();
            throw std::runtime_error("disk gone");
        } catch (const std::runtime_error&) {
        }
        QVERIFY(notebook_io_poisoned());
        {
            auto hold = port.lock();
            QVERIFY(hold->took_over_poisoned());
        }
        QVERIFY(!notebook_io_poisoned());
        auto guard = lock_notebook_io();
        QVERIFY(!guard.took_over_poisoned());
    }
};

static tavrik_desktop::workspace::testing::Registration<NotebookIoTest> notebook_io_test_registration;
#include "notebook_io_test.moc"
