// Building a window's workspace: state files, first-run defaults, the
// language, the sidebar, what the target opens; the system's URLs, the
// profile name and the sidebar switch.
#include "fixture.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_platform/fault_injection.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"

#include <QtTest/QTest>

#include <cerrno>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using tavrik_desktop::preferences::Language;
using tavrik_desktop::preferences::ThemePreference;

namespace {

// Each slot sets up a scratch folder and a Fakes object, builds a window through main_window or
// Workspace::create, and compares the window's fields with what the fakes recorded. Construction
// itself reads the inputs, so locale, width, desktop state and sync configuration must be set on
// the fakes first. A slot ending in _data feeds its rows to the slot of the same name. Language
// and environment belong to the whole process and outlive a single test.
class ConstructionTest : public QObject {
    Q_OBJECT

    std::shared_ptr<Fakes> fakes_with_config(const Scratch& scratch)
    {
        // Only the path is set here; the file is not created. A test that needs existing
        // preferences writes them itself, and one that leaves them out gets the first-run
        // defaults.
        auto fakes = std::make_shared<Fakes>();
        fakes->preferences_path = scratch.preferences();
        return fakes;
    }

private slots:
    void first_run_takes_language_from_the_system_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("english");
        QTest::newRow("pl_PL") << "pl_PL" << false;
        // The language part is matched without regard to case, so "PL" counts as Polish just as
        // "pl" does.
        QTest::newRow("upper case PL") << "PL_pl" << false;
        QTest::newRow("en_US") << "en_US" << true;
        // An empty locale and a lone "p" are both too short to name Polish, so they end in
        // English. The one-letter row would catch a match that accepted half of "pl".
        QTest::newRow("no locale") << "" << true;
        QTest::newRow("one letter") << "p" << true;
    }
    void first_run_takes_language_from_the_system()
    {
        QFETCH(QString, locale);
        QFETCH(bool, english);
        Scratch scratch;
        auto fakes = fakes_with_config(scratch);
        // Must come before main_window, because the first-run language is chosen while the window
        // is being built.
        fakes->system_locale = locale;
        auto w = main_window(fakes);
        QCOMPARE(w->preferences.language == Language::English, english);
        // The window's own preference and the process-wide language are two separate values, and
        // construction has to set both alike.
        QCOMPARE(tavrik_desktop::locale::is_english(), english);
        QCOMPARE(w->preferences.theme, ThemePreference::Automatic);
        QVERIFY(w->fresh);
        // One entry means the wizard was built once, and its value is the fresh flag it was given.
        QCOMPARE(fakes->wizard_fresh, std::vector<bool> { true });
        // Nothing is written on the way.
        QVERIFY(!std::filesystem::exists(scratch.preferences()));
        // A missing preferences file and the lack of a notebook are both normal on a first run, so
        // neither leaves an error.
        QVERIFY(!w->error);
        QVERIFY(!w->session);
    }

