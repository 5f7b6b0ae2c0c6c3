/*
 * Lets a second start pass its link to the program already running, over a local socket. The
 * starting side uses hand_over_text to decide whether its argument qualifies, hand_over_socket for
 * the name both sides compute, and hand_over to send it. The running side listens with
 * HandOverServer, which gives each received line to its Deliver callback. The exchange is one line
 * of text, answered by one line that says taken or refused.
 */
#include "tavrik_desktop/app/hand_over.h"

#include "tavrik_desktop/app/arguments.h"

#include "tavrik_common/unicode.h"
#include "tavrik_sync/invitation.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QStandardPaths>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include <memory>

namespace tavrik_desktop::app {

namespace {

// A link is one line; anything longer is no link of ours.
constexpr qsizetype MAXIMUM_LINE = 64 * 1024;
constexpr char TAKEN[] = "taken\n";
constexpr char REFUSED[] = "refused\n";

// The dot must come after the last slash: "/a.b/note" has no extension, while "/a/note.MD" counts
// as Markdown.
bool markdown_path(const std::string& path)
{
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    return tavrik_common::unicode::equals_ascii_ignoring_case(std::string_view(path).substr(dot + 1), "md");
}

} // namespace

// Returns the argument as it was given, not the decoded path, because the receiver expects a URL.
// Plain paths and files other than Markdown give nothing.
std::optional<std::string> hand_over_text(const std::vector<std::string>& argv)
{
    if (argv.size() < 2)
        return std::nullopt;
    const std::string& argument = argv[1];
    if (!tavrik_common::unicode::valid_utf8(argument))
        return std::nullopt;
    if (argument.starts_with("tavrik://") && tavrik_sync::invitation_token(argument))
        return argument;
    if (argument.starts_with("file:"))
        if (auto path = file_url_to_path(argument); path && markdown_path(*path))
            return argument;
    return std::nullopt;
}

QString hand_over_socket(const std::filesystem::path& config_folder)
{
    // Normalising first makes "/x/../y" and "/y" share one socket. The 16 hex digits keep the name
    // equally short however long the folder's path is.
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray::fromStdString(config_folder.lexically_normal().native()), QCryptographicHash::Sha256);
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + QStringLiteral("/tavrik-desktop-") + QString::fromLatin1(digest.toHex().left(16));
}

bool hand_over(const QString& socket, const std::string& text, std::chrono::milliseconds patience)
{
    QLocalSocket connection;
    connection.connectToServer(socket);
    // One deadline covers connecting, writing and the answer together, so the steps cannot each
    // use up the full patience.
    QDeadlineTimer deadline(patience);
    if (!connection.waitForConnected(int(deadline.remainingTime())))
        return false;
    connection.write(QByteArray::fromStdString(text) + '\n');
    if (!connection.waitForBytesWritten(int(deadline.remainingTime())))
        return false;
    QByteArray answer;
    // The answer may arrive in pieces, so it is read until its newline; a refusal, like a timeout,
    // then returns false.
    while (!answer.contains('\n')) {
        if (deadline.hasExpired() || !connection.waitForReadyRead(int(deadline.remainingTime())))
            return false;
        answer += connection.readAll();
    }
    return answer.startsWith(TAKEN);
}

HandOverServer::HandOverServer(QObject* parent) : QObject(parent) {}

HandOverServer::~HandOverServer()
{
    // The server is a child object, deleted only in the QObject destructor after this class's
    // members are gone, so listening ends here first.
    if (m_server)
        m_server->close();
}

bool HandOverServer::listen(const QString& socket, Deliver deliver)
{
    if (m_server)
        return false;
    auto server = std::make_unique<QLocalServer>(this);
    // The runtime folder is the user's own; the socket is kept to the user
    // where it is not.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // Asked first: listening replaces the socket file even while another
    // program answers on it.
    QLocalSocket probe;
    probe.connectToServer(socket);
    if (probe.waitForConnected(500))
        return false;
    // Nobody answers: at most the file of a program that did not end cleanly.
    QLocalServer::removeServer(socket);
    if (!server->listen(socket))
        return false;
    m_deliver = std::move(deliver);
    // Stored only once listening works. On the earlier returns the unique_ptr deletes the server,
    // and listen may be called again.
    m_server = server.release();
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        // Several connections can be waiting by the time the signal is handled.
        while (QLocalSocket* connection = m_server->nextPendingConnection())
            take(connection);
    });
    return true;
}

void HandOverServer::take(QLocalSocket* connection)
{
    connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
    // Shared with the handler below so that a line split over several reads is put together.
    auto line = std::make_shared<QByteArray>();
    connect(connection, &QLocalSocket::readyRead, this, [this, connection, line] {
        *line += connection->readAll();
        const qsizetype end = line->indexOf('\n');
        if (end < 0) {
            if (line->size() > MAXIMUM_LINE)
                connection->abort();
            return;
        }
        const QByteArray text = line->left(end);
        line->clear();
        // An empty line, a missing callback and a callback returning false are all answered as
        // refused.
        const bool taken = !text.isEmpty() && m_deliver && m_deliver(QString::fromUtf8(text));
        connection->write(taken ? TAKEN : REFUSED);
        // Qt sends the bytes still waiting to be written before it disconnects, so the answer is
        // not cut off.
        connection->disconnectFromServer();
    });
}

} // namespace tavrik_desktop::app

#include "tavrik_desktop/app/moc_hand_over.cpp"
