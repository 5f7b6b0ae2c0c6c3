// The introduction cards on the offscreen platform: their measures, their
// texts in both languages, and what a press of the button does to the
// window and to "feature-intros.json".
#include "tavrik_desktop/workspace/feature_intro/feature_intro_view.h"

#include "tavrik_desktop/icons/assets.h"
#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/navigation/sections.h"
#include "tavrik_desktop/workspace/view/workspace_window.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "background.h"
#include "fixture.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariant>
#include <QtTest/QTest>

#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using tavrik_desktop::workspace::view::Content;
using tavrik_desktop::workspace::view::WorkspaceWindow;

namespace {

// Compared as exact text, so it fixes the key order, the indent of two spaces and the missing
// newline at the end.
constexpr const char* BOTH_DONE = "{\n  \"tasks\": true,\n  \"calendar\": true\n}";

// Searches all levels below `root` and gives null when no child has that name and type. The
// default QWidget finds parts whose class is private to the view.
template<typename T = QWidget>
T* part(QWidget& root, const char* name)
{
    return root.findChild<T*>(QString::fromLatin1(name));
}

// A part's rectangle in the card's coordinates.
QRect in_card(QWidget& card, QWidget* widget)
{
    // mapTo goes through the parents in between, so parts inside the hint column can be compared
    // with those placed directly in the card.
    return QRect(widget->mapTo(&card, QPoint(0, 0)), widget->size());
}

// Waits for the window's coalesced refresh.
void settle()
{
    // Handling one event may post another, so several rounds are run before a test looks at the
    // result.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

} // namespace

// Runs each case with new fakes and a scratch folder, so records and permissions do not pass from
// one case to the next. Some cases build the card's view alone to measure it; the others go
// through a whole window to see which content its frame chooses.
class FeatureIntroViewTest : public QObject {
    Q_OBJECT

    std::shared_ptr<Fakes> m_fakes;
    std::unique_ptr<Scratch> m_scratch;
    std::filesystem::path m_root;

    // The record is expected in the same folder as the preferences.
    std::filesystem::path record() const { return m_scratch->preferences().parent_path() / "feature-intros.json"; }

    // Builds a workspace on the scratch notebook with an empty tab strip, so no open tab takes
    // part in what the window shows.
    std::unique_ptr<Workspace> notebook_window()
    {
        auto w = main_window(m_fakes, m_root);
        w->tab_strip.tabs.clear();
        return w;
    }

    // Null once the card has been taken out of the window, which is how the tests see that it has
    // gone.
    QWidget* content(WorkspaceWindow& window) { return part(window, "feature-introduction"); }

    void press(WorkspaceWindow& window)
    {
        auto* button = part<QPushButton>(window, "finish-feature-intro");
        // A failed check returns from this helper alone; the calling test goes on, though Qt still
        // records the failure.
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }

private slots:
    void init()
    {
        // The language is state of the process, so it is set to Polish before each case and put
        // back after it.
        locale::set(false);
        m_fakes = std::make_shared<Fakes>();
        // A first run takes the language of the system.
        m_fakes->system_locale = QStringLiteral("pl_PL");
        m_scratch = std::make_unique<Scratch>();
        m_fakes->preferences_path = m_scratch->preferences();
        m_root = m_scratch->notebook("Notes", { { "a.md", "# A\n" } });
    }

    void cleanup() { locale::set(false); }

