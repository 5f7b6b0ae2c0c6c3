// The setup screen on the offscreen platform: the card's order and measures,
// which service each button calls (a recording fake), the two steps with the
// real setup commands in a real window over temporary folders (with a
// recording picker), the English interface, a single-note window, and that a
// refresh in the same step keeps every widget.
#include "tavrik_desktop/workspace/view/setup/setup_screen.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/theme/style_sheet.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/setup/commands.h"
#include "tavrik_desktop/workspace/setup/path_picker.h"
#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_desktop/workspace/view/workspace_window.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "background.h"
#include "fixture.h"

#include <QApplication>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using tavrik_desktop::workspace::view::Content;
using tavrik_desktop::workspace::view::WorkspaceWindow;
namespace screen = tavrik_desktop::workspace::view::setup;
namespace commands = tavrik_desktop::workspace::setup;
namespace fs = std::filesystem;

namespace {

// The search runs through the whole tree under `root`, by object name and by type together. It
// gives null when nothing has the name or when the widget is not a `T`, so a caller has to check
// the result before using it, unless an earlier check in the test already proved it.
template<typename T = QWidget>
T* part(QWidget& root, const char* name)
{
    return root.findChild<T*>(QString::fromLatin1(name));
}

// `isVisibleTo` asks whether the widget would show if `root` did, so the answer does not depend on
// `root` itself being on screen. A missing widget counts as not shown: `!shown(...)` passes for an
// absent part and for a hidden one. Tests that need a part to be gone use `!part(...)` instead.
bool shown(QWidget& root, const char* name)
{
    QWidget* widget = part(root, name);
    return widget && widget->isVisibleTo(&root);
}

// The placeholder makes a missing label fail a comparison with readable text instead of crashing,
// and keeps it apart from a label whose text is empty.
QString label_text(QWidget& root, const char* name)
{
    auto* label = part<QLabel>(root, name);
    return label ? label->text() : QStringLiteral("<none>");
}

// A part's rectangle in `root`'s coordinates.
QRect in(QWidget& root, QWidget* widget)
{
    // `root` must be an ancestor of `widget`, as `mapTo` requires. QRect's `right()` and
    // `bottom()` are the last pixel inside, so a gap between two parts is `next.top() -
    // previous.bottom() - 1`; the tests below subtract that 1 throughout.
    return QRect(widget->mapTo(&root, QPoint(0, 0)), widget->size());
}

// One pass may not be enough: handling an event can post another, such as a layout request after a
// refresh.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// A failed check here returns from `click` only. The test is marked as failed, but the calling
// function carries on with its next line.
void click(QWidget& root, const char* name)
{
    auto* button = part<QPushButton>(root, name);
    QVERIFY2(button, name);
    QVERIFY2(button->isVisibleTo(&root), name);
    // The click may replace the whole step and the button with it, so `button` must not be used
    // after this call.
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
}

// Every service call, by name.
struct Calls {
    // Kept in order and with repeats, so comparing the whole vector also proves that a service ran
    // once and that no other one ran.
    std::vector<std::string> names;
};

// Builds services that only write their name into `calls`. The four that receive a window also
// compare its address with `expected_window` and record "wrong window" on a mismatch, which then
// fails the test's comparison. The pointer is compared and never dereferenced, so it may outlive
// its window. The callbacks share ownership of `calls`.
screen::SetupServices recording(const std::shared_ptr<Calls>& calls, QWidget* expected_window)
{
    auto log = [calls, expected_window](const char* name) {
        // `name` is captured as a bare pointer, which holds because each caller passes a string
        // literal.
        return [calls, expected_window, name](Workspace&, QWidget& window) {
            calls->names.emplace_back(&window == expected_window ? name : "wrong window");
        };
    };
    screen::SetupServices s;
    s.choose_folder = log("choose_folder");
    s.start_new_notebook = log("start_new_notebook");
    s.choose_markdown = log("choose_markdown");
    s.create_notebook = log("create_notebook");
    s.open_sync_dialog = [calls](Workspace&) { calls->names.emplace_back("open_sync_dialog"); };
    s.back = [calls](Workspace&) { calls->names.emplace_back("back"); };
    return s;
}

// Keeps every question of the picker; the test answers the last.
struct Picker final : commands::PathPicker {
    // Requests are never removed, so the last prompt can still be read after its answer was given;
    // `answers` holds just the questions still open.
    std::vector<commands::PathRequest> requests;
    std::vector<std::function<void(commands::PathAnswer)>> answers;

