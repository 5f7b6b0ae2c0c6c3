// The three pages' messages over fake pages, a fake clock and a temporary
// notebook: admission, the note page's table, the task and canvas pages'
// differences, and what a page that dies leaves behind.
#include "gate_probe.h"

#include "tavrik_core/document_tasks.h"
#include "tavrik_desktop/background/pool.h"
#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/tabs.h"
#include "tavrik_desktop/workspace/web_editor/messages.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtCore/QMimeData>
#include <QtCore/QThreadPool>
#include <QtGui/QClipboard>
#include <QtGui/QImage>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <future>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::web_editor::testing;
namespace we = tavrik_desktop::workspace::web_editor;
using we::SnapshotPage;
using nlohmann::json;
using tavrik_desktop::workspace::testing::Scratch;

// Sends JSON messages to the handlers of the three embedded pages and checks what the window does
// with them. For each data row, init() builds a probe with a workspace and wires ports that write
// into a shared Calls record. A test then fills a page slot, sends messages, answers snapshot
// requests where an action waits for the page's text, and compares the editor, the disk, the
// scripts run on the page and the recorded calls. A slot must be filled before page() is used, and
// background jobs settled before their results are read. The metatype declaration lets
// SnapshotPage be a data column.
Q_DECLARE_METATYPE(SnapshotPage)

namespace {

// What the ports were asked, one line each.
struct Calls {
    // In call order. Tests compare it through log(), where an empty string means that no logging
    // port was called.
    std::vector<std::string> log;
    // Filled by the two command menus only, so a test can check the position apart from the log
    // line.
    std::vector<QPointF> anchors;
    // The whole requests, since the log line keeps just the task's id and tests also check title,
    // size and anchor.
    std::vector<we::TaskMenuRequest> menus;
    std::vector<std::pair<std::string, bool>> fetched;
    // Texts handed to the canvas text store. They are kept out of the log, so card tests count
    // commits here.
    std::vector<std::string> cards;
    // Runs on a pool thread, so a test sets it before it sends the message that starts the fetch.
    // Calling it empty would throw std::bad_function_call, which is why init() gives it a default.
    std::function<tavrik_common::Result<std::string>(const std::string&, bool)> fetch;
};

// Ports that record every call in `calls`.
class Recording final : public we::PageMessagePorts {
public:
    // Shares the record with the fixture: the ports write to the same object the test reads.
    explicit Recording(std::shared_ptr<Calls> calls) : m_calls(std::move(calls)) {}