    // The expected card is the area less 20 px on each side, at most 480: 520 - 40 = 480 is the
    // narrowest area with the full width, while 400 gives 360 and 300 gives 260.
    void card_measures_data()
    {
        QTest::addColumn<bool>("calendar");
        QTest::addColumn<int>("area");
        QTest::addColumn<int>("card");
        QTest::newRow("tasks, wide") << false << 1024 << 480;
        QTest::newRow("calendar, wide") << true << 1024 << 480;
        QTest::newRow("exactly wide enough") << false << 520 << 480;
        QTest::newRow("400 px area") << false << 400 << 360;
        QTest::newRow("calendar, narrow") << true << 300 << 260;
    }
    void card_measures()
    {
        QFETCH(bool, calendar);
        QFETCH(int, area);
        QFETCH(int, card);
        auto w = notebook_window();
        std::unique_ptr<QWidget> view(feature_intro::feature_intro_view(*w, calendar));
        QCOMPARE(view->objectName(), QStringLiteral("feature-introduction"));
        // Far taller than the card, so no scroll bar takes width away and the centring has space
        // to share out.
        view->resize(area, 3000);
        view->show();
        settle();

        auto* box = part(*view, "feature-intro-card");
        QVERIFY(box);
        QCOMPARE(box->width(), card);
        const QPoint origin = box->mapTo(view.get(), QPoint(0, 0));
        QCOMPARE(origin.x(), (area - card) / 2);
        // Centred in the height the 2 rem padding leaves.
        QCOMPARE(origin.y(), 32 + (3000 - 64 - box->height()) / 2);

        auto* picture = part(*view, "feature-intro-picture");
        // Repeats the rounding with plain numbers: a card of 480 has a picture 166 high, 360 gives
        // 124 and 260 gives 90.
        QCOMPARE(in_card(*box, picture), QRect(0, 0, card, (card * 331 + 480) / 960));

        auto* title = part<QLabel>(*view, "feature-intro-title");
        QCOMPARE(title->font().pixelSize(), 24);
        QCOMPARE(title->font().weight(), QFont::DemiBold);
        QCOMPARE(in_card(*box, title).top(), picture->height() + 28);
        QCOMPARE(title->width(), card);

        auto* hints = part(*view, "feature-intro-hints");
        const QRect column = in_card(*box, hints);
        QCOMPARE(column.width(), std::min(400, card));
        QCOMPARE(column.left(), (card - column.width()) / 2);
        // QRect::bottom is the last row inside the rectangle, so 1 is added to reach the edge from
        // which the gap of 20 is counted.
        QCOMPARE(column.top(), in_card(*box, title).bottom() + 1 + 20);

        const QList<QWidget*> texts = hints->findChildren<QWidget*>(QStringLiteral("feature-intro-hint"));
        QCOMPARE(texts.size(), 2);
        int expected_top = 0;
        for (QWidget* text : texts) {
            QCOMPARE(text->y(), expected_top);
            QCOMPARE(text->x(), 18 + 12);
            QCOMPARE(text->x() + text->width(), column.width());
            // Whole line boxes, however many lines the font in use wraps to.
            QCOMPARE(text->height() % 22, 0);
            // A hint of one line moves the next to 22 + 14 = 36, one of two lines to 44 + 14 = 58.
            // The 20 is the least row, the icon with its drop.
            expected_top += std::max(text->height(), 20) + 14;
        }
        int icons = 0;
        // Finds the icons by their asset property, as the search also returns the hint texts. The
        // nth icon must stand beside the nth text.
        for (QWidget* icon : hints->findChildren<QWidget*>()) {
            if (!icon->property("assetPath").isValid())
                continue;
            QCOMPARE(icon->size(), QSize(18, 18));
            QCOMPARE(icon->x(), 0);
            QCOMPARE(icon->y(), texts[icons]->y() + 2);
            ++icons;
        }
        QCOMPARE(icons, 2);

        auto* button = part<QPushButton>(*view, "finish-feature-intro");
        const QRect pressed = in_card(*box, button);
        QCOMPARE(pressed.top(), column.bottom() + 1 + 28);
        QCOMPARE(pressed.left(), (card - pressed.width()) / 2);
        // The button closes the card: there is no margin below it.
        QCOMPARE(pressed.bottom() + 1, box->height());
    }

