// The install window on a real X server: its frame, its texts in both
// languages, the turning spinner, and how it looks in the light and the
// dark theme while a slow install runs (grabs in TAVRIK_GRAB_DIR).
#include "tavrik_desktop/update/ui/gate.h"
#include "tavrik_desktop/update/ui/install_window.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace tavrik_desktop;

namespace {

// XDG_CONFIG_HOME must point at a folder meant for the tests, because cleanup() deletes this file.
// Were it empty, the path would be relative to the working directory.
std::filesystem::path preferences_file()
{
    return std::filesystem::path(qEnvironmentVariable("XDG_CONFIG_HOME").toStdString()) / "Tavrik Desktop"
        / "preferences.json";
}

// Replaces the whole file. The temporary stream closes at the end of its statement, so the text is
// written out before the window reads it.
void write_preferences(const std::string& json)
{
    std::filesystem::create_directories(preferences_file().parent_path());
    std::ofstream(preferences_file(), std::ios::trunc) << json;
}

} // namespace

class InstallWindowTest : public QObject {
    Q_OBJECT

private slots:
    // QTest runs this after each test function and data row. The language is process-wide and
    // would otherwise leak into the next one; removing a file that does not exist is no error.
    void cleanup()
    {
        std::filesystem::remove(preferences_file());
        locale::set(false);
    }

    void isAFixedCentredWindowThatCannotBeClosed()
    {
        auto opened = update::ui::open_install_window();
        QVERIFY(opened);
        // open_install_window() gives up ownership, so the test holds the window and destroys it
        // at the end of the scope.
        std::unique_ptr<QWidget> window(*opened);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(window->windowTitle(), QStringLiteral("Tavrik"));
        QCOMPARE(window->size(), QSize(350, 250));
        // Equal minimum and maximum sizes are what setFixedSize() leaves behind.
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QVERIFY(!(window->windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        // One pixel of tolerance, because QRect::center() rounds to whole pixels.
        QVERIFY(std::abs(window->geometry().center().x() - available.center().x()) <= 1);
        QVERIFY(std::abs(window->geometry().center().y() - available.center().y()) <= 1);
        // The close button does nothing.
        QVERIFY(!window->close());
        QVERIFY(window->isVisible());

        auto* picture = window->findChild<QLabel*>(QStringLiteral("picture"));
        QVERIFY(picture);
        QCOMPARE(picture->size(), QSize(116, 116));
        QVERIFY(!picture->pixmap().isNull());
        auto* text = window->findChild<QLabel*>(QStringLiteral("text"));
        QCOMPARE(text->text(), QStringLiteral("Instalowanie aktualizacji"));
        QWidget* spinner = window->findChild<QWidget*>(QStringLiteral("spinner"));
        QVERIFY(spinner);
        // Picture, text and spinner stand in a centred column, 12 px apart.
        QCOMPARE(text->geometry().top() - picture->geometry().bottom() - 1, 12);
        QCOMPARE(spinner->geometry().top() - text->geometry().bottom() - 1, 12);
        // For an even width the centre rounds down: the 116 px picture in a 350 px window covers
        // 117 to 232, whose centre is 174, that is 350 / 2 - 1.
        QCOMPARE(picture->geometry().center().x(), window->width() / 2 - (window->width() % 2 == 0 ? 1 : 0));
        const double before = spinner->property("angle").toDouble();
        // Keeps the event loop running until the angle has moved, which shows that the spinner is
        // animated and not just drawn.
        QTRY_VERIFY(spinner->property("angle").toDouble() != before);
    }

    void speaksThePreferencesLanguage()
    {
        write_preferences("{\"language\": \"english\"}");
        auto opened = update::ui::open_install_window();
        QVERIFY(opened);
        std::unique_ptr<QWidget> window(*opened);
        QCOMPARE(window->findChild<QLabel*>(QStringLiteral("text"))->text(), QStringLiteral("Installing update"));
    }

    void unreadablePreferencesMeanPolishAndTheDefaults()
    {
        // Starts from English, so that the Polish text proves the window set the language itself
        // and did not inherit it.
        locale::set(true);
        // The JSON breaks off after the key and cannot be parsed, which leads to the default
        // preferences.
        write_preferences("{\"language\": ");
        auto opened = update::ui::open_install_window();
        QVERIFY(opened);
        std::unique_ptr<QWidget> window(*opened);
        QCOMPARE(window->findChild<QLabel*>(QStringLiteral("text"))->text(), QStringLiteral("Instalowanie aktualizacji"));
    }

    void looksFinishedWhileASlowInstallRuns_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
    }

    void looksFinishedWhileASlowInstallRuns()
    {
        QFETCH(QString, theme);
        write_preferences("{\"theme\": \"" + theme.toStdString() + "\"}");
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrik-window-XXXXXX").string();
        const std::filesystem::path root = ::mkdtemp(pattern.data());
        std::filesystem::create_directories(root / "bin");
        std::ofstream(root / "bin" / "tavrik-desktop") << "program";
        update::FeedSettings settings;
        settings.feed = "https://feed.test";
        settings.executable = root / "bin" / "tavrik-desktop";
        settings.data_home = root / "data";

        // Starts from the real ports and replaces two, so the real install window opens while
        // nothing is installed.
        update::ui::GatePorts ports = update::ui::gate_ports();
        ports.prepare = [&] {
            auto updater = update::prepare(settings);
            // The "ready" folder makes launch() take the install road and not the background
            // check.
            std::filesystem::create_directories((*updater)->cache_folder() / "ready");
            return updater;
        };
        // Runs on a pool thread, so the sleep does not stop the UI. 1500 ms leaves time to expose
        // and grab the window while the install is still going. Returning false avoids the
        // relaunch and lets the continuation run.
        ports.apply = [](update::Updater&) -> update::Result<bool> {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            return false;
        };
        bool continued = false;
        update::ui::launch({ "tavrik-desktop" }, [&] { continued = true; }, ports);

        QWidget* window = nullptr;
        // launch() does not hand out the window, so it is found by its object name among the
        // visible top-level widgets.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() == QLatin1String("install-window") && top->isVisible())
                window = top;
        }
        QVERIFY(window);
        QPointer<QWidget> guard(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTest::qWait(300);
        const QImage grabbed = window->grab().toImage();
        std::filesystem::create_directories(TAVRIK_GRAB_DIR);
        grabbed.save(QString::fromStdString(std::string(TAVRIK_GRAB_DIR) + "/install-" + theme.toStdString() + ".png"));
        // The theme's background, corner to corner.
        const QColor background = theme::to_qcolor(theme::kit().colours.background);
        // Taken a little inside two opposite corners, away from the centred column. name()
        // compares the colours as #rrggbb, without alpha.
        QCOMPARE(grabbed.pixelColor(2, 2).name(), background.name());
        QCOMPARE(grabbed.pixelColor(grabbed.width() - 3, grabbed.height() - 3).name(), background.name());
        QCOMPARE(theme::kit().is_dark(), theme == QLatin1String("dark"));
        // Proves that the picture was grabbed while the install was still running.
        QVERIFY(!continued);

        QTRY_VERIFY_WITH_TIMEOUT(continued, 5000);
        // The gate deletes the window after the continuation, which clears the guard. By then the
        // task has ended its updater, so the folder can be removed.
        QTRY_VERIFY(guard.isNull());
        std::filesystem::remove_all(root);
    }
};

QTEST_MAIN(InstallWindowTest)
#include "install_window_test.moc"