    // Writes nothing to the log, because the vectors in Calls have no lock and the main thread
    // uses them.
    tavrik_common::Result<std::string> fetch_link_preview(const std::string& href, bool image) const override
    {
        // Background thread: only the answer is shared.
        return m_calls->fetch(href, image);
    }
    // The word in front tells this port from open_linked_notebook_document(), which logs "linked",
    // so a link test sees which of the two routes was taken.
    void open_url(const QUrl& url) const override { m_calls->log.push_back("browser " + url.toString().toStdString()); }
    void show_web_commands(Workspace&, QPointF anchor, QWidget&) const override
    {
        m_calls->log.push_back("web commands");
        m_calls->anchors.push_back(anchor);
    }
    // One port serves two pages; the flag alone decides whether the line reads "task commands" or
    // "note commands".
    void show_editor_commands(Workspace&, bool task_page, QPointF anchor, QWidget&) const override
    {
        m_calls->log.push_back(task_page ? "task commands" : "note commands");
        m_calls->anchors.push_back(anchor);
    }
    // A field the page did not send is logged as "-", so a message with neither gives "task - -".
    // An empty string would show as nothing and stay distinguishable.
    void open_web_task(Workspace&, const std::optional<std::string>& id, const std::optional<std::string>& title,
        QWidget&) const override
    {
        m_calls->log.push_back("task " + id.value_or("-") + " " + title.value_or("-"));
    }
    void choose_web_cover(Workspace&, QWidget&) const override { m_calls->log.push_back("choose cover"); }
    // No image means the cover is taken away, logged as "cover none".
    void change_web_cover(Workspace&, const std::optional<std::string>& image, QWidget&) const override
    {
        m_calls->log.push_back("cover " + image.value_or("none"));
    }
    void open_linked_notebook_document(Workspace&, const QUrl& url, QWidget&) const override
    {
        m_calls->log.push_back("linked " + url.toString().toStdString());
    }
    // Logs the id for the quick comparison and copies the request for the detailed one.
    void open_task_menu(Workspace&, const we::TaskMenuRequest& request, QWidget&) const override
    {
        m_calls->log.push_back("menu " + request.task.id);
        m_calls->menus.push_back(request);
    }
    void new_note(Workspace&, QWidget&) const override { m_calls->log.push_back("new note"); }
    void open_settings_page(Workspace&, int page, QWidget&) const override
    {
        m_calls->log.push_back("settings " + std::to_string(page));
    }
    void finish_canvas_text(Workspace&, QWidget&) const override { m_calls->log.push_back("finish card"); }

private:
    std::shared_ptr<Calls> m_calls;
};

// Builds a message without going through JSON, for the tests that call the handlers directly.
// Fields other than the type keep their defaults, so a test fills in what its case needs.
we::Message message_of(const char* type)
{
    we::Message message;
    message.type = type;
    return message;
}

// Puts "|" between the parts: "a" and "b" give "a|b". The separator depends on the output so far
// being non-empty, so empty parts at the start leave no trace.
std::string joined(const std::vector<std::string>& parts)
{
    std::string out;
    for (const auto& part : parts)
        out += (out.empty() ? "" : "|") + part;
    return out;
}

// Lets the background jobs finish and their answers arrive.
void settle_jobs()
{
    // The wait comes first: events processed before a job ends could not hold its answer yet. A
    // job that is itself blocked would hang the test here, so whatever holds it must be released
    // before this call.
    tavrik_desktop::background::pool().waitForDone();
    // More than one pass, since handling an answer may post further events.
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
}

// A real 3 by 2 PNG made in memory, as bare base64 with no "data:" prefix, for the upload
// messages.
std::string png_base64()
{
    QImage image(3, 2, QImage::Format_RGB32);
    // A QImage built from a size has uninitialised pixels, so without the fill the encoded bytes
    // would vary.
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // QImage::save() needs a writable device. The buffer writes straight into `bytes`, which is
    // encoded afterwards.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

// Counts what an upload left in the notebook's image folder, so a test can tell a stored image
// from a refused one.
std::size_t stored_images(const std::filesystem::path& root)
{
    const auto folder = root / ".tavrik" / "images";
    // A missing folder counts as zero images. Without this check directory_iterator would throw on
    // a notebook that never stored one.
    if (!std::filesystem::exists(folder))
        return 0;
    // The {} is a default-made iterator, which is the end of the range. The count covers the
    // folder's direct entries and does not go into subfolders.
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

} // namespace

// Qt Test runs each private slot as a test; a slot named X_data gives the rows for X. init() and
// cleanup() run around each row, so rows share neither workspace nor record.
class MessagesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<GateProbe> m_probe;
    // Made anew in init(), so a log never carries over from an earlier row.
    std::shared_ptr<Calls> m_calls;

    // This and the two accessors below dereference the fixture's pointers, which are set in
    // init(); the probe is gone again after cleanup().
    GateProbe& p() { return *m_probe; }
    Workspace& w() { return m_probe->workspace(); }
    Calls& calls() { return *m_calls; }
    std::string log() { return joined(calls().log); }

    // Dereferences the slot, so make_live() or make_page() must have filled it. A reference kept
    // from here must not be used once the page is killed; code that may meet an empty slot asks
    // snapshot_page() itself.
    we::WebEditor& page(SnapshotPage which) { return *we::snapshot_page(w(), which); }

    // A message of the page's current load, with more fields.
    json current(SnapshotPage which, const char* type) { return current(which, type, json::object()); }
    // Type and generation overwrite whatever the given fields hold. The generation is read at the
    // time of the call, so a message built before a reload counts as an earlier load's. Tests for
    // stale or missing generations write the JSON by hand.
    json current(SnapshotPage which, const char* type, json fields)
    {
        fields["type"] = type;
        fields["generation"] = page(which).generation;
        return fields;
    }
    // The message travels as text, as the probe's post() takes it. dump() throws on strings that
    // are not valid UTF-8, so the texts in these tests must be.
    void send(SnapshotPage which, const json& message) { p().post(which, message.dump()); }

    // Answers every pending request with the page's own text, until none is
    // left (a gate may ask the task page, then the note page).
    void answer_pending()
    {
        // Answering one page may let the action ask another that this pass has already gone by, so
        // the slots are looked up again each round. The fixed count keeps an action that asks
        // without end from hanging the test.
        for (int round = 0; round < 3; ++round)
            for (auto which : { SnapshotPage::Task, SnapshotPage::Note, SnapshotPage::Canvas })
                if (auto* editor = we::snapshot_page(w(), which); editor && editor->pending_snapshot)
                    p().answer(which, editor->text);
    }

    // Path of the open document with forward slashes, so that it compares with the literals. An
    // editor must be open.
    std::string open_path() { return w().session->editor()->document.path().as_path().generic_string(); }

    // Tabs without a path are passed over, as their optional path must not be dereferenced.
    bool has_tab(const char* path)
    {
        for (const auto& tab : w().tab_strip.tabs)
            if (tab.path() && tab.path()->as_path() == std::filesystem::path(path))
                return true;
        return false;
    }

private slots:
    // The probe comes first, because its workspace owns the wiring changed below. It also replaces
    // what the previous row left.
    void init()
    {
        m_probe = std::make_unique<GateProbe>();
        m_calls = std::make_shared<Calls>();
        // By default a preview fails without touching the network; tests that need an answer put
        // their own function here.
        m_calls->fetch = [](const std::string&, bool) -> tavrik_common::Result<std::string> {
            return tavrik_common::make_error(tavrik_common::ErrorKind::Other, "offline");
        };
        // The page handlers behind the probe's gate, as a window wires them.
        WindowWiring& wiring = w().wiring();
        we::setup_page_messages(wiring, std::make_shared<Recording>(m_calls));
        we::setup_snapshot(wiring);
        // The callback takes a weak reference, so it does not keep the record alive by itself, and
        // a card text that comes after the record is gone is dropped.
        std::weak_ptr<Calls> weak = m_calls;
        wiring.canvas_text_store = [weak](Workspace&, const std::string& text) {
            if (auto c = weak.lock())
                c->cards.push_back(text);
        };
        reset_finish_for_tests();
    }
    // Qt Test runs this after a failed row too, so a test that returns early still leaves a clean
    // start for the next.
    void cleanup()
    {
        // Before the probe goes: jobs still running may answer into the workspace it owns.
        settle_jobs();
        m_probe.reset();
        // The page error test switches the language, which is process-wide and would otherwise
        // reach later rows.
        tavrik_desktop::locale::set(false);
        reset_finish_for_tests();
    }

    // ----- Admission and text of the note page.

    void a_note_text_is_taken_only_from_the_current_load_data()
    {
        // Two conditions are varied apart: the generation the message carries, and whether the
        // page still holds the note that is open in the window. Only the rows where both fit
        // expect the text to be taken.
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("behind"); // generations behind the page; -1: none sent
        QTest::addColumn<bool>("previous_note");
        QTest::addColumn<bool>("taken");
        QTest::newRow("change") << "change" << 0 << false << true;
        QTest::newRow("save") << "save" << 0 << false << true;
        QTest::newRow("change one load behind") << "change" << 1 << false << false;
        QTest::newRow("change without generation") << "change" << -1 << false << false;
        QTest::newRow("change while the previous note is shown") << "change" << 0 << true << false;
        QTest::newRow("save while the previous note is shown") << "save" << 0 << true << false;
    }
    void a_note_text_is_taken_only_from_the_current_load()
    {
        QFETCH(QString, type);
        QFETCH(int, behind);
        QFETCH(bool, previous_note);
        QFETCH(bool, taken);
        p().make_live(SnapshotPage::Note);
        auto& note = page(SnapshotPage::Note);
        // With 4 as the current load, one load behind is sent as 3, a number an earlier load could
        // have had, not a special value such as 0.
        note.generation = 4;
        if (previous_note)
            note.document->second = "TASKS.MD";
        // Counted before the message, because the probe may already have timers pending and only
        // the growth matters.
        const auto timers = p().clock().pending();
        QSignalSpy redraws(&w(), &Workspace::changed);

        json message = { { "type", type.toStdString() }, { "text", "# Plan\nmine\n" } };
        // A value of 0 sends generation 4 and 1 sends 3; -1 leaves the field out altogether.
        if (behind >= 0)
            message["generation"] = 4 - behind;
        send(SnapshotPage::Note, message);

        // A refused message leaves the text the note was opened with.
        const std::string expected = taken ? "# Plan\nmine\n" : "# Plan\n";
        QCOMPARE(w().session->editor()->text, expected);
        // The page's own record must agree with the editor: a refused text changes neither, a
        // taken one changes both.
        QCOMPARE(note.text == "# Plan\nmine\n", taken);
        QCOMPARE(redraws.count() > 0, taken);
        // Both types update the editor, but only "save" writes the file at once; after "change"
        // the disk still has the old text.
        const bool saved = taken && type == "save";
        QCOMPARE(Scratch::read(p().root() / "Plan.md"), saved ? expected : std::string("# Plan\n"));
        // The autosave starts over.
        QCOMPARE(p().clock().pending() > timers, taken);
    }

    // The note was re-read under a hidden page (a sync wrote it): the page's
    // "change" or "save", made from the text it was given, is merged into the
    // newer note and never writes the older text back.
    void a_change_from_a_page_that_missed_newer_text_is_merged_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("change") << "change";
        QTest::newRow("save") << "save";
    }
    // Tests the three-way case: the page's last known text is the base, the message is one side
    // and the re-read note the other.
    void a_change_from_a_page_that_missed_newer_text_is_merged()
    {
        QFETCH(QString, type);
        const std::string given = "# Plan\n\nfirst\n\nmiddle\n\nlast\n";
        const std::string newer = "# Plan\n\nfirst from the sync\n\nmiddle\n\nlast\n";
        // Written to disk and reloaded, so that session, disk and page start from the same text.
        Scratch::write(p().root() / "Plan.md", given);
        QVERIFY(w().session->reload_editor().has_value());
        p().make_live(SnapshotPage::Note);
        // What the page was last given. It becomes the common base of the merge and stays as it is
        // while the session moves on below.
        page(SnapshotPage::Note).text = given;
        Scratch::write(p().root() / "Plan.md", newer);
        // From here the editor and the disk hold the newer text while the page still has the older
        // one, and the page is not told.
        QVERIFY(w().session->reload_editor().has_value());

        const std::string kind = type.toStdString();
        // The page changed the last paragraph and the sync the first. The two edits do not touch,
        // so both can be kept: "first from the sync" and "last typed".
        send(SnapshotPage::Note,
            current(SnapshotPage::Note, kind.c_str(), json { { "text", "# Plan\n\nfirst\n\nmiddle\n\nlast typed\n" } }));
        const std::string both = "# Plan\n\nfirst from the sync\n\nmiddle\n\nlast typed\n";
        QCOMPARE(w().session->editor()->text, both);
        // The merge itself stays in the editor; only a save carries it to disk. A "change" leaves
        // the file as the sync wrote it.
        QCOMPARE(Scratch::read(p().root() / "Plan.md"), type == "save" ? both : newer);
        QVERIFY(!w().error);
    }

