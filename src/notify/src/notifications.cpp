/*
 * Talks to the desktop's notification service over D-Bus and writes the desktop entry that ties
 * notifications to this program. Both check and send first go through notifier(), which asks the
 * service afresh each time; send then uses the reported capability to decide whether the body goes
 * through xml_text. Registration is a separate path: the running executable's path becomes entry
 * text, which is written to a temporary file and renamed into place. The two paths share no state,
 * only APPLICATION_ID, which must stay the same in the entry's file name, the process identity and
 * the notification hint.
 */
#include "tavrik_desktop/notify/notifications.h"

#include "tavrik_desktop/locale/qt_text.h"

#include "tavrik_common/unicode.h"
#include "tavrik_platform/file.h"
#include "tavrik_platform/fs.h"
#include "tavrik_platform/xdg.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>
#include <QtGui/QGuiApplication>

#include <cerrno>
#include <system_error>

namespace tavrik_desktop::notify {

using tavrik_common::Error;
using tavrik_common::ErrorKind;
using tavrik_common::make_error;

namespace {

constexpr auto SERVICE = "org.freedesktop.Notifications";
constexpr auto PATH = "/org/freedesktop/Notifications";
constexpr auto INTERFACE = "org.freedesktop.Notifications";

// One blocking call to the notification service; an error reply or no
// service gives the reply's error.
QDBusMessage call(const QString& method, const QList<QVariant>& arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, method);
    message.setArguments(arguments);
    // Block waits without running an event loop, so this works on a thread that has none, but the
    // calling thread does nothing else until the reply or error arrives.
    return QDBusConnection::sessionBus().call(message, QDBus::Block);
}

// What one round of questions learned about the service. It is built anew for each check or send,
// so a service replaced while the program runs is noticed at the next call.
struct Notifier {
    bool body_markup = false;
};

// The service as it answers now: UNAVAILABLE when it does not.
Result<Notifier> notifier()
{
    if (!QDBusConnection::sessionBus().isConnected())
        return make_error(ErrorKind::Other, std::string(UNAVAILABLE));
    QDBusMessage information = call(QStringLiteral("GetServerInformation"));
    if (information.type() != QDBusMessage::ReplyMessage)
        return make_error(ErrorKind::Other, std::string(UNAVAILABLE));
    Notifier found;
    QDBusMessage capabilities = call(QStringLiteral("GetCapabilities"));
    // A failed or empty answer here is not an error: body_markup stays false and the body is later
    // sent unescaped, as for a service that reads plain text.
    if (capabilities.type() == QDBusMessage::ReplyMessage && !capabilities.arguments().isEmpty())
        found.body_markup = capabilities.arguments().first().toStringList().contains(QStringLiteral("body-markup"));
    return found;
}

// An argument of the Exec key, always quoted: inside the quotes '"', '`',
// '$' and '\' take a backslash, '%' is doubled (no field code), and then
// the value's own escapes apply (backslash, line breaks, tab).
std::string exec_argument(std::string_view argument)
{
    // Two passes, in this order, because a reader undoes the value's escapes first and the quoting
    // second. A path /a$b becomes "/a\$b" after the first pass and "/a\\$b" after the second; one
    // backslash in the path ends up as four.
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted.push_back('\\');
        if (c == '%')
            quoted.push_back('%');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    std::string value;
    for (char c : quoted) {
        switch (c) {
        case '\\': value += "\\\\"; break;
        case '\n': value += "\\n"; break;
        case '\t': value += "\\t"; break;
        case '\r': value += "\\r"; break;
        default: value.push_back(c);
        }
    }
    return value;
}

} // namespace

VoidResult set_process_identity()
{
    // A static property of Qt, so no application instance is needed. The result is always success.
    QGuiApplication::setDesktopFileName(qt(APPLICATION_ID));
    return {};
}

