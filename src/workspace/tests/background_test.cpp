// The program's background executors run on a pool of their own: Qt splits
// an image's smooth scale over its global pool and waits for the parts on
// the calling thread, so a pool full of our long jobs must leave the global
// one free. That pool's jobs end with the application object.
#include <QtCore/QCoreApplication>
#include <QtCore/QSemaphore>
#include <QtCore/QThreadPool>
#include <QtGui/QImage>
#include <QtTest/QTest>

#include "tavrik_desktop/background/pool.h"
#include "tavrik_desktop/workspace/ports.h"
#include "tavrik_desktop/workspace/sync/ports.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

using namespace tavrik_desktop;

namespace {

using Executor = std::function<void(workspace::BackgroundJob)>;

constexpr int PATIENCE_MS = 5000;

// An application object of the test's own, made and ended by the cases.
struct Application {
    int argc = 1;
    char name[16] = "background_test";
    char* argv[2] = { name, nullptr };
    std::optional<QCoreApplication> object;

    Application() { object.emplace(argc, argv); }
};

} // namespace

Q_DECLARE_METATYPE(Executor)

class BackgroundTest : public QObject {
    Q_OBJECT

private slots:
    void a_full_pool_leaves_qt_scaling_free_data()
    {
        QTest::addColumn<Executor>("run");
        QTest::newRow("workspace executor") << Executor(workspace::qt_background);
        QTest::newRow("sync executor") << Executor(workspace::sync::pool_background);
    }

    void a_full_pool_leaves_qt_scaling_free()
    {
        QFETCH(Executor, run);
        Application application;
        // Every thread of the pool held by a job that waits to be let go, as
        // a walk or a listing holds one on a slow disk.
        const int threads = background::pool().maxThreadCount();
        auto started = std::make_shared<std::atomic<int>>(0);
        auto gave_up = std::make_shared<std::atomic<int>>(0);
        auto release = std::make_shared<QSemaphore>();
        for (int i = 0; i < threads; ++i)
            run([started, gave_up, release]() -> std::function<void()> {
                started->fetch_add(1);
                if (!release->tryAcquire(1, PATIENCE_MS))
                    gave_up->fetch_add(1);
                return {};
            });
        QVERIFY(QTest::qWaitFor([&] { return started->load() == threads; }, PATIENCE_MS));

        QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
        // Large enough that Qt splits both the conversion and the scale.
        QImage picture(1200, 800, QImage::Format_ARGB32);
        picture.fill(qRgba(40, 80, 120, 200));
        const QImage scaled = picture.scaled(600, 400, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Done while every job still held its thread, not once they gave up.
        QCOMPARE(gave_up->load(), 0);
        QCOMPARE(scaled.size(), QSize(600, 400));
        QCOMPARE(qAlpha(scaled.pixel(300, 200)), 200);

        release->release(threads);
        QVERIFY(background::pool().waitForDone(PATIENCE_MS));
        QCOMPARE(gave_up->load(), 0);
    }

    void the_pool_waits_for_its_jobs_when_the_application_ends()
    {
        // Twice, with an application object each time: the wait belongs to
        // each of them in turn. A job gives another, as an answer may.
        for (int round = 0; round < 2; ++round) {
            auto ended = std::make_shared<std::atomic<int>>(0);
            {
                Application application;
                background::pool().start([ended] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    background::pool().start([ended] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                        ended->fetch_add(1);
                    });
                    ended->fetch_add(1);
                });
            }
            QCOMPARE(ended->load(), 2);
            QCOMPARE(background::pool().activeThreadCount(), 0);
        }
    }

    void an_answer_after_the_application_ended_is_dropped()
    {
        // The executor's answer goes to the application object's thread: once
        // that object has ended, the job still runs and its answer is dropped.
        auto ran = std::make_shared<std::atomic<bool>>(false);
        auto answered = std::make_shared<std::atomic<bool>>(false);
        {
            Application application;
            workspace::qt_background([ran, answered]() -> std::function<void()> {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                ran->store(true);
                return [answered] { answered->store(true); };
            });
        }
        QVERIFY(ran->load());
        Application next;
        QCoreApplication::processEvents();
        QVERIFY(!answered->load());
    }
};

QTEST_APPLESS_MAIN(BackgroundTest)

#include "background_test.moc"
