// The version history's model on real notebooks: opening (the versions read
// on the background executor), the preview page over a recording fake, its
// fallback to the native view, the links, and restoring a version.
#include "tavrik_desktop/workspace/history/history.h"

#include "fixture.h"

#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/web_editor/message.h"

#include <QtCore/QUrl>
#include <QtTest/QTest>

#include <algorithm>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::history;
using namespace tavrik_desktop::workspace::testing;
using namespace std::chrono_literals;

namespace {

// A message of the preview page as the page sends it.
web_editor::PageMessage posted(std::string type, std::optional<std::string> href = std::nullopt)
{
    // Built as a raw message and passed through typed, so that page_message receives the same body
    // types it tests for in the program.
    web_editor::Message message;
    message.type = std::move(type);
    message.href = std::move(href);
    return web_editor::typed(std::move(message));
}

// What the fake page was asked.
struct PageLog {
    // The state lives here and not in the page, so a test can change it without a message and
    // still read it after the fallback has destroyed the page.
    bool ready = false;
    bool visible = false;
    // Empty until a load succeeds, which is what loaded_any reports.
    std::optional<std::string> loaded;
    int styles = 0;
    std::vector<std::string> loads;
    std::vector<QRect> places;
    int invisible_requests = 0;
    // Both failure flags are read at the moment of the call, so a test may set them after the
    // history is open.
    bool fail_load = false;
    bool fail_create = false;
    int created = 0;
};

// Records each call in the shared log and succeeds unless told to fail, which leaves History's own
// decisions as the thing under test.
class FakePage final : public PreviewPage {
public:
    explicit FakePage(std::shared_ptr<PageLog> log) : m_log(std::move(log)) {}
    bool visible() const override { return m_log->visible; }
    void set_visible_flag(bool visible) override { m_log->visible = visible; }
    void request_invisible() override { ++m_log->invisible_requests; }
    void clear_tooltip_area() override {}
    void leave_document() override {}
    bool ready() const override { return m_log->ready; }
    void mark_ready() override { m_log->ready = true; }
    bool loaded_any() const override { return m_log->loaded.has_value(); }
    // An empty optional equals no string, so the first placement after "ready" always loads, even
    // for an empty version.
    bool shows(const std::string& content) const override { return m_log->loaded == content; }
    tavrik_common::VoidResult apply_style(const tavrik_desktop::preferences::Preferences&) override
    {
        ++m_log->styles;
        return {};
    }
    tavrik_common::VoidResult load(const PreviewDocument& document) override
    {
        // Refuses before recording, so a failed load leaves both the list of loads and the loaded
        // text as they were.
        if (m_log->fail_load)
            return tavrik_common::make_error(tavrik_common::ErrorKind::Other, "refused");
        m_log->loads.push_back(document.content);
        m_log->loaded = document.content;
        return {};
    }
    tavrik_common::VoidResult place(const QRect& bounds, QWidget*) override
    {
        m_log->places.push_back(bounds);
        m_log->visible = true;
        return {};
    }

private:
    std::shared_ptr<PageLog> m_log;
};

// editor_bounds keeps its default, which returns the bounds unchanged; the tests can therefore
// compare recorded places with what they passed in. Without a list in opened, addresses are
// dropped.
HistoryPorts fake_history_ports(const std::shared_ptr<PageLog>& log, std::shared_ptr<std::vector<QUrl>> opened = {})
{
    HistoryPorts ports;
    ports.create_page = [log](History&, QWidget*) -> tavrik_common::Result<std::unique_ptr<PreviewPage>> {
        if (log->fail_create)
            return tavrik_common::make_error(tavrik_common::ErrorKind::Other, "Missing LocalAppData");
        ++log->created;
        return std::unique_ptr<PreviewPage>(std::make_unique<FakePage>(log));
    };
    ports.open_url = [opened](const QUrl& url) {
        if (opened)
            opened->push_back(url);
    };
    return ports;
}

std::vector<std::string> contents(const std::vector<NoteRevision>& versions)
{
    std::vector<std::string> texts;
    for (const auto& version : versions)
        texts.push_back(version.content);
    return texts;
}

// For checks where the place of a text among the versions does not matter.
bool contains(const std::vector<std::string>& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

} // namespace

// Runs each test on a fresh notebook with two notes. Background jobs and timers are held until the
// test runs them, so it can act between the start of a read, its end and its answer.
class HistoryTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    std::shared_ptr<Fakes> fakes;
    // run_oldest does the background half of a job and returns the answer; the test calls that
    // itself, as the UI thread would.
    HeldJobs jobs;
    std::filesystem::path root;
    std::shared_ptr<PageLog> log;
    QWidget* window = nullptr;