    void ask(QWidget&, const commands::PathRequest& request, std::function<void(commands::PathAnswer)> answer) override
    {
        requests.push_back(request);
        answers.push_back(std::move(answer));
    }
    // There must be an open question, since `back()` on an empty vector is undefined. The callback
    // is moved out and removed before it runs, so it can ask again and grow the vector without
    // disturbing the function being executed.
    void answer(commands::PathAnswer answer)
    {
        auto last = std::move(answers.back());
        answers.pop_back();
        last(std::move(answer));
    }
};

// Lets `theme::apply` run without a real window: it reports a light appearance and ignores every
// request to redraw.
class StillWindow final : public theme::WindowPort {
public:
    theme::Appearance appearance() const override { return theme::Appearance::Light; }
    void redraw() override {}
    void redraw_all_windows() override {}
    void refresh_child() override {}
};

// Sets the theme for the whole process, with default preferences apart from the mode. A test that
// leaves the light theme has to put it back for the tests after it.
void apply_theme(preferences::ThemePreference mode)
{
    preferences::Preferences p;
    p.theme = mode;
    StillWindow window;
    theme::apply(p, window);
}

// The stylesheet text of a colour in the current theme. The slot must exist, because the result is
// dereferenced unchecked, and the value has to be read again after each change of theme.
QString css(const char* slot)
{
    return theme::style::css_colour(*theme::kit().colours.slot(slot));
}

} // namespace

// Qt Test calls `init` and `cleanup` around each test function and around each row of a
// data-driven one, so no row sees the folder, fakes or picker questions of another.
class SetupScreenTest : public QObject {
    Q_OBJECT

    std::shared_ptr<Fakes> m_fakes;
    std::shared_ptr<Background> m_background;
    std::unique_ptr<Scratch> m_scratch;
    std::shared_ptr<Picker> m_picker;

    // A main window without a notebook; its workspace is the window's.
    std::unique_ptr<WorkspaceWindow> open_window(QSize size = QSize(1280, 800))
    {
        auto w = background_window(m_fakes, m_background, std::nullopt);
        // The window is built from a reference first and takes ownership in `adopt` afterwards.
        // The order matters: once `w` is moved from, there is nothing left to dereference. Tests
        // then reach the workspace through `window->workspace()`.
        auto window = std::make_unique<WorkspaceWindow>(*w);
        window->adopt(std::move(w));
        window->resize(size);
        window->show();
        window->activateWindow();
        // Brings the content up to date at once, so a test can look for parts without first
        // running the event loop.
        window->refresh_now();
        return window;
    }

private slots:
    void init()
    {
        // The language is process-wide and the English test changes it through its preferences.
        // Setting it here and in `cleanup` keeps the Polish texts expected elsewhere independent
        // of the order of tests.
        locale::set(false);
        m_scratch = std::make_unique<Scratch>();
        m_fakes = std::make_shared<Fakes>();
        // An empty object leaves every preference unset. The file is in place before a test opens
        // its window; the English test overwrites it before that point.
        Scratch::write(m_scratch->preferences(), "{}");
        m_fakes->preferences_path = m_scratch->preferences();
        m_background = std::make_shared<Background>();
        m_picker = std::make_shared<Picker>();
        commands::set_path_picker(m_picker);
    }
    void cleanup()
    {
        // The picker is registered globally, so it is taken out again rather than left to answer
        // for a later test.
        commands::set_path_picker(nullptr);
        locale::set(false);
    }