    // The illustration is decoded and scaled on the background executor:
    // the card shows without it, then with it once the job has answered, at
    // the picture's size; a new size is made again, the last one standing in.
    void the_picture_is_made_in_the_background_and_shown_when_ready()
    {
        auto background = std::make_shared<Background>();
        auto w = background_window(m_fakes, background, m_root);
        // Clears the jobs that building the window queued, so the counts below are of the
        // picture's jobs alone.
        background->run_jobs();
        std::unique_ptr<QWidget> view(feature_intro::feature_intro_view(*w, false));
        view->resize(1024, 900);
        view->show();
        settle();
        auto* picture = part(*view, "feature-intro-picture");
        QVERIFY(picture);
        // The colour at the middle of the picture, as drawn.
        auto middle = [picture] {
            return picture->grab().toImage().pixelColor(picture->width() / 2, picture->height() / 2);
        };
        // One job, however often the picture has been painted by now. grab paints it too, so this
        // also guards against asking again for a size already on its way.
        QCOMPARE(background->jobs.size(), std::size_t(1));
        // Nothing has been drawn and the widget's background is translucent, so the middle is
        // fully transparent.
        QCOMPARE(middle().alpha(), 0);

        background->run_jobs();
        settle();
        const QColor shown = middle();
        QCOMPARE(shown.alpha(), 255);
        // From an area of 1024: the card is 480 wide and the picture (480 * 331 + 480) / 960 = 166
        // high.
        QCOMPARE(picture->size(), QSize(480, 166));
        // Drawn pixel for pixel as the illustration scaled to that size.
        const auto bytes = icons::Assets::load("onboarding/tasks.jpg");
        QVERIFY(bytes);
        // Scaled with the same modes as the view uses. A second scaling while drawing could change
        // the pixel; the size fits a device pixel ratio of 1.
        const QImage expected = QImage::fromData(QByteArray::fromRawData(bytes->data(), qsizetype(bytes->size())), "JPG")
                                    .scaled(480, 166, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QCOMPARE(shown, expected.pixelColor(240, 83));
        QVERIFY(background->jobs.empty());

        // Narrower: the old picture stands in until the new size is made.
        view->resize(400, 900);
        settle();
        QCOMPARE(picture->width(), 360);
        // 400 - 40 = 360 is a size not asked before, so exactly one new job is waiting.
        QCOMPARE(background->jobs.size(), std::size_t(1));
        // Still opaque before the job has run: the 480 px image is drawn into the narrower
        // rectangle.
        QCOMPARE(middle().alpha(), 255);
        background->run_jobs();
        settle();
        QCOMPARE(middle().alpha(), 255);
        QVERIFY(background->jobs.empty());

        // An answer that comes after the card has gone does nothing.
        view->resize(300, 900);
        settle();
        QCOMPARE(background->jobs.size(), std::size_t(1));
        // Deletes the picture while its job is still held. The job can scale the image as usual,
        // but its answer must find the guarded pointer null.
        view.reset();
        background->run_jobs();
    }

    void a_short_area_scrolls_and_keeps_the_padding()
    {
        auto w = notebook_window();
        std::unique_ptr<QWidget> view(feature_intro::feature_intro_view(*w, false));
        view->resize(760, 300);
        view->show();
        settle();
        auto* box = part(*view, "feature-intro-card");
        auto* area = qobject_cast<QScrollArea*>(view.get());
        // The card and its paddings need more than 300 px, so the page grows past the viewport.
        QVERIFY(area->verticalScrollBar()->maximum() > 0);
        // With no free height the card stays at the top padding instead of being centred into a
        // negative position.
        QCOMPARE(box->y(), 32);
        // The lower padding belongs to the scrolled page, so it can be seen at the end: 32 above
        // and 32 below make 64.
        QCOMPARE(area->widget()->height(), box->height() + 64);
    }

    // Each card in both languages. The icons are listed as well, because they must stay with their
    // hints whichever language is shown.
    void texts_data()
    {
        QTest::addColumn<bool>("calendar");
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("hints");
        QTest::addColumn<QStringList>("icons");
        QTest::addColumn<QString>("button");
        QTest::newRow("tasks, Polish") << false << false << QStringLiteral("Twoje zadania w jednym miejscu")
                                       << QStringList {
                                              QStringLiteral("Zaznacz zadanie jako gotowe, a zmiana pojawi się też w jego dokumencie."),
                                              QStringLiteral("Zapisz często używany filtr, aby wracać do niego z panelu bocznego."),
                                          }
                                       << QStringList { QStringLiteral("icons/list-checks.svg"), QStringLiteral("icons/list-filter.svg") }
                                       << QStringLiteral("Pokaż zadania");
        QTest::newRow("tasks, English") << false << true << QStringLiteral("Your tasks in one place")
                                        << QStringList {
                                               QStringLiteral("Complete a task here and its document updates too."),
                                               QStringLiteral("Save a filter you use often to open it from the sidebar."),
                                           }
                                        << QStringList { QStringLiteral("icons/list-checks.svg"), QStringLiteral("icons/list-filter.svg") }
                                        << QStringLiteral("Show tasks");
        QTest::newRow("calendar, Polish") << true << false << QStringLiteral("Zaplanuj miesiąc")
                                          << QStringList {
                                                 QStringLiteral("Ustaw termin zadania, aby pojawiło się w kalendarzu."),
                                                 QStringLiteral("Wybierz dzień, aby zobaczyć jego zadania w panelu po prawej."),
                                             }
                                          << QStringList { QStringLiteral("icons/calendar.svg"), QStringLiteral("icons/columns-2.svg") }
                                          << QStringLiteral("Pokaż kalendarz");
        QTest::newRow("calendar, English") << true << true << QStringLiteral("Plan your month")
                                           << QStringList {
                                                  QStringLiteral("Give a task a due date to see it on the calendar."),
                                                  QStringLiteral("Choose a day to see its tasks in the panel on the right."),
                                              }
                                           << QStringList { QStringLiteral("icons/calendar.svg"), QStringLiteral("icons/columns-2.svg") }
                                           << QStringLiteral("Show calendar");
    }
    void texts()
    {
        QFETCH(bool, calendar);
        QFETCH(bool, english);
        QFETCH(QString, title);
        QFETCH(QStringList, hints);
        QFETCH(QStringList, icons);
        QFETCH(QString, button);
        auto w = notebook_window();
        // Comes after the window, as building one on a first run takes the system's language, and
        // before the view, whose texts are fixed when it is built.
        locale::set(english);
        std::unique_ptr<QWidget> view(feature_intro::feature_intro_view(*w, calendar));
        QCOMPARE(part<QLabel>(*view, "feature-intro-title")->text(), title);
        QCOMPARE(part<QLabel>(*view, "feature-intro-title")->textFormat(), Qt::PlainText);
        // The hints paint their own text, so their accessible names are read instead. The order of
        // the list is compared too.
        QStringList shown;
        for (QWidget* hint : view->findChildren<QWidget*>(QStringLiteral("feature-intro-hint")))
            shown << hint->accessibleName();
        QCOMPARE(shown, hints);
        QStringList drawn;
        for (QWidget* icon : part(*view, "feature-intro-hints")->findChildren<QWidget*>())
            if (icon->property("assetPath").isValid())
                drawn << icon->property("assetPath").toString();
        QCOMPARE(drawn, icons);
        QCOMPARE(part<QPushButton>(*view, "finish-feature-intro")->text(), button);
    }

    void english_of_the_cards_texts()
    {
        struct Pair {
            const char* polish;
            const char* english;
        };
        // Holds the error's wording next to the card's texts, since finish translates it through
        // the same table. The Polish must match the sources in the view letter for letter, as it
        // is the key.
        const Pair pairs[] = {
            { "Twoje zadania w jednym miejscu", "Your tasks in one place" },
            { "Zaznacz zadanie jako gotowe, a zmiana pojawi się też w jego dokumencie.",
                "Complete a task here and its document updates too." },
            { "Zapisz często używany filtr, aby wracać do niego z panelu bocznego.",
                "Save a filter you use often to open it from the sidebar." },
            { "Pokaż zadania", "Show tasks" },
            { "Zaplanuj miesiąc", "Plan your month" },
            { "Ustaw termin zadania, aby pojawiło się w kalendarzu.",
                "Give a task a due date to see it on the calendar." },
            { "Wybierz dzień, aby zobaczyć jego zadania w panelu po prawej.",
                "Choose a day to see its tasks in the panel on the right." },
            { "Pokaż kalendarz", "Show calendar" },
            { "Nie udało się zapisać wprowadzenia", "Could not save the introduction" },
        };
        locale::set(true);
        for (const Pair& pair : pairs)
            QCOMPARE(QString::fromUtf8(locale::tr(pair.polish)), QString::fromUtf8(pair.english));
        locale::set(false);
        // In Polish the lookup must hand the source back unchanged.
        for (const Pair& pair : pairs)
            QCOMPARE(QString::fromUtf8(locale::tr(pair.polish)), QString::fromUtf8(pair.polish));
    }

    void presses_in_two_windows_finish_both_and_redraw_at_once()
    {
        // Both windows are built before either is finished.
        auto first = notebook_window();
        // Built now, it has read no finished card and does not learn of the first window's press
        // by itself.
        auto second = notebook_window();
        WorkspaceWindow window_a(*first);
        WorkspaceWindow window_b(*second);
        window_a.resize(1280, 800);
        window_b.resize(1280, 800);
        window_a.refresh_now();
        window_b.refresh_now();
        QCOMPARE(window_a.frame().content, Content::TasksIntro);
        QVERIFY(content(window_a));

        press(window_a);
        QCOMPARE(window_a.frame().content, Content::Tasks);
        QVERIFY(!content(window_a));
        // The fields stand in the order tasks, calendar; the calendar's card is still to come.
        QCOMPARE(first->feature_intros, (feature_intro::Completed { true, false }));
        QCOMPARE(QString::fromStdString(Scratch::read(record())),
            QStringLiteral("{\n  \"tasks\": true,\n  \"calendar\": false\n}"));

        QVERIFY(navigation::switch_section_now(*second, Section::Calendar));
        settle();
        QCOMPARE(window_b.frame().content, Content::CalendarIntro);
        press(window_b);
        QCOMPARE(window_b.frame().content, Content::Calendar);
        QVERIFY(!content(window_b));
        // The second window pressed only the calendar's button. The tasks flag can be there only
        // because the write starts from the record as it is now, not from what that window read
        // when it was built.
        QCOMPARE(QString::fromStdString(Scratch::read(record())), QString::fromLatin1(BOTH_DONE));
        QVERIFY(!second->error);

        // A window built now shows neither card.
        auto third = notebook_window();
        QCOMPARE(third->feature_intros, (feature_intro::Completed { true, true }));
    }

    void a_window_reads_the_record_when_built_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("tasks_card");
        QTest::addColumn<bool>("calendar_card");
        // A null QString stands for no file at all, which the test tells from text by isNull.
        QTest::newRow("missing") << QString() << true << true;
        QTest::newRow("calendar only") << QStringLiteral("{\"calendar\": true}") << true << false;
        QTest::newRow("tasks only") << QStringLiteral("{\"tasks\": true}") << false << true;
        // A key given twice makes the record invalid, and then neither flag counts, not even the
        // one that could be read.
        QTest::newRow("invalid") << QStringLiteral("{\"tasks\": true, \"tasks\": true}") << true << true;
    }
    void a_window_reads_the_record_when_built()
    {
        QFETCH(QString, text);
        QFETCH(bool, tasks_card);
        QFETCH(bool, calendar_card);
        if (!text.isNull())
            Scratch::write(record(), text.toStdString());
        auto w = notebook_window();
        WorkspaceWindow window(*w);
        window.resize(1280, 800);
        window.refresh_now();
        QCOMPARE(window.frame().content == Content::TasksIntro, tasks_card);
        // The same window is then taken to the calendar, so one row checks both flags.
        QVERIFY(navigation::switch_section_now(*w, Section::Calendar));
        settle();
        QCOMPARE(window.frame().content == Content::CalendarIntro, calendar_card);
    }