    // Opens the note in a workspace whose ports are all fakes, with background work sent to the
    // held jobs.
    std::unique_ptr<Workspace> window_on(const char* path)
    {
        auto ports = fake_ports(fakes);
        ports.run_in_background = jobs.port();
        auto w = Workspace::create(WindowTarget { WindowTarget::Main { root, false } }, false, std::move(ports));
        navigation::navigate(*w, document(path));
        return w;
    }

    // Saves `texts` one after another into the open note: each save keeps
    // the text before it as a version.
    void save_all(Workspace& w, const std::vector<std::string>& texts)
    {
        // From "one", saving "two" and then "three" leaves the versions "two", "one"; the last
        // text is in the note itself and not among them.
        for (const auto& text : texts) {
            w.session->update_editor_text(text);
            QVERIFY(save(w));
        }
    }

    // Opens the history and runs the queued jobs with their answers. The result is null when
    // opening was refused or the read failed, since the cast of a null pointer gives null.
    History* opened(Workspace& w)
    {
        open_note_history(w, fake_history_ports(log));
        while (!jobs->empty())
            if (auto answer = jobs.run_oldest())
                answer();
        return qobject_cast<History*>(w.history.get());
    }

private slots:
    // Qt Test calls this before every test function, so no notebook, job or log carries over.
    void init()
    {
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        fakes->preferences_path = scratch->preferences();
        jobs = HeldJobs();
        log = std::make_shared<PageLog>();
        root = scratch->notebook("Notes", { { "Plan.md", "one\n" }, { "Other.md", "other\n" } });
    }

    void opening_reads_the_versions_in_the_background()
    {
        auto w = window_on("Plan.md");
        save_all(*w, { "two\n", "three\n" });
        open_note_history(*w, fake_history_ports(log));
        QVERIFY(!w->history);
        QCOMPARE(jobs->size(), std::size_t(1));
        auto answer = jobs.run_oldest();
        // The read is done by now, but the view must wait for the answer.
        QVERIFY(!w->history);
        answer();
        auto* h = qobject_cast<History*>(w->history.get());
        QVERIFY(h);
        // Newest first, and without "three", which is the note's current text.
        QCOMPARE(contents(h->versions()), (std::vector<std::string> { "two\n", "one\n" }));
        QCOMPARE(h->selected(), std::optional<std::size_t>(0));
        QVERIFY(h->writable());
        QVERIFY(h->matches_document(*w));

        // The button again closes it, asking nothing.
        open_note_history(*w, fake_history_ports(log));
        QVERIFY(!w->history);
        QVERIFY(jobs->empty());
    }

    void an_answer_for_another_document_opens_nothing()
    {
        // No second read starts, so the generation still matches; it is the path check that
        // refuses the answer, after the running flag has been cleared.
        auto w = window_on("Plan.md");
        open_note_history(*w, fake_history_ports(log));
        navigation::navigate(*w, document("Other.md"));
        jobs.run_oldest()();
        QVERIFY(!w->history);
        QVERIFY(!w->history_reading.running);
    }

    void without_versions_nothing_is_selected()
    {
        // This note is never saved here, so it has no versions; the view opens all the same, with
        // an empty list.
        auto w = window_on("Other.md");
        History* h = opened(*w);
        QVERIFY(h);
        QVERIFY(h->versions().empty());
        QVERIFY(!h->selected());
        QVERIFY(!h->selected_version());
        // Without a chosen version the call returns before it asks for a page.
        h->place_web_preview(QRect(0, 0, 300, 300), nullptr);
        QCOMPARE(log->created, 0);
    }

    void a_failed_read_goes_to_the_error_line()
    {
        auto w = window_on("Plan.md");
        // One save is needed so that there is a version file to spoil.
        save_all(*w, { "two\n" });
        // A version that is not UTF-8 makes the read fail.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / ".tavrik"))
            if (entry.is_regular_file() && entry.path().string().find("history") != std::string::npos)
                Scratch::write(entry.path(), std::string("\xff\xfe", 2));
        History* h = opened(*w);
        QVERIFY(!h);
        QVERIFY(w->error);
    }

    void opening_stops_while_a_modal_shows_or_a_sync_runs()
    {
        auto w = window_on("Plan.md");
        // This refusal comes before the snapshot, the modal one below after it; either way no job
        // is queued and opened returns null.
        w->sync_running = true;
        QVERIFY(!opened(*w));
        w->sync_running = false;
        auto ports = w->ports();
        w->wiring().ports.modal_open = [] { return true; };
        QVERIFY(!opened(*w));
        w->wiring().ports.modal_open = [] { return false; };
        // A notebook that cannot be written still shows its history; only the writable flag
        // differs.
        w->session->set_writable(false);
        History* h = opened(*w);
        QVERIFY(h);
        QVERIFY(!h->writable());
    }