    void the_choice_step_in_order_centred_at_its_width()
    {
        auto w = main_window(m_fakes);
        QWidget window;
        // No services are passed, so the defaults apply; this test never clicks. The view belongs
        // to the `unique_ptr` and, declared last, is destroyed before the window and the workspace
        // it was given.
        std::unique_ptr<QWidget> view(screen::onboarding(*w, window));
        view->resize(1280, 800);
        view->show();
        settle();

        auto* card = part<QFrame>(*view, "setup-card");
        QVERIFY(card);
        QCOMPARE(card->width(), 460);
        // Comparing centres avoids an off-by-one: a card of 460 in 1280 starts at 410 and ends at
        // pixel 869, and (410 + 869) / 2 gives 639, the same as (0 + 1279) / 2. The vertical check
        // allows one pixel because the card's height may be odd.
        QCOMPARE(card->geometry().center().x(), QRect(0, 0, 1280, 800).center().x());
        QVERIFY(std::abs(card->geometry().center().y() - 400) <= 1);
        QCOMPARE(label_text(*view, "setup-title"), QStringLiteral("Witaj w Tavrik"));
        QCOMPARE(label_text(*view, "setup-line"),
            QStringLiteral("Zeszyt to folder z dokumentami Markdown i zadaniami na Twoim komputerze."));
        QVERIFY(shown(*view, "setup-choice"));
        // The parts of the other step must not exist at all; hidden ones would still be found by
        // name.
        QVERIFY(!part(*view, "setup-naming") && !part(*view, "setup-name"));

        // Top to bottom: badge, title, line, the three buttons, the cloud.
        const char* order[]
            = { "setup-badge", "setup-title", "setup-line", "setup-open", "setup-create", "setup-file", "setup-cloud" };
        // The first row below the previous part. Each part has to start there or lower, so both a
        // wrong order and an overlap fail, with the part's name in the message.
        int bottom = 0;
        for (const char* name : order) {
            QWidget* widget = part(*view, name);
            QVERIFY2(widget && widget->isVisibleTo(view.get()), name);
            const QRect r = in(*card, widget);
            QVERIFY2(r.top() >= bottom, name);
            bottom = r.bottom() + 1;
        }
        // The badge begins 33 px in from the card's edges and is 44 px high, so the first row
        // below it is 33 + 44 = 77. The title's gap is measured from there, which puts its top at
        // 93.
        QCOMPARE(in(*card, part(*view, "setup-badge")), QRect(33, 33, 44, 44));
        // The card's 16 px gaps, 12 px between the buttons and 8 px more
        // above them.
        const QRect title = in(*card, part(*view, "setup-title"));
        const QRect line = in(*card, part(*view, "setup-line"));
        const QRect open = in(*card, part(*view, "setup-open"));
        const QRect create = in(*card, part(*view, "setup-create"));
        const QRect file = in(*card, part(*view, "setup-file"));
        const QRect cloud = in(*card, part(*view, "setup-cloud"));
        QCOMPARE(title.top() - 77, 16);
        QCOMPARE(open.top() - line.bottom() - 1, 24);
        QCOMPARE(create.top() - open.bottom() - 1, 12);
        QCOMPARE(file.top() - create.bottom() - 1, 12);
        QCOMPARE(cloud.top() - file.bottom() - 1, 16);
        QCOMPARE(card->height() - cloud.bottom() - 1, 33);
        // "setup-open" spans the column.
        QCOMPARE(open.left(), 33);
        // The inset of 33 px on both sides takes 66 from the card's 460 and leaves 394.
        QCOMPARE(open.width(), 460 - 66);
        QCOMPARE(part<QPushButton>(*view, "setup-open")->text(), QStringLiteral("Otwórz istniejący zeszyt…"));
        QCOMPARE(part<QPushButton>(*view, "setup-file")->text(), QStringLiteral("Otwórz plik Markdown…"));
        QCOMPARE(part<QPushButton>(*view, "setup-cloud")->text(), QStringLiteral("Konto i synchronizacja…"));

        // The create button's label and then its plus icon, 8 px apart,
        // centred in the button.
        QWidget* button = part(*view, "setup-create");
        // The caption is a QLabel inside the button, so it is looked up as a part of its own
        // instead of being read from the button's `text()`.
        QCOMPARE(label_text(*button, "setup-create-label"), QStringLiteral("Utwórz nowy zeszyt"));
        const QRect caption = in(*button, part(*button, "setup-create-label"));
        const QRect plus = in(*button, part(*button, "setup-create-icon"));
        QCOMPARE(plus.size(), QSize(15, 15));
        QCOMPARE(plus.left() - caption.right() - 1, 8);
        // Caption and icon are centred as one group, from the caption's left edge to the icon's
        // right edge. Whole-number division can move the middle by a pixel, hence the tolerance.
        QVERIFY(std::abs((caption.left() + plus.right()) / 2 - button->width() / 2) <= 1);
        QVERIFY(caption.top() >= 8);
    }