    void a_record_without_write_bits_keeps_the_card_with_the_error()
    {
        Scratch::write(record(), "{\"calendar\": true}");
        // The record can still be read, so the window learns that the calendar is finished, while
        // the write has to fail.
        std::filesystem::permissions(record(), std::filesystem::perms::owner_read);
        auto w = notebook_window();
        WorkspaceWindow window(*w);
        window.resize(1280, 800);
        window.refresh_now();
        press(window);
        // By now the answer has taken the flag back, so the press ends where it began, with the
        // card showing.
        QCOMPARE(window.frame().content, Content::TasksIntro);
        QVERIFY(content(window));
        QCOMPARE(QString::fromStdString(w->error.value_or("")),
            QStringLiteral("Nie udało się zapisać wprowadzenia: Permission denied"));
        // The failure resets the flag of the card that was pressed; the calendar's, read from the
        // record, stays.
        QCOMPARE(w->feature_intros, (feature_intro::Completed { false, true }));
        QCOMPARE(QString::fromStdString(Scratch::read(record())), QStringLiteral("{\"calendar\": true}"));

        // Once the file can be written, the same card finishes, and its
        // failure leaves the error line.
        std::filesystem::permissions(record(), std::filesystem::perms::owner_all);
        press(window);
        QCOMPARE(window.frame().content, Content::Tasks);
        // Writing tasks kept the calendar flag that was already in the record.
        QCOMPARE(QString::fromStdString(Scratch::read(record())), QString::fromLatin1(BOTH_DONE));
        // The line began with this card's prefix, so the success removed it.
        QVERIFY(!w->error);

        // Another operation's error line is not the card's to take away.
        w->error = "Nie można odczytać ustawień desktopu: x";
        // Reset by hand to bring the calendar's card back, although the record has it as finished.
        w->feature_intros.calendar = false;
        QVERIFY(navigation::switch_section_now(*w, Section::Calendar));
        settle();
        press(window);
        QCOMPARE(window.frame().content, Content::Calendar);
        // The write succeeded, but this text does not start with the card's prefix and so stays.
        QCOMPARE(QString::fromStdString(w->error.value_or("")), QStringLiteral("Nie można odczytać ustawień desktopu: x"));
    }