    // The page's reports as edits of the text the window holds: taken over
    // the text of the report they name; one over another text changes
    // nothing and asks the page once for its whole text, after which the
    // edits are taken again. A text the window sets by other means (a note
    // loaded) is no report's.
    void a_typed_edit_is_taken_only_over_the_text_of_the_report_it_names()
    {
        // The reference stays in use through the test: its script list shows what the window asked
        // of the page.
        auto& record = p().make_live(SnapshotPage::Note);
        auto& note = page(SnapshotPage::Note);
        note.generation = 4;
        // The whole script is compared, including the generation 4 set above, so a request made
        // for another load would not be counted.
        const std::string asked = "window.tavrikEditor && window.tavrikEditor.resendText && window.tavrikEditor.resendText(4);";
        auto asks = [&] { return std::count(record.scripts.begin(), record.scripts.end(), asked); };
        // `base` names the report the edit was made over and `revision` is the edit's own number.
        // `length` is the size of the base text, and the range from `from` up to `to` is replaced
        // by `text`; equal offsets insert.
        auto edit = [&](int base, int revision, int length, int from, int to, const char* text) {
            send(SnapshotPage::Note, current(SnapshotPage::Note, "typed", { { "base", base }, { "revision", revision },
                { "length", length }, { "from", from }, { "to", to }, { "text", text } }));
        };
        // UTF-16 offsets over UTF-8 text: "é" is one unit of two bytes.
        send(SnapshotPage::Note, current(SnapshotPage::Note, "change", { { "text", "# Plan\n\ncaf\xc3\xa9\n" }, { "revision", 1 } }));
        // The text has 13 units: 8 up to the blank line's end, 4 for the word, 1 for the newline.
        // Offset 12 is right after the word. Taken as a byte offset it would fall between the two
        // bytes of the accented letter.
        edit(1, 2, 13, 12, 12, " au lait");
        QCOMPARE(w().session->editor()->text, std::string("# Plan\n\ncaf\xc3\xa9 au lait\n"));
        // The insertion of 8 units made 21. Replacing the 4 units from 8 to 12 with 3 gives 20,
        // the right length for an edit over report 3.
        edit(2, 3, 21, 8, 12, "Th\xc3\xa9");
        const std::string taken = "# Plan\n\nTh\xc3\xa9 au lait\n";
        QCOMPARE(w().session->editor()->text, taken);
        QCOMPARE(note.text, taken);
        QCOMPARE(asks(), 0);

        // One faulty edit each. `from` serves as both ends of the range, so the edit would insert
        // an "X" if it were let through.
        struct Refused {
            const char* name;
            int base;
            int length;
            int from;
        };
        // Report 3 is 20 units long. Each row breaks one condition and keeps the others right:
        // base 2 instead of 3, length 21 instead of 20, offset 21 in a text of 20.
        const Refused refused[] = {
            { "an older report's", 2, 20, 0 },
            { "a length that is not the text's", 3, 21, 0 },
            { "an offset past the text", 3, 20, 21 },
        };
        // Each over the text of report 3, given whole again first.
        long asked_before = 0;
        // Every round expects exactly one more request than the last, which shows that a whole
        // text also makes the window ready to ask again.
        for (const Refused& r : refused) {
            send(SnapshotPage::Note, current(SnapshotPage::Note, "change", { { "text", taken }, { "revision", 3 } }));
            edit(r.base, 9, r.length, r.from, r.from, "X");
            QVERIFY2(w().session->editor()->text == taken, r.name);
            QVERIFY2(asks() == ++asked_before, r.name);
        }
        // Refused on, asked no more: the window holds no report's text
        // until a whole one comes.
        edit(9, 10, 21, 0, 0, "X");
        // The edit names report 9, the number of the edit just refused. A refused edit is no base
        // for the next.
        QCOMPARE(w().session->editor()->text, taken);
        QCOMPARE(asks(), asked_before);
        send(SnapshotPage::Note, current(SnapshotPage::Note, "change", { { "text", "# Plan\n\nagain\n" }, { "revision", 11 } }));
        // The new text has 14 units, so offset 14 is its very end and the edit appends. Edits are
        // taken again without another request.
        edit(11, 12, 14, 14, 14, "more\n");
        QCOMPARE(w().session->editor()->text, std::string("# Plan\n\nagain\nmore\n"));
        QCOMPARE(asks(), asked_before);

        // A whole text without a number, as the pane's and a save's: no
        // edit is of it.
        send(SnapshotPage::Note, current(SnapshotPage::Note, "change", { { "text", "# Plan\n\npane\n" } }));
        // Base 12 is the last report taken and 13 is the true length of the text now held. The
        // edit is still refused, because that text came without a number, and the page is asked
        // once more.
        edit(12, 13, 13, 0, 0, "X");
        QCOMPARE(w().session->editor()->text, std::string("# Plan\n\npane\n"));
        QCOMPARE(asks(), asked_before + 1);
    }

    // A "change" that carries no text still tells the window to redraw, but it must not be read as
    // an empty note: the editor stays unmodified.
    void a_note_change_without_text_only_redraws()
    {
        p().make_live(SnapshotPage::Note);
        QSignalSpy redraws(&w(), &Workspace::changed);
        send(SnapshotPage::Note, current(SnapshotPage::Note, "change"));
        QCOMPARE(redraws.count(), 1);
        QVERIFY(!w().session->editor()->dirty());
    }

    void a_failed_save_opens_the_conflict_dialog_only_for_a_conflict_data()
    {
        QTest::addColumn<bool>("conflict");
        QTest::newRow("changed on disk") << true;
        QTest::newRow("cannot be written") << false;
    }
    // Both rows make the save fail after the text was taken; only the first is a conflict with
    // other text on disk.
    void a_failed_save_opens_the_conflict_dialog_only_for_a_conflict()
    {
        QFETCH(bool, conflict);
        p().make_live(SnapshotPage::Note);
        // With merging on, the foreign text would be merged with the page's and the save would not
        // end in a conflict.
        w().session->set_merge_on_save(false);
        const auto file = p().root() / "Plan.md";
        if (conflict) {
            // Written behind the session's back, so the file no longer matches what the session
            // read.
            Scratch::write(file, "# Plan\ntheirs\n");
        } else {
            std::filesystem::remove(file);
            // A folder with something in it now stands where the note's file should be, so the
            // write fails although nobody else changed the text.
            std::filesystem::create_directories(file / "in the way");
        }
        send(SnapshotPage::Note, current(SnapshotPage::Note, "save", { { "text", "# Plan\nmine\n" } }));
        // Both failures are shown as an error; only the conflict also sets the flag and opens the
        // dialog.
        QVERIFY(w().error);
        QCOMPARE(w().save_conflict, conflict);
        QCOMPARE(p().fakes().conflicts_opened, conflict ? 1 : 0);
        // Nothing typed is lost.
        QCOMPARE(w().session->editor()->text, std::string("# Plan\nmine\n"));
    }

    void ready_needs_no_generation_data()
    {
        QTest::addColumn<SnapshotPage>("which");
        QTest::newRow("note") << SnapshotPage::Note;
        QTest::newRow("task") << SnapshotPage::Task;
        QTest::newRow("canvas") << SnapshotPage::Canvas;
    }
    // "ready" is sent without a generation, and each page must take it so.
    void ready_needs_no_generation()
    {
        QFETCH(SnapshotPage, which);
        // make_page() and not make_live(), since the point is the step from not ready to ready.
        p().make_page(which);
        // A task page on another task is still told it is ready.
        if (which == SnapshotPage::Task)
            w().inspector.selected_task->id = "tsk_other";
        QSignalSpy redraws(&w(), &Workspace::changed);
        send(which, { { "type", "ready" } });
        QVERIFY(page(which).ready);
        // Exactly one redraw, so the message is neither ignored nor handled twice.
        QCOMPARE(redraws.count(), 1);
    }
    void a_page_error_is_shown_as_sent_data()
    {
        QTest::addColumn<SnapshotPage>("which");
        QTest::newRow("note") << SnapshotPage::Note;
        QTest::newRow("task") << SnapshotPage::Task;
        QTest::newRow("canvas") << SnapshotPage::Canvas;
    }
    // Checks that the window does not translate the page's text, and that a report without a text
    // is not a request to clear the error.
    void a_page_error_is_shown_as_sent()
    {
        QFETCH(SnapshotPage, which);
        p().make_live(which);
        // Switched on so that a lookup in the language table would show as a changed text;
        // cleanup() switches it back.
        tavrik_desktop::locale::set(true);
        // A text with an English row stays as the page wrote it.
        const std::string text = "Zakończ wpisywanie znaków przed zapisem lub zmianą dokumentu.";
        send(which, { { "type", "error" }, { "message", text } });
        QCOMPARE(w().error.value_or(""), text);

        // A known error to lose: an "error" message with no text must leave it standing.
        w().error = "kept";
        send(which, { { "type", "error" } });
        QCOMPARE(w().error.value_or(""), std::string("kept"));
    }

    // The page reports its caret often, so the window redraws only if a value it shows is
    // different from the last one.
    void the_caret_state_redraws_only_when_it_changes()
    {
        p().make_live(SnapshotPage::Note);
        auto& note = page(SnapshotPage::Note);
        QSignalSpy redraws(&w(), &Workspace::changed);
        const json bold = { { "bold", true }, { "italic", false }, { "bulletList", true }, { "orderedList", false } };
        // The flags were off before, so this first report counts as a change.
        send(SnapshotPage::Note, current(SnapshotPage::Note, "selection", { { "formatting", bold }, { "x", 3 }, { "y", 4 } }));
        QCOMPARE(redraws.count(), 1);
        QVERIFY(note.selection_formatting.bold && note.selection_formatting.bulletList);

        // Same flags at another position: x and y do not count as a change.
        send(SnapshotPage::Note, current(SnapshotPage::Note, "selection", { { "formatting", bold }, { "x", 90 } }));
        QCOMPARE(redraws.count(), 1);

        // The formatting is as before; the task title flag alone is enough for a second redraw.
        send(SnapshotPage::Note, current(SnapshotPage::Note, "selection", { { "formatting", bold }, { "task_title", true } }));
        QCOMPARE(redraws.count(), 2);
        QVERIFY(note.selection_in_task_title);

        // Without the fields: every flag off.
        send(SnapshotPage::Note, current(SnapshotPage::Note, "selection"));
        QCOMPARE(redraws.count(), 3);
        QCOMPARE(note.selection_formatting, we::NoteFormatting {});
        QVERIFY(!note.selection_in_task_title);

        // An earlier load's caret is not this load's.
        send(SnapshotPage::Note, { { "type", "selection" }, { "generation", 0 }, { "formatting", bold } });
        QCOMPARE(note.selection_formatting, we::NoteFormatting {});
    }

