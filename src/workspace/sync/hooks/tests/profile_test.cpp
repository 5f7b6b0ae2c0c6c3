// The windows' side of the profile job: each window of the published
// preferences file takes over the profile fields, the theme again only when
// the accent changed; other windows and failed runs are ignored.
#include "fixture.h"

#include "tavrik_desktop/workspace/sync/hooks.h"
#include "tavrik_desktop/workspace/sync/profile.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using tavrik_desktop::preferences::Accent;
using tavrik_desktop::preferences::Preferences;
using tavrik_desktop::preferences::ThemePreference;
using tavrik_desktop::profile::Avatar;
namespace profile = tavrik_desktop::workspace::sync::profile;

namespace {

// One window bound to a preferences file and connected to the profile signal. Several can stand
// side by side, which shows which of them react to a publication.
struct Window {
    std::shared_ptr<Fakes> fakes = std::make_shared<Fakes>();
    std::unique_ptr<Workspace> workspace;
    QMetaObject::Connection connection;

    explicit Window(std::filesystem::path preferences)
    {
        // Has to be set before main_window builds the workspace, because receive_profile compares
        // this path with the published one.
        fakes->preferences_path = std::move(preferences);
        workspace = main_window(fakes);
        // As the application's window connects it.
        Workspace* raw = workspace.get();
        // With the workspace as context object, the connection ends together with it, so a later
        // publication does not reach a destroyed window.
        connection = QObject::connect(&profile::Globals::instance(), &profile::Globals::status_changed, raw,
            [raw] { tavrik_desktop::workspace::sync::receive_profile(*raw); });
    }
};

class ReceiveProfileTest : public QObject {
    Q_OBJECT

private slots:
    void the_windows_of_the_file_take_the_profile_over_data()
    {
        QTest::addColumn<bool>("accent_changes");
        QTest::newRow("accent and name") << true;
        QTest::newRow("name and avatar only") << false;
    }
    void the_windows_of_the_file_take_the_profile_over()
    {
        QFETCH(bool, accent_changes);
        Scratch scratch;
        const auto path = scratch.preferences();
        // A separate file with the same starting content: this window differs from the others only
        // by its path.
        const auto elsewhere = scratch.root() / "other" / "preferences.json";
        Preferences first;
        first.accent = Accent::Blue;
        QVERIFY(first.save(path).has_value());
        QVERIFY(first.save(elsewhere).has_value());
        Window a(path), b(path), other(elsewhere);
        // Building a window may already have applied the theme, so counting starts again from
        // zero.
        for (Window* w : { &a, &b, &other })
            w->fakes->theme_applications = 0;

        // The job's merge, as it left the file; a theme saved meanwhile by
        // another window is not the job's to hand over.
        Preferences merged = first;
        merged.profile_name = "Ada";
        merged.avatar = Avatar::Garden;
        // The same text names the account and is the key of its pending profile below, so both
        // fields can be checked as they arrive.
        merged.profile_account = "https://s.test\nu1";
        merged.pending_profiles["https://s.test\nu1"].name = "Ada L.";
        // Stored in the file but not a profile field: the windows must keep the theme they had,
        // even though they read this file.
        merged.theme = ThemePreference::Light;
        if (accent_changes)
            merged.accent = Accent::Teal;
        // Saved before publishing, because the status carries only the path and each window loads
        // the file itself when the signal arrives.
        QVERIFY(merged.save(path).has_value());

        QSignalSpy redraws_a(a.workspace.get(), &Workspace::changed);
        QSignalSpy redraws_other(other.workspace.get(), &Workspace::changed);
        // Kept from before the publication and compared with each window afterwards.
        const ThemePreference theme = a.workspace->preferences.theme;
        profile::Globals::instance().publish(profile::Status { path, "https://s.test\nu1", std::nullopt });

        for (Window* w : { &a, &b }) {
            const Preferences& got = w->workspace->preferences;
            QCOMPARE(got.profile_name, merged.profile_name);
            QCOMPARE(got.avatar, Avatar::Garden);
            QCOMPARE(got.accent, merged.accent);
            QCOMPARE(got.profile_account, merged.profile_account);
            QCOMPARE(got.pending_profiles, merged.pending_profiles);
            QCOMPARE(got.theme, theme);
            // One application when the accent went from Blue to Teal, none when only the name and
            // avatar changed.
            QCOMPARE(w->fakes->theme_applications, accent_changes ? 1 : 0);
        }
        // One publication causes one redraw, whatever number of fields changed.
        QCOMPARE(redraws_a.count(), 1);
        QCOMPARE(other.workspace->preferences.profile_name, std::optional<std::string>());
        QCOMPARE(other.fakes->theme_applications, 0);
        QCOMPARE(redraws_other.count(), 0);
    }

    void a_failed_run_or_an_unreadable_file_changes_nothing()
    {
        Scratch scratch;
        const auto path = scratch.preferences();
        QVERIFY(Preferences {}.save(path).has_value());
        Window w(path);
        Preferences merged;
        merged.profile_name = "Ada";
        // The file is readable and holds a new name, so only the error in the first status can
        // keep the window from taking it over.
        QVERIFY(merged.save(path).has_value());
        QSignalSpy redraws(w.workspace.get(), &Workspace::changed);
        profile::Globals::instance().publish(profile::Status { path, "k", std::string("Sesja wygasła.") });
        // The second case is the reverse: the status reports success, but the file cannot be
        // parsed, and the window keeps its old values.
        Scratch::write(path, "{ broken");
        profile::Globals::instance().publish(profile::Status { path, "k", std::nullopt });
        QCOMPARE(w.workspace->preferences.profile_name, std::optional<std::string>());
        // Both publications returned before notify(), so there is no redraw either.
        QCOMPARE(redraws.count(), 0);
    }
};

Registration<ReceiveProfileTest> receive_profile_test_registration;

} // namespace

#include "profile_test.moc"
