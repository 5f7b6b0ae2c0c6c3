// A start that only brings a link (an invitation from a browser or a mail
// program, a note from a file manager) hands it to the program already
// running on the same configuration folder and ends, so the link opens in
// the window the user has. Plain starts and paths typed on a command line
// still open a window of their own.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace tavrik_desktop::app {

// What a start over `argv` hands to a running program: argv[1] when it is
// an invitation link the sync client accepts, or a "file:" URL of a local
// Markdown file (the extension "md" in any case); none for no argument, a
// demo switch, a plain path or a URL the running window would ignore.
std::optional<std::string> hand_over_text(const std::vector<std::string>& argv);

// The socket of the programs that keep their state in `config_folder`: a
// file in the user's runtime folder (private to the user), named by a digest
// of the folder's path.
QString hand_over_socket(const std::filesystem::path& config_folder);

// Hands `text` to the program listening on `socket`; true once that program
// answered that it took it. False when nothing listens, or no answer came
// within `patience`. Blocks the calling thread; before any window.
bool hand_over(const QString& socket, const std::string& text, std::chrono::milliseconds patience);

// The running program's end: takes one line from each connection, hands it
// to `deliver` on the UI thread and answers whether it was taken.
class HandOverServer : public QObject {
    Q_OBJECT
public:
    // True when the text was handed to a window.
    using Deliver = std::function<bool(const QString& text)>;

    explicit HandOverServer(QObject* parent = nullptr);
    ~HandOverServer() override;

    // Listens on `socket`. A socket file that no program answers on (left by
    // a program that crashed) is replaced; false when another program
    // already listens there or the socket cannot be made.
    bool listen(const QString& socket, Deliver deliver);

private:
    void take(QLocalSocket* connection);

    QPointer<QLocalServer> m_server;
    Deliver m_deliver;
};

} // namespace tavrik_desktop::app