    // Replacing the outline must not redraw the window, and a message that is stale or lacks its
    // list must not empty it.
    void the_outline_is_replaced_without_a_redraw()
    {
        p().make_live(SnapshotPage::Note);
        auto& note = page(SnapshotPage::Note);
        QSignalSpy redraws(&w(), &Workspace::changed);
        const json headings = json::array({ { { "position", 1 }, { "level", 1 }, { "text", "Plan" } },
            { { "position", 9 }, { "level", 2 }, { "text", "Next" } } });
        send(SnapshotPage::Note, current(SnapshotPage::Note, "outline", { { "headings", headings } }));
        QCOMPARE(note.outline.size(), std::size_t(2));
        // Heading fields are compared in the order position, level, text, which shows that the
        // second entry was read whole and kept its place.
        QCOMPARE(note.outline[1], (we::Heading { 9, 2, "Next" }));
        QCOMPARE(redraws.count(), 0);

        send(SnapshotPage::Note, { { "type", "outline" }, { "generation", 0 }, { "headings", json::array() } });
        // The message before it is stale and carries an empty list; this one is current and
        // carries no list. Neither counts as "no headings", so both entries stay.
        send(SnapshotPage::Note, current(SnapshotPage::Note, "outline"));
        QCOMPARE(note.outline.size(), std::size_t(2));
    }

    // ----- Requests the pages hand to other parts of the window.

    void page_requests_reach_their_ports_data()
    {
        // `fields` is JSON for the message body and `expected` is the joined log. An empty
        // expectation means the page has no such request, as with a menu from the canvas page or a
        // cover from the task page.
        QTest::addColumn<SnapshotPage>("which");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QString>("expected");
        QTest::newRow("note menu") << SnapshotPage::Note << "menu" << "{\"x\":10,\"y\":20}" << "web commands";
        QTest::newRow("task menu") << SnapshotPage::Task << "menu" << "{\"x\":10,\"y\":20}" << "task commands";
        QTest::newRow("canvas menu") << SnapshotPage::Canvas << "menu" << "{\"x\":10,\"y\":20}" << "";
        QTest::newRow("open task") << SnapshotPage::Note << "open-task" << "{\"id\":\"tsk_a\",\"title\":\"Call\"}"
                                   << "task tsk_a Call";
        QTest::newRow("open task without fields") << SnapshotPage::Note << "open-task" << "{}" << "task - -";
        QTest::newRow("cover choose") << SnapshotPage::Note << "cover-choose" << "{}" << "choose cover";
        QTest::newRow("cover remove") << SnapshotPage::Note << "cover-remove" << "{}" << "cover none";
        QTest::newRow("task page cover") << SnapshotPage::Task << "cover-choose" << "{}" << "";
        QTest::newRow("card done") << SnapshotPage::Canvas << "canvas-done" << "{}" << "finish card";
        QTest::newRow("note card done") << SnapshotPage::Note << "canvas-done" << "{}" << "";
        // A type the handlers do not know is passed over without a call.
        QTest::newRow("unknown type") << SnapshotPage::Note << "rename-note" << "{}" << "";
    }
    // Sends each message twice, first with a wrong generation and then with the right one, so one
    // row shows both refusal and delivery.
    void page_requests_reach_their_ports()
    {
        QFETCH(SnapshotPage, which);
        QFETCH(QString, type);
        QFETCH(QString, fields);
        QFETCH(QString, expected);
        p().make_live(which);
        // Messages give positions inside the page; the window adds the page's corner. Here 100 +
        // 10 and 50 + 20 give the anchor (110, 70).
        page(which).placed_bounds = we::Bounds { 100, 50, 400, 300 };
        json message = json::parse(fields.toStdString());
        message["type"] = type.toStdString();

        // Another load's request does nothing.
        message["generation"] = page(which).generation + 1;
        send(which, message);
        // Checked before the valid message, so what the log holds later comes from that one alone.
        QCOMPARE(log(), std::string());

        message["generation"] = page(which).generation;
        send(which, message);
        QCOMPARE(QString::fromStdString(log()), expected);
        // The canvas row expects no menu and so has no anchor to check.
        if (type == "menu" && !expected.isEmpty())
            QCOMPARE(calls().anchors, std::vector<QPointF> { QPointF(110, 70) });
    }

    // A long selection's copy, which the page made between its turns, is put
    // on the clipboard as the page made it, even after the page has moved
    // on to another load; a copy that carries nothing leaves the clipboard.
    void a_copy_reaches_the_clipboard_data()
    {
        QTest::addColumn<SnapshotPage>("which");
        QTest::addColumn<bool>("older");
        QTest::newRow("note page") << SnapshotPage::Note << false;
        QTest::newRow("note page, an earlier load") << SnapshotPage::Note << true;
        QTest::newRow("task page") << SnapshotPage::Task << false;
        QTest::newRow("card page") << SnapshotPage::Canvas << false;
    }
    // Unlike a text report, a copy is taken from an earlier load as well: the user asked for it
    // before the page moved on.
    void a_copy_reaches_the_clipboard()
    {
        QFETCH(SnapshotPage, which);
        QFETCH(bool, older);
        p().make_live(which);
        QClipboard* clipboard = QGuiApplication::clipboard();
        // A known earlier content, so that a copy that never arrives cannot pass by accident.
        clipboard->setText(QStringLiteral("before"));
        // Holds a letter of two UTF-8 bytes, so a wrong conversion on the way to the clipboard
        // would show.
        const std::string plain = "## Plan \xc5\x82\n\n- [ ] Call\n";
        const std::string html = "<h2 data-pm-slice=\"0 0 []\">Plan \xc5\x82</h2><ul><li>Call</li></ul>";
        send(which, { { "type", "copy" }, { "generation", page(which).generation - (older ? 1 : 0) }, { "text", plain },
                        { "data", html } });
        const QMimeData* data = clipboard->mimeData();
        QVERIFY(data);
        QCOMPARE(data->text(), QString::fromStdString(plain));
        QCOMPARE(data->html(), QString::fromStdString(html));

        clipboard->setText(QStringLiteral("kept"));
        // Neither text nor data: the clipboard must keep what it has and not be emptied.
        send(which, current(which, "copy"));
        QCOMPARE(clipboard->text(), QStringLiteral("kept"));
    }

    // A copy the page has begun holds the clipboard: a paste meanwhile
    // waits for the copy and gets it; one the page gave up gives nothing
    // at once; the clipboard taken by another copy meanwhile is left as it
    // is and the copy, when it comes, is put on it.
    void a_copy_begun_holds_the_clipboard_until_it_comes()
    {
        p().make_live(SnapshotPage::Note);
        QClipboard* clipboard = QGuiApplication::clipboard();
        const QString plain = QStringLiteral("# Plan\n\nAll of it\n");
        // Built once and sent twice below. It stays current because the page is not loaded again
        // during the test.
        const json copy = current(SnapshotPage::Note, "copy", { { "text", plain.toStdString() }, { "data", "<h1>Plan</h1>" } });

        clipboard->setText(QStringLiteral("before"));
        send(SnapshotPage::Note, current(SnapshotPage::Note, "copying"));
        // Both formats are offered before any content exists, so a program that asks what can be
        // pasted already gets an answer.
        QVERIFY(clipboard->mimeData()->hasText());
        QVERIFY(clipboard->mimeData()->hasHtml());
        // The copy can only come through the event loop, so the read below has to keep events
        // running while it waits; a plain block would never end with the text.
        QTimer::singleShot(200, [&] { send(SnapshotPage::Note, copy); });
        QElapsedTimer waited;
        waited.start();
        // Blocks until the timer has sent the copy, then returns its text.
        QCOMPARE(clipboard->text(), plain);
        // The bound is below the timer's 200 ms to leave room for timer tolerance, yet far above
        // an immediate answer.
        QVERIFY2(waited.elapsed() >= 150, "the paste waited for the copy");
        QCOMPARE(clipboard->mimeData()->html(), QStringLiteral("<h1>Plan</h1>"));
        // Asked again, it answers at once.
        waited.restart();
        QCOMPARE(clipboard->text(), plain);
        QVERIFY(waited.elapsed() < 100);

        // Given up: nothing, at once.
        send(SnapshotPage::Note, current(SnapshotPage::Note, "copying"));
        // A "copy" without content after "copying" is how the page gives up. The clipboard then
        // reads as empty, and "before" does not come back.
        send(SnapshotPage::Note, current(SnapshotPage::Note, "copy"));
        waited.restart();
        QCOMPARE(clipboard->text(), QString());
        QVERIFY(!clipboard->mimeData()->hasHtml());
        // A loose bound: it only has to show that the read did not wait for a copy that will not
        // come.
        QVERIFY(waited.elapsed() < 1000);

        // Another copy took the clipboard meanwhile.
        send(SnapshotPage::Note, current(SnapshotPage::Note, "copying"));
        // Replaces the clipboard's owner, so the next read returns "other" and does not wait for
        // the page.
        clipboard->setText(QStringLiteral("other"));
        QCOMPARE(clipboard->text(), QStringLiteral("other"));
        // The late copy is still put on the clipboard and replaces "other": the page's copy was
        // asked for and has now come.
        send(SnapshotPage::Note, copy);
        QCOMPARE(clipboard->text(), plain);
    }