    void a_path_given_on_the_first_run_changes_no_first_run_default_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("english");
        QTest::newRow("en_US") << "en_US" << true;
        QTest::newRow("pl_PL") << "pl_PL" << false;
    }
    void a_path_given_on_the_first_run_changes_no_first_run_default()
    {
        QFETCH(QString, locale);
        QFETCH(bool, english);
        // Both starts run for each locale: the path may decide whether a session exists, but not
        // the language or the theme.
        for (bool with_path : { false, true }) {
            Scratch scratch;
            auto root = scratch.notebook("Notes", { { "a.md", "# A\n" } });
            auto fakes = fakes_with_config(scratch);
            fakes->system_locale = locale;
            auto w = with_path ? main_window(fakes, root) : main_window(fakes);
            QCOMPARE(w->preferences.language == Language::English, english);
            QCOMPARE(tavrik_desktop::locale::is_english(), english);
            QCOMPARE(w->preferences.theme, ThemePreference::Automatic);
            QCOMPARE(w->session.has_value(), with_path);
            QVERIFY(!std::filesystem::exists(scratch.preferences()));

            // The next start lists the notebook but still has no preferences
            // file: the same language and look, and no wizard.
            DesktopState state;
            // The notebook in the desktop state is what ends the first run here, since the
            // preferences file is still absent.
            state.notebooks.push_back(NotebookState { root, {}, std::nullopt, Section::Tasks });
            state.last = root;
            fakes->desktop_state = state;
            auto again = main_window(fakes);
            QCOMPARE(again->preferences.language == Language::English, english);
            QCOMPARE(again->preferences.theme, ThemePreference::Automatic);
            // Freshness and first-run defaults are decided apart: this window still takes its
            // language from the locale, yet it is not fresh.
            QVERIFY(!again->fresh);
        }
    }

    void a_folder_that_cannot_be_read_does_not_keep_the_notebook_shut()
    {
        Scratch scratch;
        // The folder that will refuse holds a note, so a listing that got past the refusal would
        // show x.md.
        auto root = scratch.notebook("Notes", { { "a.md", "# A\n" }, { "lost+found/x.md", "" }, { "z/b.md", "" } });
        auto fakes = fakes_with_config(scratch);
        // Root reads every folder: the seam stands in for a mode of 000.
        tavrik_platform::ScopedFault locked(tavrik_platform::FaultPoint::ListDirectory,
            [&](const std::filesystem::path& folder) { return folder == root / "lost+found" ? EACCES : 0; });
        // The fault stays in force until the end of the test, so the refresh further down meets
        // the same refusal as this first listing.
        auto w = main_window(fakes, root);
        QVERIFY(w->session);
        std::vector<std::string> listed;
        for (const auto& entry : w->session->snapshot().entries)
            listed.push_back(entry.path.text());
        // The refused folder itself is still listed, only its contents are missing. Folders come
        // before notes, a folder's notes follow it directly, and the path text joins its parts
        // with a backslash.
        QCOMPARE(listed, (std::vector<std::string> { "lost+found", "z", "z\\b.md", "a.md" }));
        // The expected text goes through the same translation lookup as the window's message, so
        // the comparison does not depend on the language in force.
        std::string said(tavrik_desktop::locale::tr("Nie można odczytać folderów: {}"));
        // The 2 is the length of the placeholder. The folder is named relative to the notebook, so
        // the Polish line ends in "folderów: lost+found".
        said.replace(said.find("{}"), 2, "lost+found");
        QCOMPARE(w->error, std::optional(said));

        // Said once: a note opened afterwards clears the line, and only a
        // refresh says it again.
        navigation::navigate(*w, document("a.md"));
        QVERIFY(!w->error);
        navigation::refresh_notebook_now(*w);
        QCOMPARE(w->error, std::optional(said));
    }

    void existing_preferences_get_no_first_run_defaults()
    {
        Scratch scratch;
        // An empty object is enough to count as existing preferences. Missing keys then take the
        // built-in values, Polish and Dark, where a first run under en_US would give English and
        // Automatic.
        Scratch::write(scratch.preferences(), "{}");
        auto fakes = fakes_with_config(scratch);
        fakes->system_locale = "en_US";
        auto w = main_window(fakes);
        QCOMPARE(w->preferences.language, Language::Polish);
        QCOMPARE(w->preferences.theme, ThemePreference::Dark);
        // The file does not end the first run: no notebook is known yet, so the wizard is still
        // told the start is fresh.
        QVERIFY(w->fresh);
        QCOMPARE(fakes->wizard_fresh, std::vector<bool> { true });
    }

    void a_vanished_last_path_opens_nothing()
    {
        Scratch scratch;
        Scratch::write(scratch.preferences(), "{}");
        auto fakes = fakes_with_config(scratch);
        DesktopState state;
        // This folder is never created. A remembered path that has gone is dropped quietly,
        // without an error line.
        state.last = scratch.root() / "gone";
        fakes->desktop_state = state;
        auto w = main_window(fakes);
        QVERIFY(!w->session);
        QVERIFY(!w->error);
        QVERIFY(!w->fresh);
        // The wizard is still built because nothing is open, but with false: a remembered path,
        // even a dead one, shows that this is not the first start.
        QCOMPARE(fakes->wizard_fresh, std::vector<bool> { false });
    }

    void an_existing_last_path_is_opened()
    {
        Scratch scratch;
        auto root = scratch.notebook("Notes", { { "a.md", "# A\n" } });
        auto fakes = fakes_with_config(scratch);
        DesktopState state;
        // The list of notebooks stays empty here, so the last path alone has to be enough to open
        // the notebook.
        state.last = root;
        fakes->desktop_state = state;
        auto w = main_window(fakes);
        QVERIFY(w->session);
        QCOMPARE(w->session->notebook().root(), root);
        QVERIFY(!w->wizard);
        // With a notebook open the wizard is not even asked for, which says more than an empty
        // slot would.
        QVERIFY(fakes->wizard_fresh.empty());
    }

    void the_state_file_beside_the_preferences_is_read_and_written()
    {
        Scratch scratch;
        Scratch::write(scratch.preferences(), "{}");
        auto root = scratch.notebook("Notes", { { "a.md", "# A\n" } });
        // The state file is found through the preferences path, as its neighbour in the same
        // folder, so moving the one moves the other.
        const auto state_file = scratch.preferences().parent_path() / "workspace.json";
        // An unreadable file: the window starts without it and sets it aside
        // before its first write.
        Scratch::write(state_file, "{\"last\": ");
        auto fakes = fakes_with_config(scratch);
        WorkspacePorts ports = fake_ports(fakes);
        // A default-constructed WorkspacePorts carries the functions that work on the disk. Only
        // loading and saving the desktop state are taken from it; the other ports stay fake.
        ports.load_desktop_state = WorkspacePorts().load_desktop_state;
        ports.save_desktop_state = WorkspacePorts().save_desktop_state;
        // The notebook is passed as the target because the broken state file cannot name one.
        auto w = Workspace::create(WindowTarget { WindowTarget::Main { root, false } }, false, std::move(ports));
        QVERIFY(w->session);
        // Building the window saves no state, so the first write, the one that must set the broken
        // file aside, has to be asked for.
        remember_workspace(*w);
        QVERIFY(!w->error);
        // The old bytes have to survive unchanged in workspace.json.unreadable, since the new
        // state takes over the original name.
        QCOMPARE(Scratch::read(state_file.string() + ".unreadable"), std::string("{\"last\": "));
        // Loading the file again shows that the new state is complete and readable, with the
        // notebook both as the last path and as the single list entry.
        auto written = DesktopState::load(state_file);
        QVERIFY(written);
        QCOMPARE(written->last, std::optional(root));
        QCOMPARE(written->notebooks.size(), std::size_t(1));
    }

    void no_state_files_reads_nothing_and_starts_nothing()
    {
        Scratch scratch;
        // Both values are the opposite of what the checks below expect, so reading the file would
        // show up as English or as a started reminder.
        Scratch::write(scratch.preferences(), R"({"notifications": true, "language": "english"})");
        auto fakes = fakes_with_config(scratch);
        fakes->wizard = [](QPointer<Workspace>) { return WizardSlot(); };
        auto root = scratch.notebook("Demo", { { "a.md", "" } });
        // The third argument asks for a start without state files, although the fakes still offer
        // a preferences path.
        auto w = main_window(fakes, root, true);
        // The window gives up the path altogether, which also leaves it nowhere to save
        // preferences later.
        QVERIFY(!w->preferences_path);
        QCOMPARE(fakes->desktop_loads, 0);
        QVERIFY(fakes->wizard_fresh.empty());
        QVERIFY(!w->wizard);
        QCOMPARE(fakes->reminders_started, 0);
        QVERIFY(!w->reminder_task);
        // The defaults, not the file.
        QCOMPARE(w->preferences.language, Language::Polish);
        QVERIFY(w->session);
        // The process-wide toast position must have a value even when no preferences were read.
        QVERIFY(toast_position_global().has_value());
    }

    void reminders_follow_the_notifications_preference()
    {
        Scratch scratch;
        Scratch::write(scratch.preferences(), R"({"notifications": true})");
        auto fakes = fakes_with_config(scratch);
        auto w = main_window(fakes);
        // No notebook is open in this window, so the preference alone is enough to start the
        // reminders.
        QCOMPARE(fakes->reminders_started, 1);
        QVERIFY(w->reminder_task);

        // A second scratch folder and second fakes keep the counter apart, so the zero below is
        // not mixed with the start above.
        Scratch quiet;
        // A missing notifications key means off, so the empty object is the quiet case.
        Scratch::write(quiet.preferences(), "{}");
        auto quiet_fakes = fakes_with_config(quiet);
        auto q = main_window(quiet_fakes);
        QCOMPARE(quiet_fakes->reminders_started, 0);
    }

    void unreadable_preferences_are_reported_unless_opening_failed()
    {
        Scratch scratch;
        Scratch::write(scratch.preferences(), "{not json");
        auto fakes = fakes_with_config(scratch);
        auto w = main_window(fakes);
        QVERIFY(w->error);
        // The Polish text can be written out because a broken file still counts as existing: the
        // window falls back to the built-in defaults, Polish among them, and not to the system
        // locale.
        QVERIFY(w->error->starts_with("Nie można odczytać ustawień desktopu: "));
        // The message has to carry a reason after the colon. Only its presence is checked, because
        // the parser chooses the wording.
        QVERIFY(w->error->size() > std::string_view("Nie można odczytać ustawień desktopu: ").size());
        QCOMPARE(w->preferences, tavrik_desktop::preferences::Preferences {});

        // The same fakes are used again, so the preferences are still broken while the path cannot
        // be opened either. There is one error line for both, and the failed opening takes it.
        auto failing = main_window(fakes, scratch.root() / "missing");
        QVERIFY(failing->error);
        QVERIFY(!failing->error->starts_with("Nie można"));
        QVERIFY(!failing->session);
    }

    void the_sidebar_needs_a_start_path_and_room_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("with_path");
        QTest::addColumn<bool>("visible");
        // The limit is inclusive: at 1000.0 the sidebar shows, and at 999.99 it does not.
        QTest::newRow("exactly 1000") << 1000.0 << true << true;
        QTest::newRow("999.99") << 999.99 << true << false;
        // 1400 is wide enough, so only the missing path can keep the sidebar hidden here.
        QTest::newRow("wide, no path") << 1400.0 << false << false;
    }
    void the_sidebar_needs_a_start_path_and_room()
    {
        QFETCH(double, width);
        QFETCH(bool, with_path);
        QFETCH(bool, visible);
        Scratch scratch;
        Scratch::write(scratch.preferences(), "{}");
        auto root = scratch.notebook("Notes", { { "a.md", "" } });
        auto fakes = fakes_with_config(scratch);
        // The width has to be known before construction, which is when the sidebar's first state
        // is decided.
        fakes->viewport_width = width;
        auto w = main_window(fakes, with_path ? std::optional(root) : std::nullopt);
        QCOMPARE(w->sidebar.visible, visible);
    }

    void a_main_window_restores_the_notebook_it_opens()
    {
        Scratch scratch;
        Scratch::write(scratch.preferences(), "{}");
        auto root = scratch.notebook("Notes", { { "a.md", "# A\n" }, { "b.md", "# B\n" } });
        auto fakes = fakes_with_config(scratch);
        DesktopState state;
        // The second note is the remembered one, so a window that simply opened its first tab
        // would select a.md and fail.
        state.notebooks.push_back(NotebookState { root, { saved("a.md"), saved("b.md") },
            NotebookPath::make(std::filesystem::path("b.md")).value(), Section::Tasks });
        fakes->desktop_state = state;
        auto w = main_window(fakes, root);
        QCOMPARE(w->session->selection(), document("b.md"));
        QCOMPARE(w->tab_strip.tabs.size(), std::size_t(2));
        // The editor's text shows that the remembered note was really loaded, not only marked as
        // selected.
        QCOMPARE(w->pages.markdown->text(), QString("# B\n"));
        QCOMPARE(w->pages.markdown->code_language(), QString("markdown"));
        // Construction opens; it records nothing.
        QVERIFY(fakes->saved_states.empty());
    }

    void a_single_task_window_selects_its_task()
    {
        Scratch scratch;
        auto root = scratch.notebook("Notes", { { "Tasks.md", "- [ ] Buy milk\n- [ ] Call Ann\n" } });
        auto session = NotebookSession::open(root).expect("opens");
        // The tasks are listed before the session is moved into the target, because the local
        // session is not to be used after the move.
        auto listed = tavrik_core::task_service::list(session).expect("lists");
        QCOMPARE(listed.size(), std::size_t(2));
        auto fakes = fakes_with_config(scratch);
        Scratch::write(scratch.preferences(), R"({"notifications": true})");
        // The second task is chosen, so a window that fell back to the first one would show "Buy
        // milk".
        auto w = Workspace::create(
            WindowTarget { WindowTarget::Task { std::move(session), listed[1], "Call Ann", std::nullopt } }, false,
            fake_ports(fakes));
        QVERIFY(w->note_window);
        // A task window sets both flags, while a note window sets note_window alone. Code that
        // tests only note_window therefore covers both kinds.
        QVERIFY(w->task_window);
        QVERIFY(w->inspector.selected_task);
        QCOMPARE(w->inspector.selected_task->title, std::string("Call Ann"));
        QCOMPARE(w->inspector.title_input->text(), QString("Call Ann"));
        // Notifications are on in the preferences, so the zero comes from the kind of window and
        // not from the setting.
        QCOMPARE(fakes->reminders_started, 0);
        QVERIFY(!w->sidebar.visible);
        QVERIFY(w->tab_strip.tabs.empty());
    }

    void a_single_note_window_loads_its_note()
    {
        Scratch scratch;
        auto root = scratch.notebook("Notes", { { "Plans/Week.md", "# Week\n" } });
        auto session = NotebookSession::open_file(root / "Plans" / "Week.md").expect("opens");
        auto fakes = fakes_with_config(scratch);
        auto w = Workspace::create(WindowTarget { WindowTarget::Note { std::move(session), std::nullopt } }, false,
            fake_ports(fakes));
        QVERIFY(w->note_window);
        QVERIFY(!w->task_window);
        QCOMPARE(w->pages.markdown->text(), QString("# Week\n"));
        // The title is the file name without its folder and extension, "Plans/Week.md" becoming
        // "Week", and it is set exactly once.
        QCOMPARE(fakes->titles, std::vector<QString> { "Week" });
        QVERIFY(w->tab_strip.tabs.empty());
        QVERIFY(!w->sidebar.visible);
    }

    void a_second_window_keeps_the_language_of_the_first()
    {
        // No preferences file yet: the note window takes the same defaults as
        // the main window, since the language it sets is the whole process's.
        Scratch scratch;
        auto root = scratch.notebook("Notes", { { "a.md", "# A\n" } });
        auto fakes = fakes_with_config(scratch);
        fakes->system_locale = "en_US";
        auto main = main_window(fakes, root);
        QVERIFY(tavrik_desktop::locale::is_english());
        auto session = NotebookSession::open_file(root / "a.md").expect("opens");
        // Built from the same fakes after the main window, so any other default taken here would
        // switch the language under the window already open.
        auto note = Workspace::create(WindowTarget { WindowTarget::Note { std::move(session), std::nullopt } }, false,
            fake_ports(fakes));
        QCOMPARE(note->preferences.language, Language::English);
        QCOMPARE(note->preferences.theme, ThemePreference::Automatic);
        QVERIFY(tavrik_desktop::locale::is_english());
        // The note window takes first-run defaults for language and theme but does not count as a
        // first run itself.
        QVERIFY(!note->fresh);
    }

    void the_demo_note_is_opened()
    {
        Scratch scratch;
        auto root = scratch.notebook("Demo", { { "Start.md", "# Start\n" }, { "Other.md", "" } });
        auto fakes = std::make_shared<Fakes>();
        WorkspacePorts ports = fake_ports(fakes);
        // Other.md lies beside this note, so the selection has to come from the port and not from
        // there being a single note.
        ports.demo_note_path = "Start.md";
        auto w = Workspace::create(WindowTarget { WindowTarget::Main { root, true } }, true, std::move(ports));
        QCOMPARE(w->session->selection(), document("Start.md"));
    }

    void demo_mode_selects_the_sample_task()
    {
        Scratch scratch;
        auto root = scratch.notebook("Demo", { { "Tasks.md", "- [ ] First\n- [ ] Sample task\n" } });
        auto fakes = std::make_shared<Fakes>();
        WorkspacePorts ports = fake_ports(fakes);
        // The sample task is the second in the list, so it must be found by its title.
        ports.demo_task_title = "Sample task";
        auto w = Workspace::create(WindowTarget { WindowTarget::Main { root, false } }, true, std::move(ports));
        QVERIFY(w->inspector.selected_task);
        QCOMPARE(w->inspector.selected_task->title, std::string("Sample task"));
    }

    void system_urls_data()
    {
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<int>("dialogs");
        QTest::addColumn<QString>("opened");
        // A token of 43 characters is accepted as an invitation, while the three characters in the
        // last row are not.
        const QString invite = "tavrik://invite?token=" + QString(43, 'a');
        // The invitation wins although the file comes first in the list: one dialog opens and the
        // file is left alone.
        QTest::newRow("invitation after a Markdown file") << QStringList { "file://{root}/X.MD", invite } << 1 << "";
        QTest::newRow("Markdown file, extension in capitals") << QStringList { "file://{root}/X.MD" } << 0 << "X.MD";
        QTest::newRow("localhost") << QStringList { "file://localhost{root}/X.MD" } << 0 << "X.MD";
        // The URL is decoded before the file is looked up, so %20 becomes the blank in "a b.md".
        QTest::newRow("escaped name") << QStringList { "file://{root}/a%20b.md" } << 0 << "a b.md";
        QTest::newRow("a folder is ignored") << QStringList { "file://{root}/Folder" } << 0 << "";
        // A file URL may have no host or localhost; with any other host the path would belong to
        // another machine.
        QTest::newRow("another host is ignored") << QStringList { "file://server{root}/X.MD" } << 0 << "";
        // Unusable entries are passed over without ending the search. The https address also ends
        // in .md, so its scheme must be what rules it out.
        QTest::newRow("not a URL, then a file") << QStringList { "::", "https://x/y.md", "file://{root}/X.MD" } << 0
                                                << "X.MD";
        QTest::newRow("a short token is no invitation") << QStringList { "tavrik://invite?token=abc" } << 0 << "";
    }
    void system_urls()
    {
        QFETCH(QStringList, urls);
        QFETCH(int, dialogs);
        QFETCH(QString, opened);
        Scratch scratch;
        auto root = scratch.notebook("Notes", { { "X.MD", "# X\n" }, { "a b.md", "" }, { "Folder/", "" } });
        auto fakes = std::make_shared<Fakes>();
        // The window starts without a notebook, so a session found later can only have come from
        // the URLs.
        auto w = main_window(fakes);
        for (auto& url : urls)
            url.replace("{root}", QString::fromStdString(root.string()));
        w->open_system_urls(urls);
        QCOMPARE(int(fakes->sync_dialogs.size()), dialogs);
        if (opened.isEmpty()) {
            QVERIFY(!w->session);
        } else {
            QVERIFY(w->session);
            QCOMPARE(w->session->selection(), document(opened.toUtf8().constData()));
            // The file opens as a document on its own, not as the whole folder around it.
            QVERIFY(w->session->single_document());
        }
    }

    void profile_name_from_the_environment()
    {
        std::map<std::string, std::string> env { { "USER", "   " }, { "USERNAME", "ann" }, { "LOGNAME", "x" } };
        // The map is captured by reference, so giving env new contents changes what this same
        // reader returns.
        auto read = [&env](const char* name) { return env.count(name) ? env[name] : std::string(); };
        // USER holds only blanks and is passed over, then USERNAME is taken before LOGNAME.
        QCOMPARE(fallback_profile_name(read), std::string("ann"));
        env = { { "LOGNAME", " bob " } };
        // Blanks decide only whether a value counts. The one chosen comes back as it stands, here
        // with a blank on either side.
        QCOMPARE(fallback_profile_name(read), std::string(" bob "));
        env.clear();
        QCOMPARE(fallback_profile_name(read), std::string());

        // The process-wide fallback is read once.
        qputenv("USER", "  ");
        qputenv("USERNAME", "carol");
        auto fakes = std::make_shared<Fakes>();
        auto w = main_window(fakes);
        // This must be the first time the process asks for the fallback name. An earlier request
        // would have fixed another value before carol was set.
        QCOMPARE(w->account_profile_name(), std::string("carol"));
        qputenv("USERNAME", "dave");
        QCOMPARE(w->account_profile_name(), std::string("carol"));
        w->preferences.profile_name = "Eve";
        // The preference is looked up on each call and beats the remembered fallback, so a change
        // takes effect at once.
        QCOMPARE(w->account_profile_name(), std::string("Eve"));
    }

    void toggle_sidebar_needs_a_notebook()
    {
        Scratch scratch;
        auto root = scratch.notebook("Notes", { { "a.md", "" } });
        auto fakes = std::make_shared<Fakes>();
        auto w = main_window(fakes);
        // Without a session the call leaves the sidebar hidden and does nothing else visible.
        w->toggle_sidebar();
        QVERIFY(!w->sidebar.visible);
        navigation::switch_notebook_now(*w, root);
        // Whether the switch shows the sidebar depends on the room there is, so the test takes
        // whatever state it finds and checks only that it flips.
        const bool shown = w->sidebar.visible;
        w->toggle_sidebar();
        QCOMPARE(w->sidebar.visible, !shown);
    }

    void quick_task_enter_adds_without_the_secondary_modifier()
    {
        Scratch scratch;
        auto root = scratch.notebook("Notes", { { "a.md", "" } });
        auto fakes = std::make_shared<Fakes>();
        auto w = main_window(fakes, root);
        w->quick_task_input->set_text("Water the plants");
        // The argument says whether the secondary modifier is held. With it, Enter must not write
        // anything, so the task file does not exist yet.
        w->quick_task_input->press_enter(true);
        QVERIFY(!std::filesystem::exists(root / "Tasks.md"));
        w->quick_task_input->press_enter(false);
        // The notebook had no task list, so adding the first task also creates Tasks.md at its
        // root.
        QVERIFY(Scratch::read(root / "Tasks.md").find("Water the plants") != std::string::npos);
        QCOMPARE(w->quick_task_input->text(), QString());
        QCOMPARE(w->tasks.size(), std::size_t(1));
    }

    void construction_and_activation_queue_the_shown_notebooks()
    {
        Scratch scratch;
        Scratch::write(scratch.preferences(), "{}");
        auto open = scratch.notebook("Open", { { "a.md", "" } });
        auto listed = scratch.notebook("Listed", { { "b.md", "" } });
        auto unbound = scratch.notebook("Unbound", { { "c.md", "" } });
        auto fakes = fakes_with_config(scratch);
        // Two notebooks are bound with different roles and the third has no entry. A viewer's
        // notebook is queued just like an editor's.
        fakes->sync_config = SyncConfig { { { open, "", "", "editor" }, { listed, "", "", "viewer" } } };
        DesktopState state;
        state.notebooks.push_back(NotebookState { listed, {}, std::nullopt, Section::Tasks });
        state.notebooks.push_back(NotebookState { unbound, {}, std::nullopt, Section::Tasks });
        fakes->desktop_state = state;
        auto w = main_window(fakes, open);
        QCOMPARE(fakes->profile_syncs, 1);
        // The open notebook comes first, then the listed ones from the desktop state. Unbound is
        // left out for want of a binding.
        QCOMPARE(fakes->queued_syncs, (std::vector<std::filesystem::path> { open, listed }));

        w->window_activated();
        QCOMPARE(fakes->modal_raises, 1);
        QCOMPARE(fakes->profile_syncs, 2);
        // Activation queues both notebooks again without dropping repeats, so two and two make
        // four.
        QCOMPARE(fakes->queued_syncs.size(), std::size_t(4));

        // A single-document session is not queued, nor is anything without
        // a configuration folder.
        auto quiet = std::make_shared<Fakes>();
        // The same bindings are handed over, so the empty queue cannot be put down to a missing
        // configuration.
        quiet->sync_config = fakes->sync_config;
        auto demo = main_window(quiet, open / "a.md", true);
        QVERIFY(quiet->queued_syncs.empty());
        QCOMPARE(quiet->profile_syncs, 0);
    }

    void the_task_title_ends_its_editing_on_enter_or_focus_loss()
    {
        auto fakes = std::make_shared<Fakes>();
        auto w = main_window(fakes);
        // Construction may move the focus itself, so the calls are counted from here.
        const int focused = fakes->focus_calls;
        w->inspector.editing_title = true;
        w->inspector.title_input->press_enter(true);
        QVERIFY(w->inspector.editing_title);
        w->inspector.title_input->press_enter(false);
        QVERIFY(!w->inspector.editing_title);
        // Enter ends the editing and moves the focus away from the title, which costs one focus
        // call.
        QCOMPARE(fakes->focus_calls, focused + 1);
        w->inspector.editing_title = true;
        w->inspector.title_input->lose_focus();
        QVERIFY(!w->inspector.editing_title);
        // Here the focus has already gone elsewhere. A further call would take it from the place
        // the user has just chosen.
        QCOMPARE(fakes->focus_calls, focused + 1);
    }
};

Registration<ConstructionTest> construction_test_registration;

} // namespace

#include "construction_test.moc"
