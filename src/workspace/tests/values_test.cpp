// The workspace's pure values: read-only note text, path comparison, sync
// roles, section words, invitation links and the shared task lists.
#include "fixture.h"

#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/shared_tasks.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_desktop/workspace/visible_note.h"

#include "../src/shared_editor_text.h"
#include "../src/utf8_edit.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <fstream>
#include <thread>
#include <vector>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;

namespace {

// Checks small values and helpers, nearly all without a workspace. The simple tests compare single
// calls; the ones with state run a sequence and compare each step with a plain model: a QString
// edited beside its UTF-8 copy, or strings built by the same edits as the snapshots. Others watch
// sharing and ownership through addresses and counters: when a task list is copied, when a
// snapshot's text is made, how often a cancel action runs.
class ValuesTest : public QObject {
    Q_OBJECT
private slots:
    void visible_note_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // The blank line and the indentation before the body go as well, while the newline at the
        // end stays.
        QTest::newRow("front matter dropped, body left-trimmed")
            << "---\ntitle: Plan\n---\n\n  Body\n" << "Body\n";
        QTest::newRow("colon on a later line of the block") << "---\na\nb: c\n---\nBody" << "Body";
        // Without a colon the block is not taken for front matter, and the text comes back whole,
        // markers included.
        QTest::newRow("no colon in the block") << "---\nplain\n---\nBody" << "---\nplain\n---\nBody";
        // The opening marker must be exactly three dashes and a line feed; a carriage return
        // between them leaves the note untouched.
        QTest::newRow("CRLF first marker") << "---\r\ntitle: x\n---\nBody" << "---\r\ntitle: x\n---\nBody";
        QTest::newRow("no closing marker") << "---\ntitle: x\nBody" << "---\ntitle: x\nBody";
        // The block between the markers is empty, and the colon in the body does not count for it.
        QTest::newRow("closing marker right after the opening one") << "---\n---\nBody: x\n"
                                                                    << "---\n---\nBody: x\n";
        // Front matter counts only at the very start, so the cover line has to go before the
        // markers are looked for.
        QTest::newRow("metadata lines removed first")
            << "<!-- tavrik:cover {\"image\":\"a.png\"} -->\n---\nk: v\n---\nBody" << "Body";
        QTest::newRow("plain note") << "# Title\n\nText" << "# Title\n\nText";
    }
    void visible_note()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        // Qualified in full because the slot of the same name hides the function here.
        QCOMPARE(QString::fromStdString(tavrik_desktop::workspace::visible_note(text.toStdString())), shown);
    }

    void paths_compare_by_components()
    {
        QVERIFY(same_path("/a/b", "/a/b/"));
        QVERIFY(same_path("/a//b", "/a/b"));
        QVERIFY(same_path("/a/./b/.", "/a/b"));
        QVERIFY(!same_path("/a/b", "/a/c"));
        // All components must match; a folder is not the same path as something below it.
        QVERIFY(!same_path("/a/b", "/a/b/c"));
    }

    void the_default_port_reads_the_bindings_file()
    {
        QTemporaryDir dir;
        const std::filesystem::path file = dir.filePath("sync.json").toStdString();
        const WorkspacePorts ports;
        // The file does not exist yet: that still gives a configuration, unlike a file that exists
        // but does not read, which gives none.
        QVERIFY(ports.load_sync_config(file).has_value());
        // The stream is a temporary, closed at the end of the statement, so the text is on disk
        // before the next load.
        std::ofstream(file) << "{\"bindings\":[{\"root\":\"/n/a\",\"user\":\"u\",\"remote\":\"r\",\"role\":\"viewer\"}]}";
        auto config = ports.load_sync_config(file);
        QVERIFY(config.has_value());
        QVERIFY(!config->writable("/n/a"));
        // A file that does not read leaves the window without bindings.
        std::ofstream(file) << "{\"bindings\":[{\"root\":\"/n/a\"}]}";
        QVERIFY(!ports.load_sync_config(file).has_value());
    }

    void the_first_binding_decides_the_role()
    {
        // /n/a is bound twice, first as viewer and then as editor. The viewer entry wins, also
        // when the folder is asked for with a trailing slash.
        SyncConfig config { { { "/n/a", "", "", "viewer" }, { "/n/a", "", "", "editor" }, { "/n/b", "", "", "editor" } } };
        QVERIFY(!config.writable("/n/a/"));
        QVERIFY(config.writable("/n/b"));
        // A folder without a binding is writable; binds() is what tells it from one bound as
        // editor.
        QVERIFY(config.writable("/n/c"));
        QVERIFY(config.binds("/n/b"));
        QVERIFY(!config.binds("/n/c"));
    }

    void section_words()
    {
        for (auto section : { Section::Tasks, Section::Search, Section::Calendar })
            QCOMPARE(section_from_word(section_word(section)), std::optional(section));
        // Words are matched by case: the capitalised form gives no section, just as an empty word
        // does.
        QCOMPARE(section_from_word("Tasks"), std::optional<Section>());
        QCOMPARE(section_from_word(""), std::optional<Section>());
    }

    void task_list_documents()
    {
        // The file name decides, whatever its folder or letter case, but it must match whole, so
        // "My Tasks.md" is not a list. A marker comment in the text makes a list of a file with
        // another name.
        QVERIFY(is_task_list_document(rel("Notes/TASKS.md"), ""));
        QVERIFY(is_task_list_document(rel("tasks.MD"), ""));
        QVERIFY(!is_task_list_document(rel("My Tasks.md"), ""));
        QVERIFY(is_task_list_document(rel("List.md"), "<!-- tavrik:task-list {\"v\":1} -->\n- [ ] a\n"));
    }

    void the_qt_timer_runs_once_unless_dropped()
    {
        int fired = 0;
        int dropped_fired = 0;
        PendingTask kept = qt_single_shot(std::chrono::milliseconds(0), [&] { ++fired; });
        PendingTask dropped = qt_single_shot(std::chrono::milliseconds(0), [&] { ++dropped_fired; });
        // Even with a zero delay nothing fires before the event loop runs, so this drop comes
        // ahead of both timers.
        dropped.reset();
        QVERIFY(QTest::qWaitFor([&] { return fired == 1; }));
        // Another turn of the loop gives a repeating timer the chance to fire again, and the
        // dropped one the chance to fire at all.
        QCoreApplication::processEvents();
        QCOMPARE(fired, 1);
        QCOMPARE(dropped_fired, 0);
        kept.reset(); // after it ran: nothing left to stop
        QCoreApplication::processEvents();
        QCOMPARE(fired, 1);
    }

    // A holder of a list keeps it as it was whatever the handle it came
    // from is given next; copies share one vector until one of them writes.
    void a_shared_task_list_stays_as_its_holders_took_it()
    {
        const auto task = [](const char* id) {
            TaskReference t;
            t.root = "/notebooks/home";
            t.id = id;
            t.title = id;
            return t;
        };
        SharedTasks handle { task("a"), task("b") };
        const auto held = handle.share();
        // The vector's address shows whether it was copied: equal addresses mean one shared
        // vector.
        const TaskReference* first = held->data();
        SharedTasks copy = handle;
        QCOMPARE(copy.data(), first);

        // The vector has other holders, so the write goes to a vector of the handle's own: the
        // handle has three tasks, while the held list keeps two at its old address.
        handle.push_back(task("c"));
        QCOMPARE(handle.size(), std::size_t(3));
        QCOMPARE(held->size(), std::size_t(2));
        QCOMPARE(held->data(), first);
        QCOMPARE(copy.size(), std::size_t(2));
        QVERIFY(copy == *held);
        QVERIFY(!(copy == handle));

        handle = std::vector<TaskReference> { task("d") };
        handle.clear();
        QVERIFY(handle.empty());
        // After clear() share() still gives a list, an empty one, not a null pointer.
        QCOMPARE(handle.share()->size(), std::size_t(0));
        QCOMPARE(held->at(1).id, std::string("b"));
        QCOMPARE(copy[1].id, std::string("b"));
    }

    void a_text_input_takes_edits()
    {
        TextInput input;
        QCOMPARE(input.revision(), std::uint64_t(0));
        QSignalSpy changed(&input, &TextInput::text_changed);
        input.set_text(QStringLiteral("abcd"));
        // Kept to compare with later: an edit names the revision it started from, so a follower
        // can tell whether its own copy is the one to apply it to.
        const std::uint64_t set = input.revision();
        QVERIFY(set != 0);
        QVERIFY(!input.last_edit());
        // Position, count removed, text inserted: taking one letter at 2 out of "abcd" removes
        // "c", and "xy" in its place gives "abxyd".
        input.edit_text(2, 1, QStringLiteral("xy"));
        QCOMPARE(input.text(), QStringLiteral("abxyd"));
        QCOMPARE(changed.count(), 2);
        QVERIFY(input.revision() != set);
        QVERIFY(input.last_edit());
        QCOMPARE(input.last_edit()->from, set);
        // The edit carries the removed text itself but only the length of the added one, which can
        // be read from the current text at the same position.
        QCOMPARE(input.last_edit()->position, 2);
        QCOMPARE(input.last_edit()->removed, QStringLiteral("c"));
        QCOMPARE(input.last_edit()->added, 2);
        // An edit that changes nothing (as colouring reports) or lies
        // outside the text is no change.
        const std::uint64_t edited = input.revision();
        input.edit_text(2, 2, QStringLiteral("xy"));
        // The text has five letters, so two from position 4 would reach past its end; the edit is
        // refused whole, not cut to fit.
        input.edit_text(4, 2, QStringLiteral("z"));
        input.edit_text(-1, 0, QStringLiteral("z"));
        QCOMPARE(input.text(), QStringLiteral("abxyd"));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(input.revision(), edited);
        // Set whole again: no edit to follow; another input's revisions are
        // its own.
        input.set_text(QStringLiteral("new"));
        QVERIFY(!input.last_edit());
        TextInput other;
        other.set_text(QStringLiteral("new"));
        // Equal text does not mean an equal revision: a revision remembered from one input never
        // matches this other one.
        QVERIFY(other.revision() != input.revision());
    }

    // Edits ("position:removed:inserted") of a text followed in its UTF-8
    // form: applied to a UTF-8 copy, each gives the new text's UTF-8 form,
    // and removes what that copy holds there. An edit marked "!" cannot be
    // followed (the caller converts the whole text).
    void utf8_edits_follow_the_text_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QStringList>("edits");
        QTest::newRow("typing on") << "# Note\n\nText" << QStringList { "12:0:a", "13:0:b", "14:0:\n", "15:0:c" };
        QTest::newRow("backspaces") << "abc def" << QStringList { "6:1:", "5:1:", "4:1:", "3:1:" };
        // Positions count UTF-16 units, the copy counts bytes. Before the last edit the text is
        // "ęz€ółć", where position 5 is byte 10: 2 + 1 + 3 + 2 + 2.
        QTest::newRow("letters of two and three bytes")
            << "zaż" << QStringList { "3:0:ółć", "1:2:€", "0:0:ę", "5:0:x" };
        // The emoji takes two UTF-16 units and four UTF-8 bytes, so in the last edit position 2,
        // right after it, is byte 4.
        QTest::newRow("a pair typed, deleted past, and a letter before it")
            << "ab" << QStringList { "1:0:\U0001F600", "4:0:c", "3:1:", "1:2:", "0:0:\U0001F600", "2:1:x" };
        QTest::newRow("far back and forth") << "line one\nline two\nline three\n"
                                            << QStringList { "27:0:?", "0:0:>", "14:0:é", "29:0:z", "1:4:" };
        // The first edit removes five units but six bytes, since é takes two, and gives
        // "aXY\nZ\nd".
        QTest::newRow("a selection across lines replaced") << "a\nbé\nc\nd" << QStringList { "1:5:XY\nZ", "4:0:w" };
        // An x between the halves leaves each half alone, which UTF-8 cannot express. Taking the x
        // out joins them again, but that edit cannot be followed either; the one after it can,
        // from a freshly converted copy.
        QTest::newRow("a pair split") << "a\U0001F600b" << QStringList { "!2:0:x", "!2:1:", "0:0:y" };
        QTest::newRow("everything deleted, then typed") << "ażb" << QStringList { "0:3:", "0:0:ok" };
    }
    void utf8_edits_follow_the_text()
    {
        QFETCH(QString, start);
        QFETCH(QStringList, edits);
        QString text = start;
        std::string utf8 = text.toStdString();
        // One follower serves the whole row, as it may carry what it learned from one edit to the
        // next.
        detail::Utf8EditFollower follower;
        for (QString edit : edits) {
            const bool followed = !edit.startsWith(u'!');
            if (!followed)
                edit.remove(0, 1);
            const int position = edit.section(u':', 0, 0).toInt();
            const int removed = edit.section(u':', 1, 1).toInt();
            // Everything after the second colon, so inserted text could hold colons of its own.
            const QString inserted = edit.section(u':', 2);
            // Taken before the replacement: the follower is given the text as it is after the
            // edit, together with what was removed from it.
            const QString removed_text = text.mid(position, removed);
            text.replace(position, removed, inserted);
            const auto bytes = follower.follow(text, position, removed_text, static_cast<int>(inserted.size()));
            QCOMPARE(bytes.has_value(), followed);
            if (!bytes) {
                // The copy is converted anew, so whatever the follower knew of the old one must go
                // with it.
                follower.reset();
                utf8 = text.toStdString();
                continue;
            }
            // Checked while the copy still holds the old text: the bytes about to go must spell
            // exactly what the edit removed.
            QCOMPARE(QString::fromStdString(utf8.substr(bytes->at, bytes->removed.size())), removed_text);
            utf8.replace(bytes->at, bytes->removed.size(), bytes->inserted);
            QCOMPARE(QString::fromStdString(utf8), text);
            QCOMPARE(utf8, text.toStdString());
        }
    }

    // Snapshots made of typed edits alone, one on another, read in any
    // order and from several threads at once: each gives the text of its
    // own revision, also once the snapshots before it are let go of.
    void text_snapshots_give_the_text_of_their_revision_data()
    {
        QTest::addColumn<QList<int>>("order");
        QTest::addColumn<bool>("threads");
        // The newest is four steps from the only text given whole, so its first read has all of
        // them to apply; oldest first goes one step at a time.
        QTest::newRow("newest first") << QList<int> { 4, 3, 2, 1, 0 } << false;
        QTest::newRow("oldest first") << QList<int> { 0, 1, 2, 3, 4 } << false;
        QTest::newRow("one in the middle, then around it") << QList<int> { 2, 4, 0, 3, 1 } << false;
        // Revisions 4 and 2 are listed more than once, so several threads ask the same snapshot
        // for its text.
        QTest::newRow("all at once on threads") << QList<int> { 4, 4, 2, 3, 4, 1, 0, 2 } << true;
    }
    void text_snapshots_give_the_text_of_their_revision()
    {
        QFETCH(QList<int>, order);
        QFETCH(bool, threads);
        using Edit = detail::TextSnapshot::Edit;
        // Each step's edits, the first one a text of its own.
        const std::vector<std::vector<Edit>> steps {
            {},
            { { 7, 0, "x" } },
            { { 8, 0, "y" }, { 9, 0, "\xc5\xbc" } },
            { { 0, 2, "" }, { 5, 4, "gone\n" } },
            { { 0, 0, "# " }, { 2, 0, "" } },
        };
        // Offsets are bytes, and each edit applies to the result of the one before. After step 2
        // the text is "# Plan\nxyżfirst\n"; step 3 cuts the first two bytes, then replaces four at
        // 5 (x, y and the two of ż), giving "Plan\ngone\nfirst\n". Step 4 puts "# " back and adds
        // an edit that changes nothing.
        std::vector<std::string> expected { "# Plan\nfirst\n" };
        std::vector<std::shared_ptr<const detail::TextSnapshot>> snapshots {
            std::make_shared<const detail::TextSnapshot>(std::make_shared<const std::string>(expected[0])) };
        // Starts at 1: revision 0 is the whole text itself, and its list of edits is empty.
        for (std::size_t i = 1; i < steps.size(); ++i) {
            std::string text = expected.back();
            for (const Edit& edit : steps[i])
                text.replace(edit.at, edit.count, edit.inserted);
            expected.push_back(text);
            snapshots.push_back(std::make_shared<const detail::TextSnapshot>(snapshots.back(), steps[i]));
            // No text has been asked for yet, so each new snapshot is one step further from the
            // given one.
            QCOMPARE(snapshots.back()->behind(), i);
        }
        // Only the newest is kept by the caller: the chain keeps the rest.
        std::vector<std::shared_ptr<const detail::TextSnapshot>> wanted;
        for (const int step : order)
            wanted.push_back(snapshots[static_cast<std::size_t>(step)]);
        snapshots.clear();
        // Sized in advance, so each thread writes to a slot of its own and the vector never moves
        // under them.
        std::vector<std::shared_ptr<const std::string>> got(wanted.size());
        if (threads) {
            std::vector<std::thread> readers;
            for (std::size_t i = 0; i < wanted.size(); ++i)
                readers.emplace_back([&, i] { got[i] = wanted[i]->text(); });
            // All threads are joined before their results are read below.
            for (auto& reader : readers)
                reader.join();
        } else {
            for (std::size_t i = 0; i < wanted.size(); ++i)
                got[i] = wanted[i]->text();
        }
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            QCOMPARE(*got[i], expected[static_cast<std::size_t>(order[static_cast<int>(i)])]);
            // Made once, then shared.
            QCOMPARE(wanted[i]->behind(), std::size_t(0));
            // Compares pointers, not contents: asking again gives the very same string, also for a
            // revision that was listed twice.
            QCOMPARE(wanted[i]->text(), got[i]);
        }
    }

    void a_dropped_task_is_cancelled_once()
    {
        int cancels = 0;
        {
            // Both tasks end with this block, but the moved-from one is empty, so the action runs
            // once, not twice.
            PendingTask task([&] { ++cancels; });
            PendingTask moved = std::move(task);
            QVERIFY(!task);
            QVERIFY(moved);
        }
        QCOMPARE(cancels, 1);
        PendingTask ran([&] { ++cancels; });
        // release() must not run the cancel action: the count stays at the 1 left by the block
        // above.
        ran.release();
        QCOMPARE(cancels, 1);
    }
};

// Registers the class at start-up; leaving this out would still compile, but the tests would not
// be among the registered ones.
Registration<ValuesTest> values_test_registration;

} // namespace

#include "values_test.moc"
