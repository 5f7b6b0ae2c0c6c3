// The settings entity over a real workspace in a temporary configuration
// folder: saving and its failures, the preview, following the owner's
// profile, and a window built before another one saved.
#include "fixture.h"
#include "register.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/toast/toast.h"
#include "tavrik_desktop/workspace/view/settings/settings.h"

#include "tavrik_common/json.h"

#include <QtTest/QTest>

#include <sys/stat.h>

using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using namespace tavrik_desktop::workspace::view::settings;
using preferences::Preferences;

namespace {

// A page slot holding no real page: emptying it is recorded.
int dropped_pages = 0;
// Only counts the call. The pointer it gets leads to a static char, not a page, so it must not be
// read through or deleted.
template<typename Page>
void record_drop(Page*) { ++dropped_pages; }
template<typename Slot, typename Page>
Slot fake_page()
{
    // The address only has to be non-null, so that the slot reads as filled. There is one such
    // char per pair of template arguments, so two fakes of the same kind share an address, which
    // is harmless while the drop merely counts.
    static char storage;
    return Slot(reinterpret_cast<Page*>(&storage), PageDrop<Page> { &record_drop<Page> });
}

// Runs the same fallback over the real environment, so the expected default name holds on whatever
// machine the test runs.
std::string environment_name()
{
    return fallback_profile_name([](const char* variable) {
        const char* value = std::getenv(variable);
        // getenv gives null for an unset variable, and a std::string must not be built from null,
        // so unset reads as empty.
        return std::string(value ? value : "");
    });
}

// Qt Test runs init and cleanup around each test function and each row of its _data table, so no
// row sees the files, counters or themes of another.
class SettingsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    // Handed to main_window for each window. Tests read its counters as differences from a value
    // taken once the window is built.
    std::shared_ptr<Fakes> fakes;
    // What apply_theme was handed, per window.
    std::shared_ptr<std::vector<Preferences>> themes;

    std::unique_ptr<Workspace> window(std::optional<std::filesystem::path> notebook = std::nullopt)
    {
        auto w = main_window(fakes, std::move(notebook));
        // The port keeps its own share of the vector, so it needs nothing from this object. Two
        // windows of one test append to the same list, in the order they apply.
        auto seen = themes;
        w->wiring().ports.apply_theme = [seen](const Preferences& p) { seen->push_back(p); };
        return w;
    }

    void write_preferences(const Preferences& p) { QVERIFY(p.save(scratch->preferences())); }
    // Reads the file anew on each call, so it shows what is on disk and not what a window holds in
    // memory.
    Preferences stored() { return Preferences::load(scratch->preferences()).expect("readable preferences"); }

private slots:
    void init()
    {
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        fakes->preferences_path = scratch->preferences();
        themes = std::make_shared<std::vector<Preferences>>();
        // The locale is global to the process. The expected messages below are Polish, so each
        // test starts with English off.
        locale::set(false);
    }
    // A test that saves English leaves the global locale switched, so it is put back for whatever
    // runs next.
    void cleanup() { locale::set(false); }

    void opening_copies_the_owner()
    {
        Preferences p;
        p.profile_name = "Ola";
        p.theme = preferences::ThemePreference::Light;
        write_preferences(p);
        auto w = window();
        Settings s(*w, Page::Editor, std::nullopt);
        QCOMPARE(s.saved, w->preferences);
        QCOMPARE(s.draft, w->preferences);
        // The default name comes from the environment even though the stored name is "Ola".
        QCOMPARE(s.default_name, environment_name());
        QCOMPARE(s.page, Page::Editor);
        // The name input is made by selecting the Profile page, not by opening the entity, so it
        // must be checked for null before that.
        QVERIFY(!s.name_input && !s.sync_dialog && !s.error && !s.busy());
    }