    void the_task_menu_opens_on_the_task_the_page_names_data()
    {
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QString>("expected");
        // An id decides alone. The index, counted from 0, is used only if no id is sent, so the
        // second row finds nothing although task 0 exists.
        QTest::newRow("by id") << "{\"id\":\"tsk_second\",\"index\":0}" << "menu tsk_second";
        QTest::newRow("an id matches nothing, though the index does") << "{\"id\":\"tsk_gone\",\"index\":0}" << "";
        QTest::newRow("by index without an id") << "{\"index\":2}" << "menu legacy";
        QTest::newRow("an index matches nothing") << "{\"index\":7}" << "";
        QTest::newRow("neither") << "{}" << "";
    }
    // The menu is opened in two steps: the message makes the window ask the page for its text, and
    // the answer both updates the editor and provides the list in which the task is looked up.
    void the_task_menu_opens_on_the_task_the_page_names()
    {
        QFETCH(QString, fields);
        QFETCH(QString, expected);
        p().make_live(SnapshotPage::Note);
        page(SnapshotPage::Note).placed_bounds = we::Bounds { 100, 50, 400, 300 };
        json message = json::parse(fields.toStdString());
        message["x"] = 5;
        message["y"] = 6;
        send(SnapshotPage::Note, current(SnapshotPage::Note, "task-context-menu", message));
        // The page's own text comes first: the menu waits for it.
        QCOMPARE(log(), std::string());
        // The third task has no reference comment, so it can only be found by its index, 2.
        const std::string text = "# Plan\n"
                                 "- [ ] First <!-- tavrik:task {\"v\":3,\"id\":\"tsk_first\"} -->\n"
                                 "- [ ] Second <!-- tavrik:task {\"v\":3,\"id\":\"tsk_second\"} -->\n"
                                 "- [ ] Third\n";
        // The answer reaches the editor before the menu opens, so the task is looked up in the
        // page's present text, not in the text on disk.
        p().answer(SnapshotPage::Note, text);
        QCOMPARE(w().session->editor()->text, text);
        std::string seen = log();
        // A task without a reference gets an id that starts with "legacy:". The rest of it is not
        // this test's concern and is cut off.
        if (seen.starts_with("menu legacy:"))
            seen = "menu legacy";
        QCOMPARE(QString::fromStdString(seen), expected);
        if (!expected.isEmpty()) {
            const auto& request = calls().menus.front();
            QCOMPARE(request.title, QStringLiteral("Zadanie"));
            QCOMPARE(request.size, QSizeF(300, 300));
            // The page's corner plus the position sent, 100 + 5 and 50 + 6, as a rectangle of one
            // by one.
            QCOMPARE(request.anchor, QRectF(105, 56, 1, 1));
            QVERIFY(request.in_open_document);
            QCOMPARE(request.task.document.as_path(), std::filesystem::path("Plan.md"));
        }
    }