    // The card goes at once and the record is written by the job handed to
    // run_intro_write, off the UI thread; a failed write brings the card back
    // with its error.
    void the_record_is_written_by_its_job_and_a_failure_brings_the_card_back()
    {
        std::vector<BackgroundJob> held;
        auto w = notebook_window();
        // Replaces the port after the window is built; finish looks it up at each press, so the
        // jobs land here and wait.
        w->wiring().ports.run_intro_write = [&held](BackgroundJob job) { held.push_back(std::move(job)); };
        // Plays the part of the executor for the oldest held job: the work runs on another thread,
        // its answer on this one, as widgets and the workspace need.
        const auto run_held = [&held] {
            BackgroundJob job = std::move(held.front());
            held.erase(held.begin());
            std::function<void()> answer;
            std::thread writer([&] { answer = job(); });
            // The answer is written by the other thread, so it may be read only after the join.
            writer.join();
            // A job may return an empty function, and calling one would throw.
            if (answer)
                answer();
            settle();
        };
        WorkspaceWindow window(*w);
        window.resize(1280, 800);
        window.refresh_now();

        press(window);
        // The card has gone although its job has not run and no record exists: the window does not
        // wait for the disk.
        QCOMPARE(window.frame().content, Content::Tasks);
        QCOMPARE(held.size(), std::size_t(1));
        QVERIFY(!std::filesystem::exists(record()));
        run_held();
        QCOMPARE(window.frame().content, Content::Tasks);
        QCOMPARE(QString::fromStdString(Scratch::read(record())),
            QStringLiteral("{\n  \"tasks\": true,\n  \"calendar\": false\n}"));
        QCOMPARE(w->feature_intros, (feature_intro::Completed { true, false }));

        // Makes the next write fail; the file itself exists from the first press.
        std::filesystem::permissions(record(), std::filesystem::perms::owner_read);
        QVERIFY(navigation::switch_section_now(*w, Section::Calendar));
        settle();
        press(window);
        QCOMPARE(window.frame().content, Content::Calendar);
        // Until the job runs the window cannot know of the failure, so it shows the calendar and
        // no error.
        QVERIFY(!w->error);
        run_held();
        QCOMPARE(window.frame().content, Content::CalendarIntro);
        QVERIFY(content(window));
        QCOMPARE(QString::fromStdString(w->error.value_or("")),
            QStringLiteral("Nie udało się zapisać wprowadzenia: Permission denied"));
        // The failure takes back the calendar flag alone; the tasks card stays finished.
        QCOMPARE(w->feature_intros, (feature_intro::Completed { true, false }));
        std::filesystem::permissions(record(), std::filesystem::perms::owner_all);
        // The failed write has left the first record whole.
        QCOMPARE(QString::fromStdString(Scratch::read(record())),
            QStringLiteral("{\n  \"tasks\": true,\n  \"calendar\": false\n}"));
    }