    void the_card_narrows_with_a_narrow_area_and_keeps_its_top_in_a_low_one()
    {
        auto w = main_window(m_fakes);
        QWidget window;
        std::unique_ptr<QWidget> view(screen::onboarding(*w, window));
        // Too small both ways. The width leaves 400 - 48 = 352 for the card, a margin of 24 on
        // each side. The card is taller than 200, so plain centring would give it a negative top
        // and cut off its beginning; the top has to stop at 24.
        view->resize(400, 200);
        view->show();
        settle();
        auto* card = part(*view, "setup-card");
        QCOMPARE(card->geometry().left(), 24);
        QCOMPARE(card->width(), 400 - 48);
        QCOMPARE(card->geometry().top(), 24);
    }

    void each_button_calls_its_service_data()
    {
        // `naming` picks the step in which the button exists, and `call` is the name that the
        // recording service should leave.
        QTest::addColumn<bool>("naming");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("call");
        QTest::newRow("open") << false << "setup-open" << "choose_folder";
        QTest::newRow("create") << false << "setup-create" << "start_new_notebook";
        QTest::newRow("file") << false << "setup-file" << "choose_markdown";
        QTest::newRow("cloud") << false << "setup-cloud" << "open_sync_dialog";
        QTest::newRow("back") << true << "setup-back" << "back";
        QTest::newRow("parent") << true << "setup-parent" << "create_notebook";
    }
    void each_button_calls_its_service()
    {
        QFETCH(bool, naming);
        QFETCH(QString, button);
        QFETCH(QString, call);
        auto w = main_window(m_fakes);
        // The step follows from whether the workspace has a `setup_input`, so it is set before the
        // view is built. It stays empty, which means the "parent" row also shows that an empty
        // name still reaches the service.
        if (naming)
            w->setup_input = std::make_unique<TextInput>();
        QWidget window;
        auto calls = std::make_shared<Calls>();
        std::unique_ptr<QWidget> view(screen::onboarding(*w, window, recording(calls, &window)));
        view->resize(800, 600);
        view->show();
        click(*view, button.toLatin1().constData());
        // One call, nothing checked before it, and the step is the
        // workspace's: a fake changes nothing, so the screen stays.
        QCOMPARE(calls->names, std::vector<std::string> { call.toStdString() });
        // The view stands outside a workspace window here, so the test asks for the refresh
        // itself.
        screen::refresh_onboarding(view.get());
        QVERIFY(shown(*view, naming ? "setup-naming" : "setup-choice"));
    }

    void a_click_after_the_window_went_does_nothing()
    {
        auto w = main_window(m_fakes);
        auto window = std::make_unique<QWidget>();
        auto calls = std::make_shared<Calls>();
        std::unique_ptr<QWidget> view(screen::onboarding(*w, *window, recording(calls, window.get())));
        view->show();
        // The view is not a child of the window and survives it, so its button still takes the
        // click. No service may run then, since it would be handed a reference to a destroyed
        // widget.
        window.reset();
        click(*view, "setup-open");
        QVERIFY(calls->names.empty());
    }

    void naming_and_going_back_with_the_real_commands()
    {
        auto window = open_window();
        Workspace& w = window->workspace();
        // `hasFocus()` is true only in the active window, so the focus checks below depend on this
        // wait.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QCOMPARE(window->frame().content, Content::Setup);
        // An error is put up first so that the test can see the step change clear it, both in the
        // workspace and in the error bar.
        w.error = "Earlier failure";
        w.notify();
        settle();
        QVERIFY(shown(*window, "error-bar"));

        click(*window, "setup-create");
        QCOMPARE(label_text(*window, "setup-title"), QStringLiteral("Nowy zeszyt"));
        QCOMPARE(label_text(*window, "setup-line"),
            QStringLiteral("Nadaj zeszytowi nazwę, a następnie wybierz folder, w którym ma powstać."));
        QCOMPARE(label_text(*window, "setup-name-label"), QStringLiteral("Nazwa zeszytu"));
        QVERIFY(!part(*window, "setup-choice") && !part(*window, "setup-open"));
        auto* field = part<QLineEdit>(*window, "setup-name");
        QVERIFY(field && field->isVisibleTo(window.get()));
        QCOMPARE(field->text(), QString());
        QCOMPARE(field->placeholderText(), QStringLiteral("np. Projekty"));
        QVERIFY(field->hasFocus());
        QVERIFY(!w.error);
        QVERIFY(!shown(*window, "error-bar"));
        // Back on the left, the folder on the right, below the field.
        const QRect back = in(*window, part(*window, "setup-back"));
        const QRect parent = in(*window, part(*window, "setup-parent"));
        const QRect name = in(*window, field);
        QCOMPARE(back.top(), parent.top());
        QCOMPARE(back.top() - name.bottom() - 1, 24);
        QCOMPARE(back.left(), name.left());
        QCOMPARE(parent.right(), name.right());
        QCOMPARE(part<QPushButton>(*window, "setup-parent")->text(), QStringLiteral("Wybierz folder…"));

        // The keys go to the widget, and the workspace's input must follow without a refresh,
        // because the command that creates the notebook works from the workspace.
        QTest::keyClicks(field, QStringLiteral("Plan"));
        QCOMPARE(w.setup_input->text(), QStringLiteral("Plan"));
        // Set without `notify`, so the click on Back has to clear an error that no refresh has
        // been requested for.
        w.error = "Another failure";
        click(*window, "setup-back");
        QVERIFY(!w.setup_input);
        QVERIFY(!w.error);
        QVERIFY(!shown(*window, "error-bar"));
        QCOMPARE(label_text(*window, "setup-title"), QStringLiteral("Witaj w Tavrik"));
        QVERIFY(shown(*window, "setup-open"));
        QVERIFY(!part(*window, "setup-name"));

        // The name typed before is gone.
        click(*window, "setup-create");
        // Looked up again because the earlier field went away with its step; the old pointer must
        // not be used.
        field = part<QLineEdit>(*window, "setup-name");
        QVERIFY(field);
        QCOMPARE(field->text(), QString());
        QCOMPARE(w.setup_input->text(), QString());
        QVERIFY(field->hasFocus());
    }

