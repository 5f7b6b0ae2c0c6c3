// The progress file's reader and writer and the wizard's pure rules.
#include "tavrik_desktop/workspace/onboarding/progress.h"
#include "tavrik_desktop/workspace/onboarding/rules.h"

#include "fixture.h"

#include <QtTest/QTest>

#include <cmath>

namespace tavrik_desktop::workspace::onboarding {

namespace {

using S = Step;

// Joins the steps into one text, so a failed comparison prints readable names, and a wrong order
// fails just as a missing step does.
QString names(const std::vector<Step>& steps)
{
    QStringList out;
    for (Step s : steps)
        out << QString::fromUtf8(step_name(s).data(), static_cast<qsizetype>(step_name(s).size()));
    return out.join(QLatin1Char(' '));
}

} // namespace

class RulesTest : public QObject {
    Q_OBJECT
private slots:
    void writes_the_nine_keys_in_order()
    {
        // A fresh Progress still writes all nine keys, with null for what is absent, false for the
        // flag and an empty object for the restored notebooks.
        Progress p;
        QCOMPARE(QString::fromStdString(write_progress(p)),
            QStringLiteral("{\n  \"step\": \"Welcome\",\n  \"parent\": null,\n  \"user\": null,\n  \"root\": null,\n"
                           "  \"first_note\": null,\n  \"preparing_local\": false,\n  \"starter_language\": null,\n"
                           "  \"new_remote\": null,\n  \"restored\": {}\n}"));
        p.step = S::Restore;
        p.parent = "/home/a/Documents/Tavrik";
        p.user = "u1";
        p.root = "/home/a/Notes";
        p.first_note = "Start.md";
        p.preparing_local = true;
        p.starter_language = StarterLanguage::English;
        p.new_remote = "nb";
        // Given as b, a and expected as a, b: the restored notebooks are written in the order of
        // their ids, so equal records give equal bytes.
        p.restored = { { "b", "/x/b" }, { "a", "/x/a" } };
        const std::string text = write_progress(p);
        QVERIFY(text.find("\"restored\": {\n    \"a\": \"/x/a\",\n    \"b\": \"/x/b\"\n  }") != std::string::npos);
        auto back = read_progress(text);
        QVERIFY(back);
        // Compares whole records, so a field that is written but not read back fails here even if
        // the text looked right.
        QVERIFY(back.value() == p);
    }