    void the_error_line_is_translated()
    {
        // A folder with the record's name stands in the way, so the file cannot be written.
        std::filesystem::create_directories(record());
        auto w = notebook_window();
        locale::set(true);
        feature_intro::finish(*w, true);
        // Read straight after finish, without settle: it relies on the fixture's port having run
        // the job and its answer by then.
        QVERIFY(w->error);
        // The text after the prefix comes from the failure itself and is not compared.
        QVERIFY(QString::fromStdString(*w->error).startsWith(QStringLiteral("Could not save the introduction: ")));
        QCOMPARE(w->feature_intros, feature_intro::Completed {});
    }

    void an_invalid_record_is_replaced_and_the_card_goes()
    {
        // A number where a boolean belongs makes the record invalid, so the card shows at first.
        Scratch::write(record(), "{\"tasks\": 1}");
        auto w = notebook_window();
        QVERIFY(navigation::switch_section_now(*w, Section::Calendar));
        WorkspaceWindow window(*w);
        window.resize(1280, 800);
        window.refresh_now();
        QCOMPARE(window.frame().content, Content::CalendarIntro);
        press(window);
        QCOMPARE(window.frame().content, Content::Calendar);
        QVERIFY(!w->error);
        // The invalid record counts as nothing finished and is written anew: tasks is false, not
        // carried over from the 1.
        QCOMPARE(QString::fromStdString(Scratch::read(record())),
            QStringLiteral("{\n  \"tasks\": false,\n  \"calendar\": true\n}"));
    }