    // `answer` is what the picker does: -1 means it must never be asked, 0 cancels, 1 fails with a
    // message and 2 picks the parent folder. `opens` tells whether a notebook is expected at the
    // end.
    void choosing_the_folder_of_a_new_notebook_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("opens");
        QTest::newRow("spaces only") << "   " << -1 << false;
        QTest::newRow("a slash") << "a/b" << -1 << false;
        QTest::newRow("cancelled") << "Plany" << 0 << false;
        QTest::newRow("failed") << "Plany" << 1 << false;
        QTest::newRow("picked") << "Plany" << 2 << true;
    }
    void choosing_the_folder_of_a_new_notebook()
    {
        QFETCH(QString, name);
        QFETCH(int, answer);
        QFETCH(bool, opens);
        const fs::path parent = m_scratch->root() / "parent";
        // The parent folder must exist before it is picked; the folder named after the notebook
        // must not, as its absence is checked for the rows that fail.
        fs::create_directories(parent);
        auto window = open_window();
        Workspace& w = window->workspace();
        click(*window, "setup-create");
        auto* field = part<QLineEdit>(*window, "setup-name");
        QVERIFY(field);
        QTest::keyClicks(field, name);
        click(*window, "setup-parent");

        // A refused name stops before the picker: no question is open and the error explains the
        // rule. "a/b" would otherwise name a folder inside another one.
        if (answer < 0) {
            QVERIFY(m_picker->answers.empty());
            QCOMPARE(w.error, std::optional<std::string>("Wpisz nazwę zeszytu bez ukośników i kropki na początku."));
            QVERIFY(shown(*window, "error-bar"));
        } else {
            QCOMPARE(m_picker->answers.size(), std::size_t(1));
            QCOMPARE(m_picker->requests.back().prompt, QStringLiteral("Wybierz miejsce dla zeszytu"));
            if (answer == 0)
                m_picker->answer({ commands::PathAnswer::Cancelled {} });
            else if (answer == 1)
                m_picker->answer({ commands::PathAnswer::Failed { "The portal is gone" } });
            else
                m_picker->answer({ commands::PathAnswer::Paths { { parent } } });
            // The jobs run for every answer, not just a picked folder, so work wrongly started by
            // a cancelled or failed one would show up in the checks below.
            m_background->run_jobs();
            settle();
        }

        if (opens) {
            QVERIFY(w.session);
            // `canonical` resolves links, which a temporary folder's path may contain, and throws
            // if the path does not exist, so this also proves that "parent/Plany" was created.
            QCOMPARE(w.session->notebook().root(), fs::canonical(parent / "Plany"));
            QVERIFY(!w.setup_input);
            QVERIFY(window->frame().content != Content::Setup);
            QVERIFY(!part(*window, "setup-screen"));
            return;
        }
        // The naming step stays, the typed text with it.
        QVERIFY(!w.session);
        QCOMPARE(window->frame().content, Content::Setup);
        QVERIFY(shown(*window, "setup-naming"));
        QCOMPARE(label_text(*window, "setup-title"), QStringLiteral("Nowy zeszyt"));
        // The same widget, not just an equal text: rebuilding the step would lose the cursor and
        // the selection.
        QCOMPARE(part<QLineEdit>(*window, "setup-name"), field);
        QCOMPARE(field->text(), name);
        QVERIFY(!fs::exists(parent / "Plany"));
        if (answer == 1)
            QCOMPARE(w.error, std::optional<std::string>("The portal is gone"));
        // Cancelling is a choice and not a failure, so it leaves no message.
        if (answer == 0)
            QVERIFY(!w.error);
    }

    void the_cloud_button_opens_the_sync_dialog_over_the_choice_step()
    {
        auto window = open_window();
        click(*window, "setup-cloud");
        // Comparing the whole list requires exactly one request, with no value in it.
        QCOMPARE(m_fakes->sync_dialogs, (std::vector<std::optional<std::string>> { std::nullopt }));
        QCOMPARE(window->frame().content, Content::Setup);
        QVERIFY(shown(*window, "setup-choice"));
        QCOMPARE(label_text(*window, "setup-title"), QStringLiteral("Witaj w Tavrik"));
    }

    void in_english_only_the_titles_stay_polish()
    {
        // The window takes the language of its preferences.
        Scratch::write(m_scratch->preferences(), "{\n  \"language\": \"english\"\n}");
        // The preferences must already be written here, since the window reads them while it
        // opens.
        auto window = open_window();
        QCOMPARE(label_text(*window, "setup-title"), QStringLiteral("Witaj w Tavrik"));
        QCOMPARE(label_text(*window, "setup-line"),
            QStringLiteral("A notebook is a folder of Markdown documents and tasks on your computer."));
        QCOMPARE(part<QPushButton>(*window, "setup-open")->text(), QStringLiteral("Open an existing notebook…"));
        QCOMPARE(label_text(*window, "setup-create-label"), QStringLiteral("Create a new notebook"));
        QCOMPARE(part<QPushButton>(*window, "setup-file")->text(), QStringLiteral("Open a Markdown file…"));
        QCOMPARE(part<QPushButton>(*window, "setup-cloud")->text(), QStringLiteral("Account and sync…"));

        click(*window, "setup-create");
        QCOMPARE(label_text(*window, "setup-title"), QStringLiteral("Nowy zeszyt"));
        QCOMPARE(label_text(*window, "setup-line"),
            QStringLiteral("Name the notebook, then choose the folder to create it in."));
        QCOMPARE(label_text(*window, "setup-name-label"), QStringLiteral("Notebook name"));
        QCOMPARE(part<QPushButton>(*window, "setup-back")->text(), QStringLiteral("Back"));
        QCOMPARE(part<QPushButton>(*window, "setup-parent")->text(), QStringLiteral("Choose a folder…"));
        QCOMPARE(part<QLineEdit>(*window, "setup-name")->placeholderText(), QStringLiteral("e.g. Projects"));
    }

    void a_single_note_window_without_a_notebook_shows_the_card_alone()
    {
        auto w = main_window(m_fakes);
        // Set before the window is built, so the window is a single-note one from the start.
        w->note_window = true;
        // The workspace is not handed over with `adopt` here. `w` keeps it and, declared first,
        // outlives the window that refers to it.
        WorkspaceWindow window(*w);
        window.resize(680, 640);
        window.show();
        window.refresh_now();
        QCOMPARE(window.frame().content, Content::Setup);
        QVERIFY(shown(window, "setup-card"));
        QVERIFY(shown(window, "setup-open"));
        QVERIFY(!shown(window, "sidebar-dock") && !shown(window, "floating-sidebar"));
        QVERIFY(!shown(window, "header-slot"));
        QVERIFY(!shown(window, "tab-strip-slot"));
        // A width of 680 leaves more than 460 between the margins, so the card keeps its full
        // width.
        QCOMPARE(part(window, "setup-card")->width(), 460);
        // The window's text size, the title's and the buttons' own.
        QCOMPARE(part(window, "setup-line")->font().pixelSize(), 15);
        QCOMPARE(part(window, "setup-title")->font().pixelSize(), 30);
        QCOMPARE(part(window, "setup-title")->font().weight(), QFont::Bold);
        QCOMPARE(part(window, "setup-open")->height(), 36);
    }

    void a_refresh_in_the_same_step_keeps_every_widget()
    {
        auto window = open_window();
        Workspace& w = window->workspace();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        // Kept as an address: after the refresh the lookup must find this very button, since a new
        // one with the same name would look identical to a user but lose focus and pressed state.
        QPushButton* open = part<QPushButton>(*window, "setup-open");
        w.error = "Something";
        w.notify();
        settle();
        window->refresh_now();
        QCOMPARE(part<QPushButton>(*window, "setup-open"), open);

        click(*window, "setup-create");
        auto* field = part<QLineEdit>(*window, "setup-name");
        QTest::keyClicks(field, QStringLiteral("Plany domowe"));
        // Position 2 and length 4 in "Plany domowe" cover "any ", with the space. The selection is
        // state that only the widget holds, so it reveals a field that was rebuilt or had its text
        // set again.
        field->setSelection(2, 4);
        // Qt returns the pointers in tree order, so the comparison after the loop catches a widget
        // that was added, removed, replaced or moved.
        const QList<QWidget*> before = window->findChildren<QWidget*>();
        for (int i = 0; i < 3; ++i) {
            // The message differs on each round, so every refresh has a real change to show while
            // the step stays the same.
            w.error = "Refresh " + std::to_string(i);
            w.notify();
            settle();
            window->refresh_now();
        }
        QCOMPARE(window->findChildren<QWidget*>(), before);
        QCOMPARE(part<QLineEdit>(*window, "setup-name"), field);
        QCOMPARE(field->text(), QStringLiteral("Plany domowe"));
        QCOMPARE(field->selectionStart(), 2);
        QCOMPARE(field->selectedText(), QStringLiteral("any "));
        QVERIFY(field->hasFocus());

        // A new name input in place of the old one between two refreshes is
        // a new naming step, bound to the new input.
        commands::start_new_notebook(w, *window);
        window->refresh_now();
        settle();
        field = part<QLineEdit>(*window, "setup-name");
        QVERIFY(field);
        QCOMPARE(field->text(), QString());
        QTest::keyClicks(field, QStringLiteral("Nowe"));
        // The text must reach the new input, which shows that the field is not still bound to the
        // replaced one.
        QCOMPARE(w.setup_input->text(), QStringLiteral("Nowe"));
    }

    void the_card_follows_the_theme()
    {
        auto w = main_window(m_fakes);
        QWidget window;
        std::unique_ptr<QWidget> view(screen::onboarding(*w, window));
        view->resize(800, 600);
        view->show();
        settle();
        QWidget* card = part(*view, "setup-card");
        const QRect badge = in(*card, part(*view, "setup-badge"));
        for (auto mode : { preferences::ThemePreference::Light, preferences::ThemePreference::Dark }) {
            apply_theme(mode);
            settle();
            // Grabbed again in each theme. Widget coordinates are used as image pixels below,
            // which holds at a device pixel ratio of 1.
            const QImage picture = view->grab().toImage();
            const QPoint at = card->geometry().topLeft();
            auto colour = [&](int x, int y) { return picture.pixelColor(at + QPoint(x, y)); };
            auto slot = [](const char* name) { return theme::to_qcolor(*theme::kit().colours.slot(name)); };
            // The border on the card's top edge, the background inside, the
            // rounded corner left open, the badge's own square.
            QCOMPARE(colour(card->width() / 2, 0), slot("border"));
            QCOMPARE(colour(card->width() / 2, 10), slot("secondary"));
            QVERIFY(colour(0, 0) != slot("secondary") && colour(0, 0) != slot("border"));
            // Two pixels in from the left at mid-height keeps clear of the badge's corners and its
            // middle.
            QCOMPARE(colour(badge.left() + 2, badge.center().y()), slot("list_active"));
            QVERIFY(part(*view, "setup-create")->styleSheet().contains(css("border")));
            QCOMPARE(part(*view, "setup-line")->palette().color(QPalette::WindowText), slot("muted_foreground"));
        }
        // The theme outlives this test, so the light one is restored.
        apply_theme(preferences::ThemePreference::Light);
    }
};

// The class with `Q_OBJECT` is declared in a .cpp, so the code that moc generates for it has to be
// included after it; without that the program does not link.
QTEST_MAIN(SetupScreenTest)
#include "setup_screen_test.moc"