    // A note too long to be listed between two frames: its tasks are listed
    // on the listing executor and the menu opens on the same task once they
    // come, also after an edit meanwhile (the page gives task lines their
    // references as the menu takes the focus), but not once the user moved
    // on.
    void a_long_note_s_task_menu_opens_when_its_tasks_are_listed_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing") << "" << "menu tsk_far";
        QTest::newRow("another menu asked") << "another menu" << "menu tsk_near";
        QTest::newRow("the page gave the lines references") << "references" << "menu tsk_far";
        QTest::newRow("another document opened") << "navigate" << "";
        QTest::newRow("the page loaded again") << "reload" << "";
    }
    // Holds the listing back, changes something in the meantime, then lets it answer. The menu
    // must open on the task that was asked for, or not at all.
    void a_long_note_s_task_menu_opens_when_its_tasks_are_listed()
    {
        QFETCH(QString, meanwhile);
        QFETCH(QString, expected);
        tavrik_desktop::workspace::testing::HeldJobs listings;
        // Replaces the listing port, so a listing stays queued until the test runs it. This is set
        // before the message, or the listing would go elsewhere.
        w().wiring().ports.run_listing = listings.port();
        // Builds 2500 tasks, of which only numbers 10 and 2400 have a reference. With `referenced`
        // the others get one as well, which changes the text but neither the order nor the two
        // known ids.
        const auto note = [](bool referenced) {
            std::string text = "# Plan\n";
            for (int i = 0; i < 2500; ++i) {
                text += "- [ ] Task " + std::to_string(i);
                if (i == 10)
                    text += " <!-- tavrik:task {\"v\":3,\"id\":\"tsk_near\"} -->";
                else if (i == 2400)
                    text += " <!-- tavrik:task {\"v\":3,\"id\":\"tsk_far\"} -->";
                else if (referenced)
                    text += " <!-- tavrik:task {\"v\":3,\"id\":\"tsk_given" + std::to_string(i) + "\"} -->";
                text += "\n";
            }
            return text;
        };
        const std::string text = note(false);
        p().make_live(SnapshotPage::Note);
        page(SnapshotPage::Note).placed_bounds = we::Bounds { 100, 50, 400, 300 };
        send(SnapshotPage::Note, current(SnapshotPage::Note, "task-context-menu", { { "id", "tsk_far" }, { "x", 5 }, { "y", 6 } }));
        p().answer(SnapshotPage::Note, text);
        QCOMPARE(w().session->editor()->text, text);
        // Held: the listing has not answered, no menu yet.
        QCOMPARE(listings->size(), std::size_t(1));
        QCOMPARE(log(), std::string());

        if (meanwhile == "another menu") {
            // Asks by index 10, the task "tsk_near". The earlier request is then superseded, and
            // its listing must open nothing when it answers.
            send(SnapshotPage::Note, current(SnapshotPage::Note, "task-context-menu", { { "index", 10 }, { "x", 5 }, { "y", 6 } }));
            p().answer(SnapshotPage::Note, text);
            QCOMPARE(listings->size(), std::size_t(2));
        } else if (meanwhile == "references") {
            send(SnapshotPage::Note, current(SnapshotPage::Note, "change", { { "text", note(true) } }));
            QCOMPARE(w().session->editor()->text, note(true));
        } else if (meanwhile == "navigate") {
            p().open("TASKS.MD");
        } else if (meanwhile == "reload") {
            // The same note, but a new load: the menu belongs to the old one and is dropped.
            page(SnapshotPage::Note).generation += 1;
        }
        // Only the menu's listings: the note is no task list.
        while (!listings->empty()) {
            // run_oldest() does the listing and hands back the step that delivers it, so that
            // delivery happens here, after the change made above. Oldest first means a superseded
            // request answers before the newer one.
            auto answer = listings.run_oldest();
            QVERIFY(answer);
            answer();
        }
        QCOMPARE(QString::fromStdString(log()), expected);
        if (expected.isEmpty())
            return;
        // The same task as a listing of the text the menu was asked on.
        const auto& request = calls().menus.back();
        const auto tasks = tavrik_core::task_service::list_document_text(
            w().session->notebook(), w().session->editor()->document.path(), text);
        // Task i of the generated note is entry i of the listing, so 10 and 2400 are the two
        // referenced tasks.
        const auto& task = tasks[meanwhile == "another menu" ? 10 : 2400];
        QCOMPARE(request.task, task);
        QCOMPARE(request.title, QStringLiteral("Zadanie"));
        QCOMPARE(request.size, QSizeF(300, 300));
        QCOMPARE(request.anchor, QRectF(105, 56, 1, 1));
        QVERIFY(request.in_open_document);
        // Also with two requests made, just one menu opens.
        QCOMPARE(calls().menus.size(), std::size_t(1));
    }

    void a_task_menu_for_an_earlier_load_opens_nothing()
    {
        p().make_live(SnapshotPage::Note);
        send(SnapshotPage::Note, current(SnapshotPage::Note, "task-context-menu", { { "index", 0 } }));
        // An answer is matched to its request by these values; they are read before the page is
        // moved to the next load.
        const auto [generation, token] = p().last_request(SnapshotPage::Note);
        // The page is loaded again before its answer: the answer still
        // counts for the old request, but the menu belongs to the old load.
        page(SnapshotPage::Note).generation += 1;
        // Carries the new generation but the old token, as a page would that was loaded again
        // before it answered.
        send(SnapshotPage::Note,
            { { "type", "snapshot" }, { "generation", generation + 1 }, { "token", token },
                { "text", "# Plan\n- [ ] a\n" }, { "finishEditing", true } });
        // The request is settled and nothing stays pending, yet the menu that waited for it does
        // not open.
        QVERIFY(!page(SnapshotPage::Note).pending_snapshot);
        QCOMPARE(log(), std::string());
    }

    // ----- Links.

    void a_note_link_goes_where_its_address_says_data()
    {
        QTest::addColumn<QString>("href"); // {own} and {other}: notebook segments
        QTest::addColumn<QString>("expected");
        // A link into the own notebook has its path decoded and is opened in the window:
        // "My%20note.md" opens "My note.md".
        QTest::newRow("own notebook, space encoded") << "{own}/Folder/My%20note.md" << "open Folder/My note.md";
        QTest::newRow("own notebook, extra slashes") << "{own}//Folder/My%20note.md" << "open Folder/My note.md";
        QTest::newRow("another notebook") << "{other}/Folder/My%20note.md" << "";
        QTest::newRow("not UTF-8") << "{own}/Folder/%FF.md" << "";
        // Decoded, %2F is a slash, so this path climbs two folders up from the notebook's root. It
        // must open nothing.
        QTest::newRow("out of the notebook") << "{own}/..%2F..%2Fetc/passwd.md" << "";
        QTest::newRow("another host") << "tavrik-asset://localhost/{seg}/Folder/My%20note.md" << "";
        QTest::newRow("http") << "http://example.com/a?b=1" << "browser http://example.com/a?b=1";
        QTest::newRow("https") << "https://example.com/" << "browser https://example.com/";
        // A file address is not opened in the browser; it goes to the port for linked notebook
        // documents.
        QTest::newRow("file") << "file:///tmp/Other/Note.md" << "linked file:///tmp/Other/Note.md";
        QTest::newRow("ftp") << "ftp://example.com/a" << "";
        QTest::newRow("javascript") << "javascript:alert(1)" << "";
        QTest::newRow("relative") << "Folder/My%20note.md" << "";
        QTest::newRow("empty") << "" << "";
    }
    // A link may end in the window itself, in a port or nowhere, so the test looks at both the
    // open document and the log.
    void a_note_link_goes_where_its_address_says()
    {
        QFETCH(QString, href);
        QFETCH(QString, expected);
        // The target has to exist for the rows that expect it to open.
        Scratch::write(p().root() / "Folder" / "My note.md", "# Mine\n");
        p().make_live(SnapshotPage::Note);
        const std::string own = we::asset_host(p().root());
        // An asset address is scheme, host label and notebook segment. The host label is the
        // page's own, which is why the rows hold placeholders and the address is put together
        // here.
        const std::string origin = std::string(we::ASSET_SCHEME) + "://" + page(SnapshotPage::Note).host_label();
        std::string address = href.toStdString();
        // Replaces the first occurrence only, which is enough: no row uses a placeholder twice. A
        // row without it is left unchanged.
        auto put = [&](const std::string& key, const std::string& value) {
            if (auto at = address.find(key); at != std::string::npos)
                address.replace(at, key.size(), value);
        };
        put("{own}", origin + "/" + own);
        put("{other}", origin + "/notebook-0123456789abcdef");
        put("{seg}", own);
        send(SnapshotPage::Note, current(SnapshotPage::Note, "open-note-link", { { "href", address } }));
        // Leaving the note may first ask the page for its text; without an answer the navigation
        // would stay waiting.
        answer_pending();
        std::string seen = log();
        // Opening a note in the window calls no port, so it shows only in the path of the open
        // document. Otherwise the log says where the link went.
        if (open_path() != "Plan.md")
            seen = "open " + open_path();
        QCOMPARE(QString::fromStdString(seen), expected);
    }

    void a_description_link_opens_only_the_web_data()
    {
        QTest::addColumn<QString>("href");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://example.com/x" << true;
        QTest::newRow("http") << "http://example.com/x" << true;
        QTest::newRow("file") << "file:///tmp/a.md" << false;
        QTest::newRow("asset") << "tavrik-asset://localhost/notebook-0123456789abcdef/a.md" << false;
        QTest::newRow("relative") << "a.md" << false;
    }
    // The task page's links are narrower than the note page's: a file or asset address, which the
    // note page may follow, does nothing here.
    void a_description_link_opens_only_the_web()
    {
        QFETCH(QString, href);
        QFETCH(bool, opened);
        p().make_live(SnapshotPage::Task);
        send(SnapshotPage::Task, current(SnapshotPage::Task, "open-note-link", { { "href", href.toStdString() } }));
        QCOMPARE(log(), opened ? "browser " + href.toStdString() : std::string());
    }

    // ----- Background answers.

    void a_link_preview_answers_the_page_data()
    {
        QTest::addColumn<QString>("fetched"); // "!": the fetch fails
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<bool>("image");
        // The expected text has its keys in alphabetical order, since the JSON library sorts them.
        // The fetched "url" before "html" therefore comes out the other way round.
        QTest::newRow("html") << "{\"url\":\"https://e.com/\",\"html\":\"<p>x</p>\"}" << "link"
                              << "{\"html\":\"<p>x</p>\",\"url\":\"https://e.com/\"}" << false;
        QTest::newRow("image") << "{\"url\":\"https://e.com/a.png\",\"image\":\"data:image/png;base64,AA==\"}" << "image"
                               << "{\"image\":\"data:image/png;base64,AA==\",\"url\":\"https://e.com/a.png\"}" << true;
        QTest::newRow("fetch fails") << "!" << "" << "{}" << false;
        QTest::newRow("not JSON") << "<html>" << "" << "{}" << false;
        QTest::newRow("nothing") << "" << "" << "{}" << false;
    }
    // Whatever the fetch gives, the page gets exactly one answer. A failure, text that is not JSON
    // and an empty text all become {}, so the page need not wait.
    void a_link_preview_answers_the_page()
    {
        QFETCH(QString, fetched);
        QFETCH(QString, name);
        QFETCH(QString, preview);
        QFETCH(bool, image);
        auto& record = p().make_live(SnapshotPage::Note);
        page(SnapshotPage::Note).generation = 3;
        const std::string text = fetched.toStdString();
        // Filled on the pool thread and read after settle_jobs() has waited for that thread, so it
        // needs no lock.
        auto seen = std::make_shared<std::vector<std::pair<std::string, bool>>>();
        calls().fetch = [text, seen](const std::string& href, bool as_image) -> tavrik_common::Result<std::string> {
            seen->emplace_back(href, as_image);
            if (text == "!")
                return tavrik_common::make_error(tavrik_common::ErrorKind::Other, "offline");
            return text;
        };
        json message = current(SnapshotPage::Note, "link-preview", { { "request_id", 12 }, { "href", "https://e.com/" } });
        // The name "image" asks for an image; "link" or no name asks for an ordinary preview.
        if (!name.isEmpty())
            message["name"] = name.toStdString();
        send(SnapshotPage::Note, message);
        settle_jobs();
        QCOMPARE(seen->size(), std::size_t(1));
        QCOMPARE(seen->front(), std::make_pair(std::string("https://e.com/"), image));
        // The answer carries the request's number 12 and the generation 3, then the preview as a
        // JavaScript object.
        QCOMPARE(record.scripts,
            std::vector<std::string> { "window.tavrikEditor.linkPreviewReceived(12, 3, " + preview.toStdString() + ");" });
    }

    // The window's own fetch: addresses it refuses never reach the network
    // and leave the page without a card.
    void the_default_preview_gives_the_page_nothing_for_a_refused_link_data()
    {
        QTest::addColumn<QString>("href");
        QTest::newRow("loopback") << "http://127.0.0.1/";
        QTest::newRow("loopback IPv6") << "http://[::1]/page";
        QTest::newRow("local name") << "http://localhost/";
        QTest::newRow("private network") << "https://192.168.1.1/";
        QTest::newRow("other port") << "https://e.com:8080/";
        QTest::newRow("not the web") << "ftp://e.com/";
        QTest::newRow("not a URL") << "e.com";
    }
    void the_default_preview_gives_the_page_nothing_for_a_refused_link()
    {
        QFETCH(QString, href);
        // An instance of the base class brings its own default behaviour in place of the recording
        // ports. It must be set before the message, which looks the ports up.
        w().wiring().page_message_ports = std::make_shared<const we::PageMessagePorts>();
        auto& record = p().make_live(SnapshotPage::Note);
        page(SnapshotPage::Note).generation = 4;
        send(SnapshotPage::Note,
            current(SnapshotPage::Note, "link-preview", { { "request_id", 5 }, { "href", href.toStdString() } }));
        settle_jobs();
        // The refusal is still answered, with request 5, generation 4 and an empty object.
        QCOMPARE(record.scripts, std::vector<std::string> { "window.tavrikEditor.linkPreviewReceived(5, 4, {});" });
    }

    void a_link_preview_after_a_note_switch_is_dropped()
    {
        auto& record = p().make_live(SnapshotPage::Note);
        // Holds the fetch on the pool thread until the page has changed its note. If the test
        // returns early, the promise is destroyed, which also ends the wait, so cleanup() does not
        // hang. The future is shared because std::function needs a target that can be copied.
        auto release = std::make_shared<std::promise<void>>();
        std::shared_future<void> released = release->get_future().share();
        calls().fetch = [released](const std::string&, bool) -> tavrik_common::Result<std::string> {
            released.wait();
            return std::string("{\"url\":\"https://e.com/\"}");
        };
        send(SnapshotPage::Note, current(SnapshotPage::Note, "link-preview", { { "request_id", 1 }, { "href", "https://e.com/" } }));
        // A request without its address starts nothing.
        send(SnapshotPage::Note, current(SnapshotPage::Note, "link-preview", { { "request_id", 2 } }));
        // Loads another note into the same page, so the preview that is still being fetched
        // belongs to an earlier load.
        QVERIFY(page(SnapshotPage::Note).load_text(p().root(), "TASKS.MD", "- [ ] t\n", "TASKS", std::nullopt, std::nullopt));
        // Counted after the load, which may itself run scripts. Only a later one would be the late
        // preview.
        const auto scripts = record.scripts.size();
        // Must come before settle_jobs(), which would otherwise wait for a fetch that waits for
        // this.
        release->set_value();
        settle_jobs();
        QCOMPARE(record.scripts.size(), scripts);
    }

    void a_refused_upload_is_answered_at_once_data()
    {
        QTest::addColumn<QString>("why");
        QTest::newRow("read-only notebook") << "read-only";
        QTest::newRow("the page holds another note") << "another note";
        QTest::newRow("the page holds another notebook's note") << "another notebook";
    }
    // Three reasons, one answer: the page gets the same refusal whichever condition fails.
    void a_refused_upload_is_answered_at_once()
    {
        QFETCH(QString, why);
        auto& record = p().make_live(SnapshotPage::Note);
        auto& note = page(SnapshotPage::Note);
        // The first reason changes the session. The other two change the page's record of its
        // notebook and note, so that it no longer matches the open one.
        if (why == "read-only")
            w().session->set_writable(false);
        else if (why == "another note")
            note.document->second = "TASKS.MD";
        else
            note.document->first = p().scratch().notebook("Viewer", { { "Plan.md", "# Theirs\n" } });
        send(SnapshotPage::Note,
            current(SnapshotPage::Note, "image-upload", { { "request_id", 5 }, { "name", "a.png" }, { "data", png_base64() } }));
        const std::vector<std::string> refusal { "window.tavrikEditor.imageImported(5, {error:'Zeszyt tylko do odczytu'});" };
        // Compared before any event is processed, which shows that the refusal is given within the
        // message's own handling.
        QCOMPARE(record.scripts, refusal);
        // No job: nothing stored, nothing more said.
        settle_jobs();
        QCOMPARE(stored_images(p().root()), std::size_t(0));
        // In the last row the page holds a second notebook's root, so both folders are checked.
        QCOMPARE(stored_images(note.document->first), std::size_t(0));
        QCOMPARE(record.scripts, refusal);
    }

    void an_upload_is_stored_and_answered()
    {
        auto& record = p().make_live(SnapshotPage::Note);
        page(SnapshotPage::Note).generation = 2;
        // Without its data or its number a request is dropped.
        send(SnapshotPage::Note, current(SnapshotPage::Note, "image-upload", { { "request_id", 8 } }));
        // This one has data but no request number, so there would be nothing to address an answer
        // to.
        send(SnapshotPage::Note, current(SnapshotPage::Note, "image-upload", { { "data", png_base64() } }));
        send(SnapshotPage::Note,
            current(SnapshotPage::Note, "image-upload", { { "request_id", 9 }, { "name", "shot.png" }, { "data", png_base64() } }));
        settle_jobs();
        QCOMPARE(stored_images(p().root()), std::size_t(1));
        // Three requests, one script: the two incomplete ones are not answered, not even with a
        // refusal.
        QCOMPARE(record.scripts.size(), std::size_t(1));
        const std::string& script = record.scripts.front();
        const std::string head = "window.tavrikEditor.imageImported(9, ";
        QVERIFY2(script.starts_with(head) && script.ends_with(");"), script.c_str());
        // Cuts off the call's head and the two characters ");", which leaves the JSON argument.
        const auto answer = json::parse(script.substr(head.size(), script.size() - head.size() - 2));
        // The alternative text is the file's name without its extension: "shot.png" gives "shot".
        QCOMPARE(answer.value("alt", ""), std::string("shot"));
        // The address is relative to the notebook and the file has a new name, so the sender's
        // name does not decide where it is stored.
        QVERIFY(answer.value("src", "").starts_with(".tavrik/images/image-"));
    }

    // ----- Shortcuts the pages forward.

    void forwarded_shortcuts_data()
    {
        QTest::addColumn<SnapshotPage>("which");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("acts");
        const char* shortcuts[] = { "close-tab", "new-note", "search", "settings", "quit" };
        for (const char* type : shortcuts) {
            // Of the five shortcuts the task page acts on these two only. The comparison goes
            // through string_view, because == on two char pointers would compare addresses.
            const bool task_acts = std::string_view(type) == "settings" || std::string_view(type) == "quit";
            QTest::addRow("note %s", type) << SnapshotPage::Note << type << true;
            QTest::addRow("task %s", type) << SnapshotPage::Task << type << task_acts;
            QTest::addRow("canvas %s", type) << SnapshotPage::Canvas << type << true;
        }
    }
    // Each shortcut leaves a different trace, so the test looks for that one effect and compares
    // its presence with the row.
    void forwarded_shortcuts()
    {
        QFETCH(SnapshotPage, which);
        QFETCH(QString, type);
        QFETCH(bool, acts);
        // The task page takes nothing unless it is ready on the selected task.
        if (which == SnapshotPage::Task)
            p().make_live(which);
        else
            p().make_page(which);
        // A closed tab is recognised by its absence, so it has to be there to begin with.
        QVERIFY(has_tab("Plan.md"));
        // Without a generation: shortcuts come as they are.
        send(which, { { "type", type.toStdString() } });
        // Some actions wait for the page's text first; without the answer they would look as if
        // they had been ignored.
        answer_pending();
        // Runs postponed work until none is left, as one step may queue the next.
        while (p().fakes().run_deferred()) {
        }
        bool acted = false;
        if (type == "close-tab")
            acted = !has_tab("Plan.md");
        else if (type == "new-note")
            acted = log() == "new note";
        else if (type == "search")
            acted = w().tab_strip.section == Section::Search;
        else if (type == "settings")
            acted = log() == "settings 3";
        else if (type == "quit")
            acted = p().quits() == 1;
        QCOMPARE(acted, acts);
    }

    // Calls the handlers directly with typed messages, because there is no page to post through.
    // These types need no generation, so only the missing page can stop them.
    void a_message_without_its_page_is_dropped()
    {
        // No page in any slot: nothing reaches the workspace.
        QWidget& window = p().window();
        we::web_message(w(), we::typed(message_of("close-tab")), window);
        we::canvas_web_message(w(), we::typed(message_of("new-note")), window);
        we::task_web_message(w(), we::typed(message_of("quit")), window);
        // An error is taken without a generation, so it would be shown at once if the missing page
        // were not noticed.
        auto error = message_of("error");
        error.message = "x";
        we::web_message(w(), we::typed(error), window);
        QVERIFY(has_tab("Plan.md"));
        QCOMPARE(log(), std::string());
        QCOMPARE(p().quits(), 0);
        QVERIFY(!w().error);
    }

    // Hands the reply to the message handler itself and not to the page's post(): the waiting
    // action must be reached that way too.
    void a_direct_snapshot_reply_reaches_the_gate()
    {
        p().make_live(SnapshotPage::Note);
        Sentinel sentinel;
        we::with_document_snapshot(w(), true, sentinel.action());
        // The reply is accepted only for the request it answers, so it has to repeat both values.
        const auto [generation, token] = p().last_request(SnapshotPage::Note);
        auto reply = message_of("snapshot");
        reply.generation = generation;
        reply.token = token;
        reply.text = "# Plan\ndirect\n";
        we::page_messages()->web_message(w(), we::typed(reply), p().window());
        QCOMPARE(sentinel.runs(), 1);
        // The action runs after the reply was taken, so it already sees the page's new text.
        QCOMPARE(sentinel.seen_texts(), std::vector<std::string> { "# Plan\ndirect\n" });
    }

    // ----- The task page.

    void the_task_page_speaks_only_for_the_selected_task()
    {
        p().make_live(SnapshotPage::Task);
        auto& task = page(SnapshotPage::Task);
        // Watches the input's own signal, so a text that is set again without need would be
        // noticed even though the value is the same.
        QSignalSpy edits(w().inspector.description_input.get(), &TextInput::text_changed);

        // The inspector moved on to another task: the page is silent.
        w().inspector.selected_task->id = "tsk_other";
        send(SnapshotPage::Task, current(SnapshotPage::Task, "change", { { "text", "Buy milk" } }));
        // For a page on the selected task an error needs no generation; here it is dropped because
        // the page is on another task.
        send(SnapshotPage::Task, { { "type", "error" }, { "message", "page error" } });
        QCOMPARE(edits.count(), 0);
        QVERIFY(!w().error);

        // Loaded with the selected task, the same text is taken.
        w().pages.task->task->second = "tsk_other";
        send(SnapshotPage::Task, current(SnapshotPage::Task, "change", { { "text", "Buy milk" } }));
        QCOMPARE(w().inspector.description_input->text(), QStringLiteral("Buy milk"));
        // The page's record follows the input. It is what the next message's text is up against.
        QCOMPARE(task.text, std::string("Buy milk"));
        QCOMPARE(edits.count(), 1);

        // The same value again leaves the input alone; another replaces it.
        send(SnapshotPage::Task, current(SnapshotPage::Task, "change", { { "text", "Buy milk" } }));
        // Still one signal: setting the same text again could disturb someone typing in the input.
        QCOMPARE(edits.count(), 1);
        send(SnapshotPage::Task, current(SnapshotPage::Task, "change", { { "text", "Buy oat milk" } }));
        QCOMPARE(edits.count(), 2);

        // An earlier load and a page not ready are not heard.
        send(SnapshotPage::Task, { { "type", "change" }, { "generation", 0 }, { "text", "old" } });
        // The next message is current and on the right task, so only the missing readiness can
        // stop it.
        task.ready = false;
        send(SnapshotPage::Task, current(SnapshotPage::Task, "change", { { "text", "unready" } }));
        QCOMPARE(w().inspector.description_input->text(), QStringLiteral("Buy oat milk"));
    }

    // ----- The canvas card page.

    void a_card_text_is_committed_once_per_change()
    {
        p().make_live(SnapshotPage::Canvas);
        // Gives the note something unsaved. Otherwise the file would look the same whether or not
        // a card's save reached the disk.
        w().session->update_editor_text("# Plan\nunsaved\n");
        send(SnapshotPage::Canvas, current(SnapshotPage::Canvas, "change", { { "text", "card two" } }));
        send(SnapshotPage::Canvas, current(SnapshotPage::Canvas, "change", { { "text", "card two" } }));
        // The second message repeats the text the page is already known to hold, so only the first
        // is committed.
        QCOMPARE(calls().cards, std::vector<std::string> { "card two" });
        QCOMPARE(page(SnapshotPage::Canvas).text, std::string("card two"));

        // Without text neither a change nor a save does anything.
        send(SnapshotPage::Canvas, current(SnapshotPage::Canvas, "change"));
        // A save without a text writes nothing, not even the unsaved note text set above.
        send(SnapshotPage::Canvas, current(SnapshotPage::Canvas, "save"));
        QCOMPARE(Scratch::read(p().root() / "Plan.md"), std::string("# Plan\n"));

        // A save of the same text is not committed again, but saves.
        send(SnapshotPage::Canvas, current(SnapshotPage::Canvas, "save", { { "text", "card two" } }));
        // Committing the card and saving the note are separate steps: the first is skipped for an
        // unchanged text, the second is not.
        QCOMPARE(calls().cards.size(), std::size_t(1));
        QCOMPARE(Scratch::read(p().root() / "Plan.md"), std::string("# Plan\nunsaved\n"));

        // An earlier load's text is not this card's.
        send(SnapshotPage::Canvas, { { "type", "change" }, { "generation", 0 }, { "text", "stale" } });
        QCOMPARE(calls().cards.size(), std::size_t(1));
    }

    // ----- A page whose render process ends.

    // The task and canvas pages' requests go with them; the note page's
    // action goes on past it, in the plain editor (see the snapshot gate).
    void a_page_that_dies_is_replaced_and_drops_its_request_data()
    {
        QTest::addColumn<SnapshotPage>("which");
        QTest::newRow("note") << SnapshotPage::Note;
        QTest::newRow("task") << SnapshotPage::Task;
        QTest::newRow("canvas") << SnapshotPage::Canvas;
    }
    // Leaves a request open, ends the page and checks three things: the slot is empty, the waiting
    // action is let go, and the plain replacement is in place.
    void a_page_that_dies_is_replaced_and_drops_its_request()
    {
        QFETCH(SnapshotPage, which);
        p().make_live(which);
        // A text only the session has, so the plain editor that replaces the note page can be seen
        // to continue from it and not from the file.
        w().session->update_editor_text("# Plan\ntyped\n");
        Sentinel sentinel;
        we::request_web_snapshot(w(), which, true, sentinel.action());
        QVERIFY(page(which).pending_snapshot);

        p().kill(which);
        // From here page(which) must not be used, since the slot it dereferences is empty.
        QVERIFY(!we::snapshot_page(w(), which));
        // For all three pages the action is destroyed, whether or not it ran, so what it captured
        // does not outlive the page.
        QVERIFY(sentinel.released());
        // Only the note page's action runs, once; those of the other two are dropped unrun.
        const int runs = which == SnapshotPage::Note ? 1 : 0;
        QCOMPARE(sentinel.runs(), runs);
        switch (which) {
        case SnapshotPage::Note:
            QVERIFY(w().pages.markdown_fallback);
            QVERIFY(w().pages.markdown);
            QCOMPARE(w().pages.markdown->text(), QStringLiteral("# Plan\ntyped\n"));
            break;
        case SnapshotPage::Task:
            QVERIFY(w().pages.task_failed);
            // The description stays editable: the inspector falls back to its Markdown mode.
            QCOMPARE(w().inspector.description_mode, tavrik_desktop::preferences::EditorMode::Markdown);
            break;
        case SnapshotPage::Canvas:
            // A card has no plain editor to fall back to, so editing ends and an error tells the
            // user.
            QVERIFY(!w().canvas.editing);
            QVERIFY(w().error);
            break;
        }
        // Its wait finds nothing to do.
        p().clock().advance(3s);
        // The count is the same after the clock moves on, so an action that ran is not run a
        // second time and a dropped one does not come back.
        QCOMPARE(sentinel.runs(), runs);
    }

    // The close that waited goes on once the page died, with what the page
    // reported; a close after it runs at once.
    void a_page_that_dies_during_a_close_lets_the_next_close_run_at_once()
    {
        p().make_live(SnapshotPage::Note);
        p().fakes().page_holds_text = true;
        // Reported before the page dies, so this is the text that can still be saved later.
        send(SnapshotPage::Note, current(SnapshotPage::Note, "change", { { "text", "# Plan\nlast words\n" } }));

        // False means the window does not close yet: the close waits for the page's text.
        QVERIFY(!close_from_ui(w()));
        QVERIFY(page(SnapshotPage::Note).pending_snapshot);
        // The page never answers: another close finds it busy.
        QVERIFY(!close_from_ui(w()));
        // Two attempts, neither carried out, as the first still holds the page's only request.
        QCOMPARE(p().fakes().close_calls, 0);

        p().kill(SnapshotPage::Note);
        // Ending the page lets the waiting close go on as postponed work, which runs only here.
        while (p().fakes().run_deferred()) {
        }
        QVERIFY(p().fakes().close_calls > 0);
        QCOMPARE(Scratch::read(p().root() / "Plan.md"), std::string("# Plan\nlast words\n"));
        // Taken as a base, since the number of calls made up to now is not fixed by this test.
        const int closes = p().fakes().close_calls;
        // Also returns false, but with no page left to ask the close is carried out by the
        // postponed work below, exactly once.
        QVERIFY(!close_from_ui(w()));
        while (p().fakes().run_deferred()) {
        }
        QCOMPARE(p().fakes().close_calls, closes + 1);
    }

    // A failure is matched to the page object itself. A second page of the same kind that sits in
    // no slot must not take the real one down.
    void a_page_no_slot_holds_is_left_alone()
    {
        p().make_live(SnapshotPage::Note);
        // Built like a note page, with the document scope and its handler, but never put into a
        // slot.
        auto stray = we::WebEditor::assemble(we::EditorScope::Document, we::WebEditor::new_label(),
            std::make_shared<we::AssetMapping>(), std::make_unique<FakePage>(std::make_shared<PageRecord>()), p().window(),
            w(), we::WebEditor::workspace_handler(we::EditorScope::Document));
        we::page_failed(w(), *stray);
        // The page in the slot is still there and the plain editor was not switched on.
        QVERIFY(we::note_page(w()));
        QVERIFY(!w().pages.markdown_fallback);
    }
};

// Built with QtWidgets, this makes a QApplication, which the clipboard and the widgets need. The
// .moc include below it is needed because a class with Q_OBJECT is defined in a source file.
QTEST_MAIN(MessagesTest)
#include "messages_test.moc"