    void reads_defaults_and_refuses_bad_records_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty object") << "{}" << true << "Welcome" << "";
        QTest::newRow("only a step") << "{\"step\":\"Profile\"}" << true << "Profile" << "";
        // Keys the reader does not know are passed over, so a record with additional ones still
        // loads.
        QTest::newRow("unknown key") << "{\"step\":\"Choice\",\"later\":1}" << true << "Choice" << "";
        // The writer puts null for absent values, so null has to read as the default. This covers
        // the flag and the restored notebooks too, although they are not written as null.
        QTest::newRow("nulls") << "{\"parent\":null,\"restored\":null,\"preparing_local\":null}" << true << "Welcome" << "";
        // Step names are matched exactly: "Done" is a step and "done" is an error, not a fallback
        // to Welcome.
        QTest::newRow("lower-case step") << "{\"step\":\"done\"}" << false << "" << "unknown variant `done`";
        QTest::newRow("step not in the table") << "{\"step\":\"Finished\"}" << false << "" << "line 1";
        // Refused instead of letting one of the two win, since the record would then resume at a
        // step picked by chance.
        QTest::newRow("key given twice") << "{\"step\":\"Choice\",\n\"step\":\"Email\"}" << false << "" << "duplicate";
        QTest::newRow("text for a flag") << "{\"preparing_local\":\"yes\"}" << false << "" << "expected a boolean";
        QTest::newRow("number for a path") << "{\"root\":3}" << false << "" << "expected a string";
        QTest::newRow("empty file") << "" << false << "" << "";
        QTest::newRow("malformed") << "{\"step\":" << false << "" << "";
        QTest::newRow("not an object") << "[]" << false << "" << "expected struct Progress";
    }
    void reads_defaults_and_refuses_bad_records()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QString, step);
        QFETCH(QString, error);
        auto read = read_progress(text.toStdString());
        // The reader gives either a record or an error, so each row is checked on one side: the
        // step and the defaults, or the message.
        QCOMPARE(bool(read), ok);
        if (ok) {
            QCOMPARE(QString::fromUtf8(step_name(read.value().step).data()), step);
            QVERIFY(!read.value().parent);
            QVERIFY(read.value().restored.empty());
        } else {
            QVERIFY(!read.error().message.empty());
            QVERIFY2(QString::fromStdString(read.error().message).contains(error), read.error().message.c_str());
        }
    }

    void a_path_that_is_not_unicode_fails_the_save()
    {
        testing::Scratch scratch;
        Progress p;
        // The bytes ff and fe do not occur in UTF-8, so this path cannot be put into JSON text.
        // The save has to fail, not write a changed path that would later point to another folder.
        p.parent = std::filesystem::path(std::string("/tmp/\xff\xfe"));
        const auto target = scratch.root() / "onboarding.json";
        QVERIFY(!save_progress(target, p));
        // The failure comes before the target is made, so no empty or half-written file is left to
        // be read at the next start.
        QVERIFY(!std::filesystem::exists(target));
    }

    void the_start_decision_data()
    {
        QTest::addColumn<int>("file");  // 0 none, 1 unreadable, 2 read
        QTest::addColumn<bool>("first_run");
        QTest::addColumn<QString>("saved_step");
        QTest::addColumn<bool>("wizard");
        QTest::addColumn<QString>("step");
        QTest::newRow("no file, later run") << 0 << false << "" << false << "";
        QTest::newRow("no file, first run") << 0 << true << "" << true << "Welcome";
        // A file that is there but cannot be read starts the wizard even on a later run, from the
        // first page and with the reason shown.
        QTest::newRow("unreadable") << 1 << false << "" << true << "Welcome";
        // A finished record outweighs the first-run flag, so the wizard does not return once it
        // has ended.
        QTest::newRow("done") << 2 << true << "Done" << false << "";
        // The nine saved keys hold no challenge, so a code typed after a restart could not be
        // matched to one. The wizard goes back a page to ask for a new code.
        QTest::newRow("code resumes at email") << 2 << false << "Code" << true << "Email";
        QTest::newRow("profile stays") << 2 << false << "Profile" << true << "Profile";
    }
    void the_start_decision()
    {
        QFETCH(int, file);
        QFETCH(bool, first_run);
        QFETCH(QString, saved_step);
        QFETCH(bool, wizard);
        QFETCH(QString, step);
        // One variable for the three states a file can be in; which alternative it holds is what
        // decides between starting, resuming and staying away.
        ProgressFile f = NoFile {};
        if (file == 1)
            f = Unreadable { "Permission denied" };
        if (file == 2) {
            Progress p;
            // Dereferenced without a check, so the rows with a read file must use names that
            // exist, spelled exactly.
            p.step = *step_named(saved_step.toStdString());
            f = p;
        }
        auto b = begin(f, first_run, std::filesystem::path("/home/a/Documents"));
        QCOMPARE(b.has_value(), wizard);
        if (!b)
            return;
        QCOMPARE(QString::fromUtf8(step_name(b->progress.step).data()), step);
        // The unreadable file is the one case that brings an error along; a missing file is
        // ordinary and stays silent.
        QCOMPARE(b->error.has_value(), file == 1);
        // No row saves a parent, so the default is expected throughout: the folder "Tavrik" below
        // the documents folder.
        QCOMPARE(b->progress.parent, std::optional(std::filesystem::path("/home/a/Documents/Tavrik")));
    }

    void the_parent_is_kept_or_left_absent()
    {
        Progress p;
        // The saved folder is kept though it does not lie below the documents folder given here.
        // With neither a saved parent nor a documents folder the value stays absent instead of
        // becoming a bare "Tavrik".
        p.parent = "/gone/folder";
        QCOMPARE(begin(p, false, std::filesystem::path("/docs"))->progress.parent, p.parent);
        QVERIFY(!begin(NoFile {}, true, std::nullopt)->progress.parent);
        QVERIFY(!begin(Unreadable { "x" }, true, std::nullopt)->progress.parent);
    }

    void dots_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("user");
        QTest::addColumn<bool>("root");
        QTest::addColumn<int>("server");
        QTest::addColumn<QString>("revision");  // "-" for no profile
        QTest::addColumn<QString>("expected");
        // Without a user the path is the short one: no sign-in pages and nothing to restore.
        QTest::newRow("offline at notebook") << int(S::Notebook) << false << false << 0 << "-"
                                             << "Welcome Choice Notebook Profile";
        QTest::newRow("welcome") << int(S::Welcome) << false << false << 0 << "-" << "Welcome Choice Notebook Profile";
        QTest::newRow("restoring at restore") << int(S::Restore) << true << false << 2 << "5"
                                              << "Welcome Choice Email Code Account Restore";
        // The same facts as the row above except for the step. When notebooks are restored,
        // Profile gets a dot only once the wizard stands on it, so the current page has a dot to
        // mark.
        QTest::newRow("restoring at profile") << int(S::Profile) << true << false << 2 << "5"
                                              << "Welcome Choice Email Code Account Restore Profile";
        // Revision "0" adds no Profile dot here, unlike in the next row: two notebooks on the
        // server outweigh a profile that was never saved.
        QTest::newRow("restoring with a never saved profile") << int(S::Restore) << true << false << 2 << "0"
                                                              << "Welcome Choice Email Code Account Restore";
        // With nothing on the server both a notebook and a name are still to be made: Notebook
        // comes before Restore, and revision "0" adds Profile at the end.
        QTest::newRow("no server notebooks, revision 0") << int(S::Account) << true << false << 0 << "0"
                                                         << "Welcome Choice Email Code Account Notebook Restore Profile";
        // The same account with revision "3" already has a saved profile, so the last dot falls
        // away.
        QTest::newRow("no server notebooks, saved profile") << int(S::Account) << true << false << 0 << "3"
                                                            << "Welcome Choice Email Code Account Notebook Restore";
        // On the Email page nothing is known of the account yet, so the longest path is shown; an
        // unknown profile counts like one that was never saved.
        QTest::newRow("email without a user") << int(S::Email) << false << false << 0 << "-"
                                              << "Welcome Choice Email Code Account Notebook Restore Profile";
    }
    void dots()
    {
        QFETCH(int, step);
        QFETCH(bool, user);
        QFETCH(bool, root);
        QFETCH(int, server);
        QFETCH(QString, revision);
        QFETCH(QString, expected);
        DotFacts f;
        f.step = static_cast<Step>(step);
        f.user = user;
        // Both facts follow the one column, so no row covers a user without a loaded account.
        f.account = user;
        f.root = root;
        f.server_notebooks = static_cast<std::size_t>(server);
        // "-" leaves the revision absent, which is not the same as "0", a profile that is known
        // but was never saved.
        if (revision != QLatin1String("-"))
            f.profile_revision = revision.toStdString();
        QCOMPARE(names(onboarding::dots(f)), expected);
    }

    void the_slide()
    {
        // At 1 and beyond the slide is over and there are no offsets, so the caller can stop
        // animating; a late frame at 1.5 counts as finished too.
        QVERIFY(!slide_offsets(1.0, 880, false));
        QVERIFY(!slide_offsets(1.5, 880, true));
        // At the start the old page is in its place and the new one lies a full width, 880, to the
        // right.
        auto start = *slide_offsets(0, 880, false);
        QCOMPARE(start.old_page, -0.0);
        QCOMPARE(start.new_page, 880.0);
        // Halfway the smoothstep is one half.
        auto half = *slide_offsets(0.5, 880, false);
        QCOMPARE(half.old_page, -440.0);
        QCOMPARE(half.new_page, 440.0);
        auto quarter = *slide_offsets(0.25, 800, false);
        // The smoothstep t * t * (3 - 2 * t) at 0.25: 0.0625 * 2.5 = 0.15625. At a width of 800
        // the old page is then at -125 and the new one at 675, still 800 apart.
        const double e = 0.0625 * 2.5;
        QVERIFY(std::abs(quarter.old_page + 800 * e) < 1e-9);
        QVERIFY(std::abs(quarter.new_page - 800 * (1 - e)) < 1e-9);
        auto back = *slide_offsets(0.25, 800, true);
        // Going back mirrors the movement: the old page is at 125 and the new one comes from the
        // left, at -675.
        QCOMPARE(back.old_page, -quarter.old_page);
        QCOMPARE(back.new_page, -quarter.new_page);
    }

    void back_targets_and_the_primary_action()
    {
        // The flag takes away the way back from Email and Notebook, but not from Choice, which
        // leads to Welcome either way.
        QCOMPARE(back_target(S::Choice, false), std::optional(S::Welcome));
        QCOMPARE(back_target(S::Choice, true), std::optional(S::Welcome));
        QCOMPARE(back_target(S::Email, false), std::optional(S::Choice));
        QCOMPARE(back_target(S::Notebook, false), std::optional(S::Choice));
        QVERIFY(!back_target(S::Email, true));
        QVERIFY(!back_target(S::Notebook, true));
        for (Step s : { S::Welcome, S::Code, S::Account, S::Restore, S::Profile, S::Done })
            QVERIFY(!back_target(s, false));
        // One row for each of the nine steps; a new step needs a row here, as the loop checks just
        // what is listed. Choice and Done have no primary action, so submitting there does
        // nothing.
        const std::vector<std::pair<Step, Submit>> table {
            { S::Welcome, Submit::SavePreferences }, { S::Choice, Submit::Nothing }, { S::Email, Submit::SendCode },
            { S::Code, Submit::Verify }, { S::Account, Submit::LoadOnline }, { S::Notebook, Submit::CreateLocal },
            { S::Restore, Submit::NextSync }, { S::Profile, Submit::FinishProfile }, { S::Done, Submit::Nothing },
        };
        for (const auto& [step, action] : table)
            QCOMPARE(submit_action(step), action);
    }
};

namespace {
testing::Registration<RulesTest> rules_test_registration;
}

} // namespace tavrik_desktop::workspace::onboarding

#include "rules_test.moc"