    void the_page_loads_a_version_only_when_it_differs()
    {
        auto w = window_on("Plan.md");
        // The versions become "one", "two", "one", so rows 0 and 2 hold the same text and differ
        // only in their index.
        save_all(*w, { "two\n", "one\n", "three\n" });
        History* h = opened(*w);
        QCOMPARE(contents(h->versions()), (std::vector<std::string> { "one\n", "two\n", "one\n" }));
        QWidget* win = nullptr;
        h->place_web_preview(QRect(10, 20, 300, 400), win);
        QCOMPARE(log->created, 1);
        // The page is placed at once, but gets no text before it has said "ready".
        QVERIFY(log->loads.empty());
        QCOMPARE(log->places, (std::vector<QRect> { QRect(10, 20, 300, 400) }));
        h->page_message(posted("ready"));
        h->place_web_preview(QRect(10, 20, 300, 400), win);
        QCOMPARE(log->loads, (std::vector<std::string> { "one\n" }));
        h->place_web_preview(QRect(10, 20, 300, 400), win);
        QCOMPARE(log->loads.size(), std::size_t(1));
        // Row 2 has the text the page already shows, so the selection moves without another load.
        // Row 1 below holds "two" and does load.
        h->select(2);
        h->place_web_preview(QRect(10, 20, 300, 400), win);
        QCOMPARE(log->loads.size(), std::size_t(1));
        h->select(1);
        h->place_web_preview(QRect(10, 20, 300, 400), win);
        QCOMPARE(log->loads, (std::vector<std::string> { "one\n", "two\n" }));
        QCOMPARE(log->created, 1);

        // Hidden: the page is made invisible and not placed.
        h->hide_preview(true);
        QCOMPARE(log->invisible_requests, 1);
        const auto placed = log->places.size();
        h->place_web_preview(QRect(10, 20, 300, 400), win);
        QCOMPARE(log->places.size(), placed);
        h->hide_preview(false);
        // Clearing the hidden flag places nothing by itself, so this call accounts for the one
        // extra place.
        h->place_web_preview(QRect(10, 20, 300, 400), win);
        QCOMPARE(log->places.size(), placed + 1);
        QVERIFY(!h->native_preview());

        // The start-up watch finds it ready and loaded: it stays.
        fakes->run_timers();
        QVERIFY(h->page());
    }

    void failures_switch_to_the_native_preview_for_good_data()
    {
        // Each row names the step at which the page fails; the test below must end in the same
        // state for all of them.
        QTest::addColumn<QString>("failure");
        QTest::newRow("no ready in time") << "timeout";
        QTest::newRow("ready but nothing loaded in time") << "nothing-loaded";
        QTest::newRow("error message") << "error";
        QTest::newRow("creation fails") << "create";
        QTest::newRow("loading fails") << "load";
    }
    void failures_switch_to_the_native_preview_for_good()
    {
        QFETCH(QString, failure);
        auto w = window_on("Plan.md");
        save_all(*w, { "two\n", "three\n" });
        History* h = opened(*w);
        QWidget* win = nullptr;
        // Set after opening, which creates no page; the flags take effect from the first
        // placement.
        log->fail_create = failure == "create";
        log->fail_load = failure == "load";
        // In the "create" case the fallback happens here. The other cases get a page that is not
        // ready yet.
        h->place_web_preview(QRect(0, 0, 300, 300), win);
        // Set in the log directly and with no further placement, so at the time limit the page is
        // ready but has loaded nothing.
        if (failure == "nothing-loaded")
            log->ready = true;
        else if (failure == "error")
            h->page_message(posted("error"));
        else if (failure == "load") {
            // Loading is tried only on a ready page, so this case needs the message and then a
            // second placement.
            h->page_message(posted("ready"));
            h->place_web_preview(QRect(0, 0, 300, 300), win);
        }
        if (failure == "timeout" || failure == "nothing-loaded") {
            QVERIFY(!h->native_preview());
            // The watch uses PREVIEW_STARTUP, and until it fires the page is kept.
            QCOMPARE(fakes->pending().front()->delay, std::chrono::milliseconds(8000));
            fakes->run_timers();
        }
        QVERIFY(h->native_preview());
        QVERIFY(!h->page());
        // 0 when creation failed and 1 otherwise. Choosing another row and placing again must not
        // raise it, which shows that the fallback lasts.
        const int created = log->created;
        h->select(1);
        h->place_web_preview(QRect(0, 0, 300, 300), win);
        QCOMPARE(log->created, created);
        QVERIFY(!h->page());
    }