    void without_a_preferences_path_the_card_comes_back_in_the_next_window()
    {
        m_fakes->preferences_path.reset();
        auto w = notebook_window();
        WorkspaceWindow window(*w);
        window.resize(1280, 800);
        window.refresh_now();
        QCOMPARE(window.frame().content, Content::TasksIntro);
        press(window);
        QCOMPARE(window.frame().content, Content::Tasks);
        // Having no place to store the record is not an error to the user.
        QVERIFY(!w->error);
        QVERIFY(!std::filesystem::exists(record()));

        // A new workspace has no record to read, so its flags start as unfinished and the card
        // returns.
        auto next = notebook_window();
        WorkspaceWindow next_window(*next);
        next_window.resize(1280, 800);
        next_window.refresh_now();
        QCOMPARE(next_window.frame().content, Content::TasksIntro);
    }

    void a_press_after_the_workspace_is_gone_is_ignored()
    {
        auto w = notebook_window();
        std::unique_ptr<QWidget> view(feature_intro::feature_intro_view(*w, false));
        view->resize(800, 800);
        view->show();
        settle();
        // The view outlives its workspace here. The click handler must see that its pointer is
        // null and not call finish, so no record appears.
        w.reset();
        QTest::mouseClick(part<QPushButton>(*view, "finish-feature-intro"), Qt::LeftButton);
        QVERIFY(!std::filesystem::exists(record()));
    }
};

// Q_OBJECT stands in a source file, not a header, so the output of moc has to be included below
// the class for the program to link.
QTEST_MAIN(FeatureIntroViewTest)
#include "feature_intro_view_test.moc"
