// Shared by the page host's sources only.
#pragma once

#include "tavrik_desktop/workspace/web_editor/web_editor.h"
#include "tavrik_desktop/workspace/web_editor/schemes.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <deque>
#include <mutex>
#include <string>
#include <string_view>

class QWidget;

namespace tavrik_desktop::workspace::web_editor::detail {

// "tavrik-editor://<label>" and "tavrik-asset://<label>".
PageOrigins page_origins(const std::string& label);

// Compact JSON for a script; text that is not UTF-8 is replaced, never refused.
template<typename Json>
std::string json_text(const Json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One line on standard error, flushed.
void write_standard_error(std::string_view line);

// Drains one page's messages on the UI thread: each posted message is handed
// to the owner's handler on its own later event-loop turn, in posting order,
// while the owner and the window live. A message that arrives on the UI
// thread while nothing waits and no delivery runs is handed over at once
// instead. Stopping drops what is queued; the object is then deleted on a
// later turn, so a handler that drops the page from inside a delivery is
// safe.
class MessagePump : public QObject {
public:
    MessagePump(QObject& owner, QWidget& window, WebEditor::MessageHandler handler);

    // Any thread. False once the pump has ended.
    bool post(PageMessage message);
    // As post, but delivered inside the call when on the UI thread with
    // nothing queued and no delivery under way (the page's channel answers
    // there, so its message needs no turn of its own).
    bool deliver(PageMessage message);
    void stop();
    // The handler of the messages from now on (a delivery under way ends
    // with the handler it began with).
    void set_handler(WebEditor::MessageHandler handler) { m_handler = std::move(handler); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void deliver_one();
    void hand_over(PageMessage message);
    bool window_closed() const;

    std::mutex m_mutex;
    std::deque<PageMessage> m_queue;
    bool m_ended = false;
    QPointer<QObject> m_owner;
    QPointer<QWidget> m_window;
    bool m_close_seen = false;
    bool m_delivering = false;
    WebEditor::MessageHandler m_handler;
};

void drop_pump(MessagePump* pump);

// What a workspace page's render process ending does to its slot (found by
// the page's mapping cell): the note page falls back to the Markdown input
// (through WindowWiring::note_page_ended when the window has one),
// the task page is given up, the canvas page dropped with an error line.
void page_ended(Workspace& workspace, const std::shared_ptr<AssetMapping>& cell);

} // namespace tavrik_desktop::workspace::web_editor::detail