    void the_name_saved_data()
    {
        QTest::addColumn<QString>("stored");   // empty: unset
        QTest::addColumn<QString>("typed");    // "<untouched>": the input is never made
        QTest::addColumn<QString>("expected"); // "<null>": unset
        QTest::newRow("trimmed") << "" << "  Ala  " << "Ala";
        // Typing the default name stores no name at all, so the user keeps following the default
        // instead of being pinned to today's value.
        QTest::newRow("the default name, unset") << "" << "<default>" << "<null>";
        // An emptied name is stored as an empty string, which differs from unset: the expected
        // value is "" and not "<null>".
        QTest::newRow("emptied by a named user") << "Ola" << "" << "";
        QTest::newRow("untouched") << "Ola" << "<untouched>" << "Ola";
        QTest::newRow("untouched, unset") << "" << "<untouched>" << "<null>";
    }
    void the_name_saved()
    {
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        Preferences p;
        if (!stored.isEmpty())
            p.profile_name = stored.toStdString();
        write_preferences(p);
        auto w = window();
        Settings s(*w, Page::Profile, std::nullopt);
        if (typed != "<untouched>") {
            // This makes name_input. Without it the next line would go through a null pointer,
            // even though the entity was opened at the Profile page.
            s.select_page(Page::Profile);
            s.name_input->set_text(typed == "<default>" ? QString::fromStdString(s.default_name) : typed);
        }
        QCOMPARE(s.save(), SaveOutcome::Saved);
        // The fetched column named stored hides the member function of that name, hence the
        // stored_prefs wrapper here and the explicit this-> below.
        const auto name = stored_name(stored_prefs());
        QCOMPARE(name, expected);
        // The owner's copy and the file must agree after a save, whatever form the name took.
        QCOMPARE(w->preferences.profile_name, this->stored().profile_name);
    }

