#include "tavrik_desktop/workspace/notebook_io.h"

#include "fixture.h"

#include <QtTest/QTest>

#include <atomic>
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

static tavrik_desktop::workspace::testing::Registration<NotebookIoTest> registration;
#include "notebook_io_test.moc"