Result<std::string> desktop_entry(const std::filesystem::path& executable)
{
    const std::string& path = executable.native();
    // Checked before any text is built, so a bad path yields an error and no partial entry.
    if (!tavrik_common::unicode::valid_utf8(path))
        return make_error(ErrorKind::InvalidData, "The program's path is not valid UTF-8: it cannot be written to a desktop entry");
    std::string text = "[Desktop Entry]\nType=Application\nName=";
    text += APPLICATION_NAME;
    // %U: a browser or mail program hands over the invitation link it
    // opens, a file manager the note; the scheme makes this the program for
    // invitation links.
    text += "\nExec=" + exec_argument(path) + " %U\nTerminal=false\nCategories=Office;\nMimeType=x-scheme-handler/tavrik;\n";
    return text;
}

VoidResult register_desktop_entry()
{
    std::error_code error;
    // The link leads to the executable itself, whatever name or relative path the program was
    // started with.
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return make_error(ErrorKind::Other, "Cannot find the running program: " + error.message());
    auto text = desktop_entry(executable);
    if (!text)
        return text.error();

    auto data = tavrik_platform::xdg::data_home();
    if (!data)
        return make_error(ErrorKind::NotFound, "No data folder: neither XDG_DATA_HOME nor HOME is set");
    std::filesystem::path folder = *data / "applications";
    std::filesystem::create_directories(folder, error);
    // An existing folder makes create_directories return false without setting an error, so the
    // error code is tested and not the return value.
    if (error)
        return make_error(tavrik_common::kind_from_errno(error.value()), error.message());

    // A temporary file moved into place: a launcher never reads half an entry.
    auto temporary = tavrik_platform::create_temporary(folder, ".tavrik-entry-");
    // Created in the destination folder because a rename can replace a file in one step only
    // within one file system.
    if (!temporary)
        return temporary.error();
    auto written = temporary->file.write_all(*text);
    // Each later step runs only if the one before succeeded, so the first error is kept and an
    // incomplete file is never moved over an existing entry.
    if (written)
        written = temporary->file.close();
    std::string name(APPLICATION_ID);
    name += ".desktop";
    if (written)
        written = tavrik_platform::rename_replace(temporary->path, folder / name);
    // The result of the removal is dropped so that the caller gets the error that stopped the
    // writing.
    if (!written) {
        (void)tavrik_platform::remove_file(temporary->path);
        return written.error();
    }
    return {};
}

VoidResult check()
{
    auto found = notifier();
    if (!found)
        return found.error();
    return {};
}

VoidResult send(std::string_view title, std::string_view body)
{
    auto found = notifier();
    if (!found)
        return found.error();
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), qt(APPLICATION_ID));
    const std::string shown_body = found->body_markup ? xml_text(body) : std::string(body);
    // The arguments follow the order and D-Bus types of Notify, hence the explicit quint32 and
    // qint32. Id 0 asks for a new notification instead of replacing one, the empty list offers no
    // actions, and -1 leaves the display time to the service.
    QDBusMessage reply = call(QStringLiteral("Notify"),
        { qt(APPLICATION_NAME), QVariant::fromValue(quint32(0)), QString(), qt(title), qt(shown_body),
            QStringList(), hints, QVariant::fromValue(qint32(-1)) });
    if (reply.type() != QDBusMessage::ReplyMessage)
        return make_error(ErrorKind::Other, reply.errorMessage().toStdString());
    return {};
}

std::string xml_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t offset = 0;
    while (offset < text.size()) {
        std::size_t start = offset;
        // Moves offset past one whole character. Testing single bytes would damage text: "ą" is
        // the bytes C4 85, and 85 alone looks like a C1 control.
        char32_t c = tavrik_common::unicode::next_code_point(text, offset);
        bool control = (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0x7f && c <= 0x9f);
        if (control)
            continue;
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        // Copies the character's original bytes, from start up to the advanced offset.
        default: out.append(text.substr(start, offset - start));
        }
    }
    return out;
}

} // namespace tavrik_desktop::notify
