// The first local notebook on temporary folders, called on the test thread:
// the first attempt, its two checkpoints, and the resume after a failure
// injected right after the first checkpoint or after the first document.
#include "tavrik_desktop/workspace/onboarding/local/prepare.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_markdown/task_list.h"
#include "tavrik_platform/fault_injection.h"

#include "fixture.h"

#include <QtCore/QRegularExpression>
#include <QtTest/QTest>

#include <cerrno>

namespace tavrik_desktop::workspace::onboarding::local {

namespace fs = std::filesystem;
using testing::Scratch;
using tavrik_platform::FaultPoint;
using tavrik_platform::ScopedFault;

namespace {

// The paths of one test under its own scratch folder. Members are initialised in the order they
// are declared, so `scratch` must stay first: the other two are built from its root.
struct Place {
    Scratch scratch;
    fs::path file = scratch.root() / "config" / "onboarding.json";
    // Not made yet: the first attempt makes it with its ancestors.
    fs::path parent = scratch.root() / "Documents" / "Tavrik";

    // With the defaults this is a fresh Polish run, because an absent starter_language falls back
    // to Polish. Once `progress` carries a root, `name` and `note` have no effect.
    Prepared first(Progress progress = {}, std::string_view name = "Moje notatki",
                   std::string_view note = "Pierwsza notatka.md")
    {
        return prepare_notebook(file, std::move(progress), parent, name, note);
    }
    // The progress as a restart reads it.
    Progress saved() const
    {
        auto read = read_progress(Scratch::read(file));
        if (!read)
            qFatal("unreadable progress");
        return std::move(read).value();
    }
    // Sorted because directory_iterator promises no order. Names that begin with a dot are left
    // out, so the comparisons cover the visible documents and folders only.
    std::vector<std::string> names(const fs::path& folder) const
    {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().front() != '.')
                out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Unwraps a success. A helper that returns a value cannot use QVERIFY, which returns from a void
// function, so any other outcome ends the whole run through qFatal.
Progress value(const Prepared& prepared)
{
    if (auto* text = std::get_if<std::string>(&prepared))
        qFatal("failed: %s", text->c_str());
    if (std::holds_alternative<RootMissing>(prepared))
        qFatal("root missing");
    return std::get<Progress>(prepared);
}

// A RootMissing also gives "<no error>" here, so a test for that outcome has to look at the
// variant itself.
std::string error_of(const Prepared& prepared)
{
    auto* text = std::get_if<std::string>(&prepared);
    return text ? *text : std::string("<no error>");
}

// The last line of a text, without its line break.
std::string last_line(const std::string& text)
{
    // For "a\nbc\n" `end` is 3 and `start` is 1, so two characters are taken from index 2: "bc". A
    // text of one line has no earlier line feed and is taken from index 0.
    const auto end = text.find_last_not_of('\n');
    const auto start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

} // namespace

// Qt Test runs the private slots as tests, except init and the slot ending in _data, which feeds
// rows to its namesake. Each test builds its own Place, so no files are shared between them; the
// locale is shared.
class PrepareTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test and each data row. Two tests switch the locale to English, and without
    // this reset the Polish message expected further down would depend on the order of the tests.
    void init() { locale::set(false); }

