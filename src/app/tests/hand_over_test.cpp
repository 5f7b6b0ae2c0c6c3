// Which starts hand their argument to a running program, and the local
// socket between the two: one line taken and answered, a refusal, nobody
// listening, and the file a crashed program left behind.
#include "tavrik_desktop/app/hand_over.h"

#include "string_metatypes.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QLocalServer>
#include <QtTest/QTest>

#include <future>
#include <memory>

using tavrik_desktop::app::hand_over;
using tavrik_desktop::app::hand_over_socket;
using tavrik_desktop::app::hand_over_text;
using tavrik_desktop::app::HandOverServer;
using namespace std::chrono_literals;

namespace {

// A token of 43 characters, with both - and _ among them, which hand_over_text accepts; the row
// whose token is "short" is its refused counterpart.
const std::string INVITATION = "tavrik://invite?token=Abcdefghij-klmnopqrst_uvwxyz0123456789ABCDE";

// hand_over from another thread while this one runs the server's loop.
bool hand_over_now(const QString& socket, const std::string& text)
{
    // A deferred call would never become ready below, so the policy asks for a thread outright.
    auto handed = std::async(std::launch::async, [socket, text] { return hand_over(socket, text, 5s); });
    // qWaitFor handles this thread's events between its checks, which lets the server answer. Its
    // 20 seconds outlast the 5 given to hand_over; should they run out, the future's destructor
    // still waits for the thread.
    if (!QTest::qWaitFor([&] { return handed.wait_for(0ms) == std::future_status::ready; }, 20000))
        return false;
    return handed.get();
}

} // namespace

// The table case checks hand_over_text alone, without a socket. The others put a HandOverServer on
// socket() in this thread, send through hand_over_now and compare what the sender was told, and in
// one case also what the handler received.
class HandOverTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_folder;
    // The short name helps the path fit: a Unix domain socket's path has room for only about a
    // hundred bytes.
    QString socket() const { return m_folder->filePath(QStringLiteral("s")); }

private slots:
    // Runs before each case and each row of its data; the folder before is deleted with what is in
    // it, so no socket file carries over.
    void init() { m_folder = std::make_unique<QTemporaryDir>(); }

    void what_a_start_hands_over_data()
    {
        using Text = std::optional<std::string>;
        QTest::addColumn<std::vector<std::string>>("argv");
        // An empty Text means that the start hands nothing over and goes on by itself.
        QTest::addColumn<Text>("expected");
        QTest::newRow("no argument") << std::vector<std::string> { "t" } << Text();
        QTest::newRow("invitation") << std::vector<std::string> { "t", INVITATION } << Text(INVITATION);
        QTest::newRow("refused invitation") << std::vector<std::string> { "t", "tavrik://invite?token=short" } << Text();
        QTest::newRow("note url") << std::vector<std::string> { "t", "file:///home/u/a%20b.md" }
                                  << Text("file:///home/u/a%20b.md");
        // The ending counts in either case and "localhost" is taken as this machine; the text is
        // handed over unchanged.
        QTest::newRow("note url in capitals") << std::vector<std::string> { "t", "file://localhost/home/u/A.MD" }
                                              << Text("file://localhost/home/u/A.MD");
        // The running window would ignore these: this start opens them.
        QTest::newRow("folder url") << std::vector<std::string> { "t", "file:///home/u/Notes" } << Text();
        QTest::newRow("other file url") << std::vector<std::string> { "t", "file:///home/u/a.canvas" } << Text();
        // Only the end of the whole path counts: here it is "notes", not "u.md".
        QTest::newRow("dot in a folder name") << std::vector<std::string> { "t", "file:///home/u.md/notes" } << Text();
        QTest::newRow("url of a server") << std::vector<std::string> { "t", "file://server/a.md" } << Text();
        // A path typed on a command line opens a window of its own.
        QTest::newRow("plain path of a note") << std::vector<std::string> { "t", "/home/u/a.md" } << Text();
        QTest::newRow("demo") << std::vector<std::string> { "t", "--demo" } << Text();
        // The byte 0xff occurs in no valid UTF-8 text.
        QTest::newRow("not utf-8") << std::vector<std::string> { "t", "file:///\xff.md" } << Text();
        // Only the argument right after the program's name is looked at, and "/notes" is a plain
        // path.
        QTest::newRow("second argument ignored") << std::vector<std::string> { "t", "/notes", INVITATION } << Text();
    }
    void what_a_start_hands_over()
    {
        QFETCH(std::vector<std::string>, argv);
        QFETCH(std::optional<std::string>, expected);
        QCOMPARE(hand_over_text(argv), expected);
    }

    void sockets_differ_by_configuration_folder()
    {
        const QString one = hand_over_socket("/home/u/.config/Tavrik Desktop");
        // Two starts work the name out separately, so the same folder has to give the same one.
        QCOMPARE(hand_over_socket("/home/u/.config/Tavrik Desktop"), one);
        QVERIFY(hand_over_socket("/tmp/other/Tavrik Desktop") != one);
    }

    void a_line_is_taken_or_refused_as_the_window_answers_data()
    {
        QTest::addColumn<bool>("taken");
        QTest::newRow("taken") << true;
        QTest::newRow("no window to take it") << false;
    }
    void a_line_is_taken_or_refused_as_the_window_answers()
    {
        QFETCH(bool, taken);
        QStringList delivered;
        HandOverServer server;
        // What the handler returns travels back as hand_over's result. `delivered` is declared
        // before the server and so outlives the handler that refers to it.
        QVERIFY(server.listen(socket(), [&](const QString& text) {
            delivered << text;
            return taken;
        }));
        QCOMPARE(hand_over_now(socket(), "file:///home/u/żółw.md"), taken);
        // A refused line reaches the handler too, once and with its non-ASCII letters intact.
        QCOMPARE(delivered, QStringList { QStringLiteral("file:///home/u/żółw.md") });
    }

    void nobody_listening_means_not_handed_over()
    {
        QVERIFY(!hand_over_now(socket(), INVITATION));
        // A server that ended takes nothing either.
        {
            // The inner block destroys the server before the second try.
            HandOverServer server;
            QVERIFY(server.listen(socket(), [](const QString&) { return true; }));
        }
        QVERIFY(!hand_over_now(socket(), INVITATION));
    }

    void a_socket_left_behind_is_taken_over_one_in_use_is_not()
    {
        // What a program that crashed leaves: a file nobody answers on.
        QFile stale(socket());
        // Opening creates an empty regular file at the socket's path; a bind fails while it
        // exists, so listen has to clear it away.
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        HandOverServer first;
        QVERIFY(first.listen(socket(), [](const QString&) { return true; }));
        QVERIFY(hand_over_now(socket(), INVITATION));

        HandOverServer second;
        // This handler would refuse, so the line taken below shows that `first` still answers.
        QVERIFY(!second.listen(socket(), [](const QString&) { return false; }));
        QVERIFY(hand_over_now(socket(), INVITATION));
    }
};

// The class is declared only in this file, so the case goes out as a plain QObject, owned by the
// caller.
std::unique_ptr<QObject> make_hand_over_test()
{
    return std::make_unique<HandOverTest>();
}

#include "hand_over_test.moc"