    void only_web_links_open()
    {
        auto w = window_on("Plan.md");
        save_all(*w, { "two\n" });
        auto opened_urls = std::make_shared<std::vector<QUrl>>();
        open_note_history(*w, fake_history_ports(log, opened_urls));
        jobs.run_oldest()();
        auto* h = qobject_cast<History*>(w->history.get());
        // Three of the six pass: the relative path, the script address and the file address are
        // ignored, while the upper-case scheme is accepted.
        for (const char* href : { "https://example.com/a", "Other.md", "javascript:x", "file:///etc/passwd",
                 "http://example.com/", "HTTPS://example.com/b" })
            h->page_message(posted("open-note-link", std::string(href)));
        // A link message without an address must be ignored as well.
        h->page_message(posted("open-note-link"));
        QCOMPARE(*opened_urls, (std::vector<QUrl> { QUrl("https://example.com/a"), QUrl("http://example.com/"),
                                   QUrl("https://example.com/b") }));
    }

    void restore_keeps_every_text()
    {
        auto w = window_on("Plan.md");
        save_all(*w, { "D\n" });
        History* h = opened(*w);
        QCOMPARE(contents(h->versions()), std::vector<std::string> { "one\n" });
        // Typed but not saved, so this text survives only if restore saves it before putting the
        // version in its place.
        w->session->update_editor_text("T\n");
        h->restore();
        QVERIFY(!w->history);
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("one\n"));
        QCOMPARE(w->pages.markdown->text(), QStringLiteral("one\n"));
        // The first save turns "D" into a version and the second does the same to "T", so
        // restoring loses neither.
        const auto versions = contents(w->session->note_history(rel("Plan.md")).expect("versions"));
        QVERIFY(contains(versions, "T\n"));
        QVERIFY(contains(versions, "D\n"));
    }

    void a_failing_first_save_restores_nothing()
    {
        auto w = window_on("Plan.md");
        save_all(*w, { "D\n" });
        History* h = opened(*w);
        // With merging off, a file changed on disk makes the save fail instead of being merged.
        w->session->set_merge_on_save(false);
        w->session->update_editor_text("T\n");
        Scratch::write(root / "Plan.md", "elsewhere\n");
        h->restore();
        // The failed first save stops restore before it touches the editor, so the view stays open
        // and "T" is still there to be saved.
        QVERIFY(w->history);
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("elsewhere\n"));
        QCOMPARE(w->session->editor()->text, std::string("T\n"));
    }

    void a_failing_second_save_keeps_the_version_unsaved()
    {
        auto w = window_on("Plan.md");
        save_all(*w, { "D\n" });
        History* h = opened(*w);
        w->session->set_merge_on_save(false);
        w->session->update_editor_text("T\n");
        // The file changes on disk right after the first save.
        bool changed = false;
        // Waits for a changed signal that comes when "T" is already on disk, which is after the
        // first save and before the second. The flag limits the outside change to one time.
        QObject::connect(w.get(), &Workspace::changed, w.get(), [&] {
            if (!changed && Scratch::read(root / "Plan.md") == "T\n") {
                changed = true;
                Scratch::write(root / "Plan.md", "elsewhere\n");
            }
        });
        h->restore();
        QVERIFY(changed);
        QVERIFY(w->history);
        // The restored text had already replaced "T" in the editor when the second save failed, so
        // it stays there unsaved, and the outside change on disk is not overwritten.
        QCOMPARE(w->session->editor()->text, std::string("one\n"));
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("elsewhere\n"));
    }

    void a_stale_restore_does_nothing()
    {
        auto w = window_on("Plan.md");
        save_all(*w, { "D\n" });
        History* h = opened(*w);
        // Made read-only after the view was opened: restore goes by the session's present state
        // and not by the flag copied at opening.
        w->session->set_writable(false);
        h->restore();
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("D\n"));
        w->session->set_writable(true);

        // This history is not the one the workspace holds, so the identity check in restore stops
        // it although it has a version chosen and was built as writable.
        History other(*w, root, rel("Other.md"), h->versions(), w->preferences, true, {});
        other.restore();
        QCOMPARE(Scratch::read(root / "Plan.md"), std::string("D\n"));
        QCOMPARE(Scratch::read(root / "Other.md"), std::string("other\n"));
    }

    void version_labels_are_local_time()
    {
        // Fixes the local zone, so that the expected label does not depend on the machine. In
        // mid-March Warsaw is still on winter time, one hour ahead of UTC.
        qputenv("TZ", "Europe/Warsaw");
        tzset();
        NoteRevision version;
        // 2026-03-14 12:30:05 UTC, 13:30:05 in Warsaw.
        version.modified = std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::seconds(1773491405));
        QCOMPARE(version_label(version), QStringLiteral("14.03.2026 \u00b7 13:30:05"));
    }
};

// No GUI application is started; the tests pass null windows and the fake page draws nothing.
QTEST_GUILESS_MAIN(HistoryTest)
#include "history_test.moc"