    void a_first_attempt_writes_both_documents_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("link");
        // `list` and `link` repeat what starter_documents holds: the link is the list's file name
        // with each space written as %20, in parentheses.
        QTest::newRow("polish") << int(StarterLanguage::Polish) << QString::fromUtf8("Moje notatki")
                                << QString::fromUtf8("Pierwsza notatka.md") << "Plany na weekend.md"
                                << QString::fromUtf8("(Plany%20na%20weekend.md)");
        QTest::newRow("english") << int(StarterLanguage::English) << "My notes" << "First note.md"
                                 << "Weekend plans.md" << "(Weekend%20plans.md)";
    }
    void a_first_attempt_writes_both_documents()
    {
        QFETCH(int, language);
        QFETCH(QString, name);
        QFETCH(QString, note);
        QFETCH(QString, list);
        QFETCH(QString, link);
        Place place;
        Progress start;
        start.step = Step::Notebook;
        start.parent = place.parent;
        start.starter_language = static_cast<StarterLanguage>(language);
        const Progress done = value(place.first(start, name.toStdString(), note.toStdString()));

        const fs::path root = place.parent / name.toStdString();
        // The recorded root is compared in canonical form, so a symbolic link in the temporary
        // folder's path makes no difference.
        QCOMPARE(done.root, std::optional(fs::canonical(root)));
        QCOMPARE(done.first_note, std::optional(note.toStdString()));
        QVERIFY(!done.preparing_local);
        QCOMPARE(done.step, Step::Profile);
        // No user is set, so the run ends at Profile and no server notebook id is made.
        QVERIFY(!done.new_remote);
        // Equality with the file shows that the closing save holds the final step and the cleared
        // flag, not the state of the first checkpoint.
        QCOMPARE(place.saved(), done);
        QCOMPARE(place.names(root), (std::vector<std::string> { note.toStdString(), list.toStdString() }));

        const std::string note_text = Scratch::read(root / note.toStdString());
        const std::string list_text = Scratch::read(root / list.toStdString());
        const auto documents = starter_documents(static_cast<StarterLanguage>(language));
        // Identifiers were given: the saved texts carry metadata comments
        // beyond the starter text itself.
        QVERIFY(note_text != documents[0].text);
        QVERIFY(note_text.find("<!-- tavrik:") != std::string::npos);
        QVERIFY(list_text != documents[1].text);
        QVERIFY(tavrik_markdown::task_list::is_task_list(list_text));
        QVERIFY(last_line(std::string(documents[0].text)).find(link.toStdString()) != std::string::npos);
        // Giving identifiers must leave the link line whole, so the starter text's last line is
        // searched for unchanged in the saved note.
        QVERIFY(note_text.find(last_line(std::string(documents[0].text))) != std::string::npos);
        QVERIFY(list_text.find("- [ ] ") != std::string::npos);
        QVERIFY(list_text.find("- [x] ") != std::string::npos);
    }