    void failures_keep_everything_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        // An empty message means that the wording is not fixed: any reason that is not empty will
        // do.
        QTest::newRow("corrupt file") << "corrupt" << "";
        // One more than the limit of 100, the shortest length that is refused.
        QTest::newRow("101 units") << "long" << "Imię może mieć do 100 znaków i nie może zawierać znaków sterujących.";
        QTest::newRow("control character") << "bell"
                                           << "Imię może mieć do 100 znaków i nie może zawierać znaków sterujących.";
        QTest::newRow("no folder") << "no folder" << "Brak folderu ustawień";
        QTest::newRow("read-only file") << "read-only" << "";
    }
    void failures_keep_everything()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        write_preferences(Preferences {});
        // A bare file name has no parent folder, so the save has no folder to write in.
        if (kind == "no folder")
            fakes->preferences_path = std::filesystem::path("preferences.json");
        auto w = window();
        // With "no folder" this is still the scratch file, which the window does not know of and
        // the save must leave alone too.
        const auto path = scratch->preferences();
        // Broken only after the window has loaded, so the save is what meets the bad text. The
        // doubled comma stands on the second line, which the error has to name.
        if (kind == "corrupt")
            Scratch::write(path, "{\n  \"theme\": \"light\",,\n}");
        // The file stays readable, so its contents can still be compared before and after the
        // save.
        if (kind == "read-only")
            QCOMPARE(::chmod(path.c_str(), 0444), 0);
        // Read after the file was broken or locked, so for the corrupt row it holds the broken
        // text: a failed save must not repair or replace it.
        const std::string before = Scratch::read(path);
        const Preferences owner_before = w->preferences;
        const int syncs = fakes->profile_syncs;
        Settings s(*w, Page::Profile, std::nullopt);
        s.select_page(Page::Profile);
        if (kind == "long")
            s.name_input->set_text(QString(101, QLatin1Char('a')));
        else if (kind == "bell")
            s.name_input->set_text(QStringLiteral("Ala\u0007"));
        // A valid edit beside the bad input. It would show up in the file or in the owner if a
        // failed save went through in part.
        s.draft.note_font_size = 20;
        const Preferences draft = s.draft;

        QCOMPARE(s.save(), SaveOutcome::Failed);
        QVERIFY(s.error);
        const std::string prefix = "Nie udało się zapisać ustawień: ";
        QCOMPARE(s.error->substr(0, prefix.size()), prefix);
        // The error is a fixed Polish lead-in followed by the reason. Cutting the lead-in off lets
        // the reason be checked by itself.
        const std::string text = s.error->substr(prefix.size());
        if (!message.isEmpty())
            QCOMPARE(QString::fromStdString(text), message);
        else
            QVERIFY(!text.empty());
        if (kind == "corrupt")
            QVERIFY2(text.find("line 2") != std::string::npos && text.find("column") != std::string::npos,
                text.c_str());
        QCOMPARE(Scratch::read(path), before);
        QCOMPARE(w->preferences, owner_before);
        // Theme and profile sync come after a successful write, so a failure must reach neither.
        QVERIFY(themes->empty());
        QCOMPARE(fakes->profile_syncs, syncs);
        // The draft survives, so the user can correct the problem and save again without redoing
        // the edits.
        QCOMPARE(s.draft, draft);
        ::chmod(path.c_str(), 0644);
    }

    void an_unchanged_save_writes_and_applies()
    {
        write_preferences(Preferences {});
        auto w = window();
        // Both counters are taken after the window is built, so that what building it starts is
        // left out.
        const int reminders = fakes->reminders_started;
        const int syncs = fakes->profile_syncs;
        // An earlier toast of the same kind, still listed when the save pushes its own. The count
        // of one at the end shows that the new one replaces it and does not stack.
        toast::push(toast::SettingsSaved {});
        Settings s(*w, Page::Editor, std::nullopt);
        s.draft.toast_position = preferences::ToastPosition::TopRight;
        QCOMPARE(s.save(), SaveOutcome::Saved);
        const auto json = tavrik_common::Json::parse(Scratch::read(scratch->preferences()));
        // The file gets the full set of entries and not just the one touched here. A new setting
        // that is written by default changes this number.
        QCOMPARE(json.size(), std::size_t(21));
        QCOMPARE(toast::position(), std::optional(preferences::ToastPosition::TopRight));
        QCOMPARE(themes->size(), std::size_t(1));
        QCOMPARE(fakes->profile_syncs, syncs + 1);
        QCOMPARE(fakes->last_profile_sync, std::optional(scratch->preferences()));
        // Notifications were not changed, so the running reminders are left alone.
        QCOMPARE(fakes->reminders_started, reminders);
        const auto& items = toast::Toasts::global().items();
        QCOMPARE(std::count_if(items.begin(), items.end(),
                     [](const toast::Toast& t) { return std::holds_alternative<toast::SettingsSaved>(t.message); }),
            1);
    }

    void reminders_restart_only_on_a_change_data()
    {
        QTest::addColumn<QList<bool>>("flips");
        QTest::addColumn<int>("restarts");
        QTest::newRow("off to on") << QList<bool> { true } << 1;
        // The draft goes off, on, off and ends where it began. Only the value at the save is
        // compared with the saved one, so nothing restarts.
        QTest::newRow("off, on, off") << QList<bool> { true, false } << 0;
    }
    void reminders_restart_only_on_a_change()
    {
        QFETCH(QList<bool>, flips);
        QFETCH(int, restarts);
        write_preferences(Preferences {});
        auto w = window();
        const int before = fakes->reminders_started;
        Settings s(*w, Page::Notifications, std::nullopt);
        // Assigning to the draft has no effect outside it, so a restart can come only from the
        // save below.
        for (bool on : flips)
            s.draft.notifications = on;
        QCOMPARE(s.save(), SaveOutcome::Saved);
        QCOMPARE(fakes->reminders_started - before, restarts);
    }

    void a_language_change_drops_the_pages()
    {
        write_preferences(Preferences {});
        auto w = window();
        dropped_pages = 0;
        // Note and canvas have the same slot type but different fates: the language change empties
        // note and task and keeps the canvas, so two drops are counted out of three filled slots.
        w->pages.note = fake_page<WebEditorSlot, web_editor::WebEditor>();
        w->pages.canvas = fake_page<WebEditorSlot, web_editor::WebEditor>();
        w->pages.task = fake_page<TaskWebEditorSlot, web_editor::TaskWebEditor>();
        Settings s(*w, Page::Language, std::nullopt);
        s.draft.language = preferences::Language::English;
        QCOMPARE(s.save(), SaveOutcome::Saved);
        QVERIFY(locale::is_english());
        QVERIFY(!w->pages.note && !w->pages.task);
        QVERIFY(w->pages.canvas);
        QCOMPARE(dropped_pages, 2);
        // Takes the fake out of its slot before the workspace is destroyed, as there is no real
        // editor behind the pointer.
        w->pages.canvas.release();
    }

    void the_editor_mode_and_merge_flag()
    {
        write_preferences(Preferences {});
        const auto root = scratch->notebook("Notes", { { "a.md", "# A\n" } });
        auto w = window(root);
        QVERIFY(w->session);
        // The mode in use now differs from the preferred one. A save that does not change the
        // preferred mode must not override it.
        w->pages.mode = preferences::EditorMode::Markdown; // chosen in the header
        {
            Settings s(*w, Page::Editor, std::nullopt);
            s.draft.auto_merge = false;
            QCOMPARE(s.save(), SaveOutcome::Saved);
            QCOMPARE(w->pages.mode, preferences::EditorMode::Markdown);
            // The flag goes straight to the open notebook, with no need to reopen it.
            QVERIFY(!w->session->merge_on_save());
        }
        // Sets the session against the stored preference, which is already false. The next save
        // changes only the mode, yet has to push the flag again.
        w->session->set_merge_on_save(true);
        Settings s(*w, Page::Editor, std::nullopt);
        s.draft.editor_mode = preferences::EditorMode::Split;
        QCOMPARE(s.save(), SaveOutcome::Saved);
        QCOMPARE(w->pages.mode, preferences::EditorMode::Split);
        // Unchanged, it still reaches the notebook.
        QVERIFY(!w->session->merge_on_save());
    }

    void without_a_path_nothing_is_written()
    {
        // Must come before window(), since the window is built from these fakes.
        fakes->preferences_path.reset();
        auto w = window();
        const int syncs = fakes->profile_syncs;
        Settings s(*w, Page::Appearance, std::nullopt);
        s.draft.accent = preferences::Accent::Teal;
        // Having nowhere to write is no failure: the owner and its theme still change in memory,
        // but no profile sync starts as there is no file to sync.
        QCOMPARE(s.save(), SaveOutcome::Saved);
        QCOMPARE(w->preferences.accent, preferences::Accent::Teal);
        QCOMPARE(themes->size(), std::size_t(1));
        QCOMPARE(fakes->profile_syncs, syncs);
        QVERIFY(!std::filesystem::exists(scratch->preferences()));
    }

    void the_owner_gone()
    {
        auto w = window();
        Settings s(*w, Page::Editor, std::nullopt);
        // The entity was built from a reference to this workspace and outlives it, so each call
        // below has to notice that the owner is gone before using it.
        w.reset();
        // An outcome of its own, apart from Failed, and it leaves no error text behind.
        QCOMPARE(s.save(), SaveOutcome::OwnerGone);
        QVERIFY(!s.error);
        s.preview_theme(s.draft); // ignored
        // Still true, as there is nothing left to restore and nothing to hold the closing back.
        QVERIFY(s.cancel_preview());
    }

    void preview_and_cancel()
    {
        write_preferences(Preferences {});
        auto w = window();
        // The palette in force at opening. Cancelling goes back to this one, Light, and not to the
        // theme in the owner's preferences.
        theme::ActivePalette opened;
        opened.theme = preferences::ThemePreference::Light;
        Settings s(*w, Page::Appearance, opened);
        s.draft.theme = preferences::ThemePreference::Automatic;
        s.preview_theme(s.draft);
        QCOMPARE(themes->back().theme, preferences::ThemePreference::Automatic);
        QVERIFY(s.cancel_preview());
        QCOMPARE(themes->back().theme, preferences::ThemePreference::Light);
        // Neither preview nor cancel touched the owner: its preferences still equal the file.
        QCOMPARE(w->preferences, Preferences::load(scratch->preferences()).value());
    }

    void following_the_profile()
    {
        Preferences p;
        p.profile_name = "Ola";
        write_preferences(p);
        auto w = window();
        Settings s(*w, Page::Profile, std::nullopt);
        s.select_page(Page::Profile);
        s.draft.accent = preferences::Accent::Green; // picked here
        Preferences current = w->preferences;
        current.profile_name = "Ola K.";
        current.accent = preferences::Accent::Red;
        current.avatar = profile::Avatar::Coffee;
        // Merges field by field. The accent was changed in the draft and stays Green, the
        // untouched avatar and name take the owner's new values, and saved moves to the owner's
        // Red.
        s.refresh_profile(current);
        QCOMPARE(s.name_input->text(), QStringLiteral("Ola K."));
        QCOMPARE(s.draft.accent, preferences::Accent::Green);
        QCOMPARE(s.draft.avatar, profile::Avatar::Coffee);
        QCOMPARE(s.saved.accent, preferences::Accent::Red);

        // A typed name stays and is what the save sends.
        s.name_input->set_text(QStringLiteral("Aleksandra"));
        current.profile_name = "Ola";
        s.refresh_profile(current);
        QCOMPARE(s.name_input->text(), QStringLiteral("Aleksandra"));

        // The profile sync wrote its account meanwhile.
        Preferences disk = stored();
        // Written behind the window's back. The same string names the account and is the key of
        // its pending changes.
        disk.profile_account = "https://sync\nuser-1";
        disk.pending_profiles["https://sync\nuser-1"].name = "Ola";
        write_preferences(disk);
        // Has to start from the file as it is now, otherwise the account written above would be
        // lost.
        QCOMPARE(s.save(), SaveOutcome::Saved);
        const Preferences after = stored();
        QCOMPARE(after.profile_name, std::optional<std::string>("Aleksandra"));
        QCOMPARE(after.accent, preferences::Accent::Green);
        QCOMPARE(after.profile_account, disk.profile_account);
        // Nobody is signed in: the changes wait under the account the file
        // follows, joining what was pending there.
        QCOMPARE(after.pending_profiles.size(), std::size_t(1));
        // The typed name replaces the pending "Ola" and the accent is added. The last member stays
        // unset, because the avatar came from the owner and was not changed here.
        QCOMPARE(after.pending_profiles.at("https://sync\nuser-1"),
            (tavrik_sync::profile::ProfileChanges { "Aleksandra", "green", std::nullopt }));
    }

    void a_stale_window_keeps_the_newer_file()
    {
        Preferences dark;
        dark.theme = preferences::ThemePreference::Dark;
        write_preferences(dark);
        auto main = window();
        // Both windows now hold Dark. The first save below changes the file to Light.
        auto note = window(); // built before the main window saves

        Settings first(*main, Page::Appearance, std::nullopt);
        first.draft.theme = preferences::ThemePreference::Light;
        QCOMPARE(first.save(), SaveOutcome::Saved);

        theme::ActivePalette light;
        light.theme = preferences::ThemePreference::Light;
        Settings stale(*note, Page::Editor, light);
        // The only field changed here, so only it may be laid over the newer file: the theme stays
        // Light and the size becomes 19.
        stale.draft.note_font_size = 19;
        QCOMPARE(stale.save(), SaveOutcome::Saved);
        QCOMPARE(stored().theme, preferences::ThemePreference::Light);
        QCOMPARE(int(stored().note_font_size), 19);
        // The theme applied after the save comes from the merged result, not from the Dark this
        // window was built with.
        QCOMPARE(themes->back().theme, preferences::ThemePreference::Light);

        Settings again(*note, Page::Appearance, light);
        QVERIFY(again.cancel_preview());
        QCOMPARE(themes->back().theme, preferences::ThemePreference::Light);
    }

    // Without a preferences file the window runs on the first run's
    // appearance and the system's language; saving one setting must not
    // write the file's defaults over them.
    void the_first_save_keeps_the_first_run_defaults()
    {
        auto w = window();
        // These values come from the first run, as no file was written. The save below changes
        // only the avatar, so the new file has to carry them over.
        QCOMPARE(w->preferences.theme, preferences::ThemePreference::Automatic);
        QCOMPARE(w->preferences.language, preferences::Language::English);
        Settings s(*w, Page::Profile, std::nullopt);
        s.draft.avatar = profile::Avatar::Hammer;
        QCOMPARE(s.save(), SaveOutcome::Saved);
        QCOMPARE(stored().avatar, profile::Avatar::Hammer);
        QCOMPARE(stored().theme, preferences::ThemePreference::Automatic);
        QCOMPARE(stored().language, preferences::Language::English);
        QCOMPARE(w->preferences.language, preferences::Language::English);
        QCOMPARE(themes->back().theme, preferences::ThemePreference::Automatic);
    }

private:
    // Reaches stored() from a test whose local variable has taken that name.
    Preferences stored_prefs() { return stored(); }
    static QString stored_name(const Preferences& p)
    {
        // Keeps an unset name apart from an empty one, in the notation of the expected column.
        return p.profile_name ? QString::fromStdString(*p.profile_name) : QStringLiteral("<null>");
    }
};

// Built at program start, so the tests are registered without a call from here.
view::settings::testing::Registered<SettingsTest> settings_test_registration;

} // namespace

#include "settings_test.moc"