    void a_signed_in_user_moves_on_to_restore_with_a_new_server_notebook()
    {
        Place place;
        Progress start;
        start.step = Step::Notebook;
        start.user = "u1";
        const Progress done = value(place.first(start));
        QCOMPARE(done.step, Step::Restore);
        QVERIFY(done.new_remote);
        // The pattern of a random UUID: the third group starts with 4, the fourth with 8, 9, a or
        // b. It admits lower case only and no braces, so it also holds new_remote_id to its
        // formatting.
        static const QRegularExpression uuid(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        QVERIFY2(uuid.match(QString::fromStdString(*done.new_remote)).hasMatch(), done.new_remote->c_str());
        QCOMPARE(place.saved(), done);
    }

    void a_failure_after_the_first_checkpoint_resumes_in_the_same_folder()
    {
        Place place;
        Progress start;
        start.step = Step::Notebook;
        start.parent = place.parent;
        {
            // The progress file's temporary is the first file made; making
            // the first document fails.
            ScopedFault fault(FaultPoint::Create, EIO, 1);
            // The first checkpoint has got through by now, so the error comes from the starter
            // note. The block then ends the fault, so the resume below runs without it.
            QVERIFY(!error_of(place.first(start)).empty());
        }
        const fs::path root = fs::canonical(place.parent / "Moje notatki");
        // The folder itself exists, or canonical would have thrown, but no visible document does.
        QVERIFY(place.names(root).empty());
        Progress recorded = place.saved();
        QCOMPARE(recorded.root, std::optional(root));
        QVERIFY(recorded.preparing_local);
        QCOMPARE(recorded.first_note, std::optional<std::string>("Pierwsza notatka.md"));
        // The first checkpoint leaves the step as it was; only the closing save moves it on.
        QCOMPARE(recorded.step, Step::Notebook);

        // The restart: another language and another note name now; the
        // recorded ones hold.
        locale::set(true);
        // The first run recorded no language, so it is set here. The English locale must not
        // decide which texts are written.
        recorded.starter_language = StarterLanguage::Polish;
        const Progress done = value(place.first(recorded, "My notes", "First note.md"));
        QCOMPARE(done.root, std::optional(root));
        // A single folder shows that the resume reopened the recorded root and did not make "My
        // notes" beside it.
        QCOMPARE(place.names(place.parent), std::vector<std::string> { "Moje notatki" });
        QCOMPARE(place.names(root), (std::vector<std::string> { "Pierwsza notatka.md", "Plany na weekend.md" }));
        QCOMPARE(done.step, Step::Profile);
    }

    void a_failure_after_the_first_document_keeps_it_on_the_resume()
    {
        Place place;
        Progress start;
        start.step = Step::Notebook;
        start.starter_language = StarterLanguage::English;
        const fs::path root = place.parent / "Notes";
        const fs::path note = root / "First note.md";
        {
            // Every write once the note holds its text fails: the task list
            // is not written.
            ScopedFault fault(FaultPoint::Write, [&] {
                // Looks at the disk instead of counting writes, so it does not depend on how many
                // a save takes. A missing or empty note gives 0, which lets the write through;
                // once the note has a size above zero, each write fails with EIO.
                std::error_code none;
                return fs::exists(note, none) && fs::file_size(note, none) > 0 ? EIO : 0;
            });
            QVERIFY(!error_of(place.first(start, "Notes", "First note.md")).empty());
        }
        QVERIFY(Scratch::read(note).find("# A calm Saturday") != std::string::npos);
        const fs::path list = root / "Weekend plans.md";
        // Both states are accepted, because the list may have been created before writing its text
        // failed. The resume handles either.
        QVERIFY(!fs::exists(list) || fs::file_size(list) == 0);
        // The user edits the note before the restart: the resume keeps it.
        Scratch::write(note, "# Mine\n");
        // The progress is read back from the file as after a restart. It carries the root, the
        // note's name and English, so the other names passed here are ignored.
        const Progress done = value(place.first(place.saved(), "Other", "Pierwsza notatka.md"));
        // An exact match: a document that holds text is left before the identifier step, so it
        // gains no metadata comments either.
        QCOMPARE(Scratch::read(note), std::string("# Mine\n"));
        QVERIFY(Scratch::read(list).find("Pack the picnic blanket") != std::string::npos);
        QVERIFY(!done.preparing_local);
    }

    void a_resume_fills_an_empty_document_and_makes_a_missing_one()
    {
        Place place;
        // The note exists but is empty and the list is absent, so one call passes through both
        // branches of write_starter.
        const fs::path root = place.scratch.notebook("Zeszyt", { { "Pierwsza notatka.md", "" } });
        Progress resumed;
        resumed.step = Step::Notebook;
        resumed.root = root;
        resumed.first_note = "Pierwsza notatka.md";
        resumed.preparing_local = true;
        resumed.starter_language = StarterLanguage::Polish;
        const Progress done = value(place.first(resumed, "ignored", "ignored.md"));
        QVERIFY(Scratch::read(root / "Pierwsza notatka.md").find("# Spokojna sobota") != std::string::npos);
        QVERIFY(Scratch::read(root / "Plany na weekend.md").find("Spakować koc piknikowy") != std::string::npos);
        QCOMPARE(done.root, std::optional(root));
        // Nothing was made where a new notebook would go.
        QVERIFY(!fs::exists(place.parent));
    }

    void failures_say_why_and_record_nothing_new()
    {
        Place place;
        // A name whose folder exists: the system's text, the file unchanged.
        fs::create_directories(place.parent / "Moje notatki");
        // Holds one key only. Any save would write all nine, so even a rewrite with equal values
        // would show in the comparison below.
        Scratch::write(place.file, "{\"step\":\"Notebook\"}");
        const std::string exists = error_of(place.first());
        QVERIFY(exists != "<no error>");
        QCOMPARE(Scratch::read(place.file), std::string("{\"step\":\"Notebook\"}"));

        // A resume without the note's name.
        Progress nameless;
        // This folder exists, so the call gets past the reopening and stops at the absent note
        // name.
        nameless.root = place.parent / "Moje notatki";
        nameless.preparing_local = true;
        QCOMPARE(error_of(place.first(nameless)), std::string("Brak nazwy notatki."));
        locale::set(true);
        // The same call now answers in English, since the text is looked up when the failure
        // happens.
        QCOMPARE(error_of(place.first(nameless)), std::string("The note name is missing."));

        // A resume whose folder was deleted: told apart from other errors.
        Progress gone = nameless;
        // The root is opened before anything else in the progress is used, so the missing folder
        // alone decides this answer.
        gone.root = place.parent / "Deleted";
        gone.first_note = "First note.md";
        QVERIFY(std::holds_alternative<RootMissing>(place.first(gone)));
        // A root that is a file is another error.
        Scratch::write(place.parent / "plain.txt", "x");
        // The path exists but cannot be opened as a notebook. That is not the NotFound kind, so
        // the answer is a plain text and not the signal to start anew.
        gone.root = place.parent / "plain.txt";
        QVERIFY(std::holds_alternative<std::string>(place.first(gone)));
    }
};

namespace {
testing::Registration<PrepareTest> prepare_test_registration;
}

} // namespace tavrik_desktop::workspace::onboarding::local

#include "prepare_test.moc"
