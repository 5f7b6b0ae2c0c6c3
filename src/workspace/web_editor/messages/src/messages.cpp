// The workspace's handlers of its editor pages' messages.
#include "tavrik_desktop/workspace/web_editor/messages.h"

#include "tavrik_core/task_service.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/desktop_state/paths.h"
#include "tavrik_desktop/workspace/document_tasks.h"
#include "tavrik_desktop/workspace/files/new_document.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/navigation/sections.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/tabs.h"
#include "tavrik_desktop/workspace/web_editor/images.h"
#include "tavrik_desktop/workspace/web_editor/snapshot.h"
#include "tavrik_desktop/workspace/web_editor/scheme_handlers.h"
#include "tavrik_desktop/workspace/web_editor/schemes.h"
#include "tavrik_sync/link_preview.h"

#include <QtCore/QByteArray>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <QtCore/QStringDecoder>
#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>

#include <exception>
#include <memory>
#include <vector>
#include <utility>

namespace tavrik_desktop::workspace::web_editor {

namespace {

using desktop_state::same_path;

// ----- Ports.

// The window's ports, held for a call: a port may install other ports.
std::shared_ptr<const PageMessagePorts> ports(const Workspace& workspace)
{
    if (auto installed = workspace.wiring().page_message_ports)
        return installed;
    static const auto defaults = std::make_shared<const PageMessagePorts>();
    return defaults;
}

// ----- Small helpers.

std::string compact(const nlohmann::json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

using posted::Overloaded;
using posted::ShortcutKey;

bool current_generation(const WebEditor& page, const PageMessage& message)
{
    return message.generation && *message.generation == page.generation;
}

// Whether the message is of one of these kinds.
template<typename... Kinds>
bool one_of(const PageMessage& message)
{
    return (std::holds_alternative<Kinds>(message.body) || ...);
}

// The shortcuts the note and canvas pages forward; the task page takes only
// "settings" and "quit".
void run_shortcut(Workspace& workspace, ShortcutKey key, QWidget& window)
{
    switch (key) {
    case ShortcutKey::CloseTab:
        close_current_tab(workspace);
        break;
    case ShortcutKey::NewNote:
        ports(workspace)->new_note(workspace, window);
        break;
    case ShortcutKey::Search:
        navigation::show_section(workspace, Section::Search);
        break;
    case ShortcutKey::Settings:
        ports(workspace)->open_settings_page(workspace, EDITOR_SETTINGS_PAGE, window);
        break;
    case ShortcutKey::Quit:
        quit_from_ui(workspace);
        break;
    }
}

// The page's own error text, as the page wrote it.
void show_page_error(Workspace& workspace, const posted::Failure& failure)
{
    if (!failure.message)
        return;
    workspace.error = *failure.message;
    workspace.notify();
}

// The clipboard's content while the page makes a long copy: the formats
// the copy will have and, once the page has sent it, its data. A program
// that pastes meanwhile asks for the data and waits for it here, the event
// loop running for the page's messages (not the user's input), until the
// copy comes, the page gives it up, or COPY_WAIT_MS pass.
class CopyBeingMade final : public QMimeData {
public:
    static constexpr int COPY_WAIT_MS = 10000;

    ~CopyBeingMade() override
    {
        *m_alive = false;
        for (QEventLoop* loop : m_waits)
            loop->quit();
    }

    bool making() const { return m_making; }
    bool waited_on() const { return !m_waits.empty(); }

    // The copy came: a copy of nothing is one given up.
    void fill(const posted::Copy& copy)
    {
        if (copy.text)
            setText(QString::fromStdString(*copy.text));
        if (copy.html)
            setHtml(QString::fromStdString(*copy.html));
        m_making = false;
        for (QEventLoop* loop : m_waits)
            loop->quit();
    }

    QStringList formats() const override
    {
        if (m_making)
            return { QStringLiteral("text/plain"), QStringLiteral("text/html") };
        return QMimeData::formats();
    }

protected:
    QVariant retrieveData(const QString& mime, QMetaType type) const override
    {
        if (m_making && formats().contains(mime)) {
            QEventLoop loop;
            QTimer timer;
            timer.setSingleShot(true);
            QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
            timer.start(COPY_WAIT_MS);
            const std::shared_ptr<bool> alive = m_alive;
            m_waits.push_back(&loop);
            loop.exec(QEventLoop::ExcludeUserInputEvents);
            if (!*alive)
                return {};
            std::erase(m_waits, &loop);
        }
        return QMimeData::retrieveData(mime, type);
    }

private:
    bool m_making = true;
    mutable std::vector<QEventLoop*> m_waits;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The copy being made that the clipboard holds, or none.
QPointer<CopyBeingMade>& copy_being_made()
{
    static QPointer<CopyBeingMade> copy;
    return copy;
}

CopyBeingMade* held_copy()
{
    CopyBeingMade* copy = copy_being_made().data();
    if (!copy || !copy->making() || QGuiApplication::clipboard()->mimeData() != copy)
        return nullptr;
    return copy;
}

// Whether a copy begun waits to hold the clipboard.
bool& hold_wanted()
{
    static bool wanted = false;
    return wanted;
}

// The clipboard held for a copy the page has begun. While a program waits
// on the one held before, that one stays until its wait is over (the
// clipboard would delete it under the wait); the copy coming meanwhile
// fills it.
void hold_clipboard()
{
    if (CopyBeingMade* held = held_copy(); held && held->waited_on()) {
        hold_wanted() = true;
        QTimer::singleShot(50, held, [] {
            if (hold_wanted())
                hold_clipboard();
        });
        return;
    }
    hold_wanted() = false;
    auto* copy = new CopyBeingMade;
    copy_being_made() = copy;
    QGuiApplication::clipboard()->setMimeData(copy);
}

// "copy": what the page made of a long selection the user copied. It is the
// user's copy even when the page has moved on to another note since. It
// fills the clipboard held for it, or (the clipboard taken since) is put on
// the clipboard; a copy of nothing leaves the clipboard, and gives up the
// one held.
void put_on_clipboard(posted::Copy& copy)
{
    if (copy.begun) {
        hold_clipboard();
        return;
    }
    hold_wanted() = false;
    if (CopyBeingMade* held = held_copy()) {
        held->fill(copy);
        return;
    }
    if (!copy.text && !copy.html)
        return;
    auto* data = new QMimeData;
    if (copy.text)
        data->setText(QString::fromStdString(*copy.text));
    if (copy.html)
        data->setHtml(QString::fromStdString(*copy.html));
    QGuiApplication::clipboard()->setMimeData(data);
}

void mark_ready(Workspace& workspace, WebEditor& page)
{
    page.ready = true;
    workspace.notify();
}

// An absolute address, or none.
std::optional<QUrl> absolute_url(const std::optional<std::string>& href)
{
    if (!href)
        return std::nullopt;
    QUrl url(QString::fromStdString(*href), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    return url;
}

bool is_web(const QUrl& url)
{
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

// Percent-decoded UTF-8 text, or none when the bytes are not UTF-8.
std::optional<std::string> decoded(const std::string& encoded)
{
    const QByteArray bytes = QByteArray::fromPercentEncoding(QByteArray::fromStdString(encoded));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return bytes.toStdString();
}

// ----- The note page.

// "change" and "save": the page's text becomes the open document's.
void take_note_text(Workspace& workspace, WebEditor& page, const posted::TextChange& change)
{
    if (auto text = page.changed_text(change)) {
        const std::string base = std::exchange(page.text, *text);
        const bool taken = take_page_text(workspace, base, std::move(*text));
        schedule_autosave(workspace);
        refresh_document_tasks(workspace);
        if (taken && change.save && !save(workspace) && workspace.save_conflict)
            workspace.ports().open_conflict();
    }
    workspace.notify();
}

void take_selection(Workspace& workspace, WebEditor& page, const posted::SelectionChange& selection)
{
    const NoteFormatting formatting = selection.formatting;
    const bool task_title = selection.task_title;
    if (formatting == page.selection_formatting && task_title == page.selection_in_task_title)
        return;
    page.selection_formatting = formatting;
    page.selection_in_task_title = task_title;
    workspace.notify();
}

void open_task_context_menu(Workspace& workspace, const WebEditor& page, posted::TaskContextMenu menu, QWidget& window)
{
    const QPointF anchor = page.menu_anchor(menu.at, window);
    QPointer<QWidget> weak_window(&window);
    with_document_snapshot(workspace, true,
        [index = menu.index, id = std::move(menu.id), generation = page.generation, anchor, weak_window](Workspace& w) {
            const auto live = [generation, weak_window](Workspace& now) {
                const WebEditor* page = note_page(now);
                return page && page->generation == generation && now.session && weak_window;
            };
            if (!live(w))
                return;
            // A long note's tasks are listed off the UI thread; the menu
            // opens when they come, unless the user moved on meanwhile. An
            // edit meanwhile keeps it: its commands follow the line.
            with_open_document_tasks(w, "task-context-menu",
                [index, id, anchor, weak_window, live](
                    Workspace& listed, const std::vector<TaskReference>& tasks, ListedTasks) {
                    if (!live(listed))
                        return;
                    const TaskReference* chosen = nullptr;
                    for (const auto& task : tasks) {
                        // An identifier decides alone: a page that sends one
                        // means that task, whatever its position says.
                        const bool match = id ? task.id == *id : index && task.index == *index;
                        if (match) {
                            chosen = &task;
                            break;
                        }
                    }
                    if (!chosen)
                        return;
                    TaskMenuRequest request;
                    request.task = *chosen;
                    request.in_open_document = true;
                    request.title = QString::fromUtf8(locale::tr("Zadanie"));
                    request.size = QSizeF(300, 300);
                    request.anchor = QRectF(anchor, QSizeF(1, 1));
                    ports(listed)->open_task_menu(listed, request, *weak_window);
                });
        });
}

void follow_note_link(Workspace& workspace, const WebEditor& page, const posted::NoteLink& link, QWidget& window)
{
    const auto url = absolute_url(link.href);
    if (!url)
        return;
    const bool asset = url->scheme() == QLatin1String(ASSET_SCHEME.data(), ASSET_SCHEME.size())
        && url->host() == QString::fromStdString(page.host_label());
    if (asset && page.document) {
        const std::string path = url->path(QUrl::FullyEncoded).toStdString();
        const auto location = asset_location(url->host().toStdString(), path, page.host_label());
        if (location && location->label == asset_host(page.document->first)) {
            std::string rest = location->rest;
            rest.erase(0, rest.find_first_not_of('/'));
            const auto text = decoded(rest);
            if (!text)
                return;
            auto target = NotebookPath::make(std::string_view(*text));
            if (!target)
                return;
            navigation::navigate_from_ui(workspace, Selection::Document { std::move(target.value()) });
            return;
        }
    }
    if (url->scheme() == QLatin1String("file")) {
        ports(workspace)->open_linked_notebook_document(workspace, *url, window);
        return;
    }
    // Another notebook's asset, or one without a loaded document.
    if (asset)
        return;
    if (is_web(*url))
        ports(workspace)->open_url(*url);
}

void fetch_link_preview(Workspace& workspace, const WebEditor& page, posted::LinkPreview preview)
{
    if (!preview.request_id || !preview.href)
        return;
    answer_link_preview(workspace, page.generation, *preview.request_id,
        [held = ports(workspace), href = std::move(*preview.href), image = preview.image]() -> nlohmann::json {
            const auto fetched = held->fetch_link_preview(href, image);
            if (!fetched)
                return nlohmann::json::object();
            auto value = nlohmann::json::parse(fetched.value(), nullptr, false);
            if (value.is_discarded())
                return nlohmann::json::object();
            return value;
        });
}

void import_upload(Workspace& workspace, WebEditor& page, posted::ImageUpload upload)
{
    if (!upload.data || !upload.request_id || !page.document)
        return;
    const std::uint64_t request_id = *upload.request_id;
    // Only into the notebook shown, and only when it may be written: a page
    // still holding a note of a notebook left behind must not store there.
    if (!workspace.session || !workspace.session->writable() || !shows_current_document(workspace, page)) {
        page.evaluate(
            "window.tavrikEditor.imageImported(" + std::to_string(request_id) + ", " + std::string(READ_ONLY_ERROR) + ");");
        return;
    }
    const std::filesystem::path root = page.document->first;
    auto note = NotebookPath::make(page.document->second);
    if (!note) {
        page.evaluate("window.tavrikEditor.imageImported(" + std::to_string(request_id) + ", "
            + compact({ { "error", note.error().message } }) + ");");
        return;
    }
    const auto compression = workspace.preferences.image_compression;
    answer_image_upload(workspace, page.generation, request_id,
        [root, note = std::move(note.value()), name = upload.name.value_or(std::string()),
            data = std::move(*upload.data), compression]() -> nlohmann::json {
            return import_image(root, note, name, data, compression);
        });
}

// ----- The task page.

void take_task_text(Workspace& workspace, WebEditor& page, const posted::TextChange& change)
{
    if (change.text) {
        page.text = *change.text;
        if (workspace.inspector.description_input) {
            const QString text = QString::fromStdString(*change.text);
            if (workspace.inspector.description_input->text() != text)
                workspace.inspector.description_input->set_text(text);
        }
        if (change.save)
            save_from_ui(workspace);
    }
    workspace.notify();
}

// ----- The canvas card page.

void take_card_text(Workspace& workspace, WebEditor& page, const posted::TextChange& change)
{
    if (!change.text)
        return;
    // Every keystroke posts the whole text: the board is committed only
    // when it changed.
    if (*change.text != page.text) {
        page.text = *change.text;
        apply_canvas_editor_text(workspace, *change.text);
    }
    if (change.save)
        save_from_ui(workspace);
}

class PageMessages : public PageMessageHandler {
public:
    void web_message(Workspace& workspace, PageMessage message, QWidget& window) override
    {
        web_editor::web_message(workspace, std::move(message), window);
    }
    void task_web_message(Workspace& workspace, PageMessage message, QWidget& window) override
    {
        web_editor::task_web_message(workspace, std::move(message), window);
    }
    void canvas_web_message(Workspace& workspace, PageMessage message, QWidget& window) override
    {
        web_editor::canvas_web_message(workspace, std::move(message), window);
    }
};

} // namespace

tavrik_common::Result<std::string> PageMessagePorts::fetch_link_preview(const std::string& href, bool image) const
{
    auto fetched = tavrik_sync::link_preview::fetch(href, image);
    if (!fetched)
        return tavrik_common::make_error(tavrik_common::ErrorKind::Other, fetched.error().message);
    return std::move(fetched).value();
}

void PageMessagePorts::open_url(const QUrl& url) const
{
    QDesktopServices::openUrl(url);
}

void PageMessagePorts::show_web_commands(Workspace&, QPointF, QWidget&) const {}
void PageMessagePorts::show_editor_commands(Workspace&, bool, QPointF, QWidget&) const {}
void PageMessagePorts::open_web_task(
    Workspace&, const std::optional<std::string>&, const std::optional<std::string>&, QWidget&) const
{
}
void PageMessagePorts::choose_web_cover(Workspace&, QWidget&) const {}
void PageMessagePorts::change_web_cover(Workspace&, const std::optional<std::string>&, QWidget&) const {}
void PageMessagePorts::open_linked_notebook_document(Workspace&, const QUrl&, QWidget&) const {}
void PageMessagePorts::open_task_menu(Workspace&, const TaskMenuRequest&, QWidget&) const {}
void PageMessagePorts::new_note(Workspace& workspace, QWidget& window) const
{
    files::new_note(workspace, window);
}
void PageMessagePorts::open_settings_page(Workspace&, int, QWidget&) const {}
void PageMessagePorts::finish_canvas_text(Workspace&, QWidget&) const {}

void setup_page_messages(WindowWiring& wiring, std::shared_ptr<const PageMessagePorts> ports)
{
    wiring.page_message_ports = ports ? std::move(ports) : std::make_shared<const PageMessagePorts>();
    wiring.page_handler = page_messages();
}

void web_message(Workspace& workspace, PageMessage message, QWidget& window)
{
    WebEditor* page = note_page(workspace);
    if (!page)
        return;
    // The reply, the page's start, its errors, the shortcuts and a copy come
    // whatever the generation; the rest only from the page's current one.
    if (!one_of<posted::Snapshot, posted::Ready, posted::Failure, posted::Shortcut, posted::Copy>(message)
        && !current_generation(*page, message))
        return;
    std::visit(Overloaded {
                   [&](posted::Snapshot& reply) { web_snapshot_message(workspace, message.generation, reply); },
                   [&](posted::Ready&) { mark_ready(workspace, *page); },
                   [&](posted::Failure& failure) { show_page_error(workspace, failure); },
                   [&](posted::Shortcut& shortcut) { run_shortcut(workspace, shortcut.key, window); },
                   [&](posted::TextChange& change) {
                       if (shows_current_document(workspace, *page))
                           take_note_text(workspace, *page, change);
                   },
                   [&](posted::Outline& outline) {
                       if (outline.headings)
                           page->outline = std::move(*outline.headings);
                   },
                   [&](posted::SelectionChange& selection) { take_selection(workspace, *page, selection); },
                   [&](posted::Menu& menu) {
                       ports(workspace)->show_web_commands(workspace, page->menu_anchor(menu.at, window), window);
                   },
                   [&](posted::OpenTask& task) {
                       ports(workspace)->open_web_task(workspace, task.id, task.title, window);
                   },
                   [&](posted::TaskContextMenu& menu) {
                       open_task_context_menu(workspace, *page, std::move(menu), window);
                   },
                   [&](posted::NoteLink& link) { follow_note_link(workspace, *page, link, window); },
                   [&](posted::LinkPreview& preview) { fetch_link_preview(workspace, *page, std::move(preview)); },
                   [&](posted::ImageUpload& upload) { import_upload(workspace, *page, std::move(upload)); },
                   [](posted::Copy& copy) { put_on_clipboard(copy); },
                   [&](posted::CoverChoose&) { ports(workspace)->choose_web_cover(workspace, window); },
                   [&](posted::CoverRemove&) { ports(workspace)->change_web_cover(workspace, std::nullopt, window); },
                   [](posted::CanvasDone&) {},
                   [](posted::Other&) {},
               },
        message.body);
}

void task_web_message(Workspace& workspace, PageMessage message, QWidget& window)
{
    WebEditor* page = task_page(workspace);
    if (!page)
        return;
    if (std::holds_alternative<posted::Ready>(message.body)) {
        mark_ready(workspace, *page);
        return;
    }
    // A page on another task than the inspector's is silent until it is
    // loaded with the selected one.
    if (!shows_selected_task(workspace))
        return;
    // Its errors and shortcuts whatever the generation; the rest only from
    // the page's current one.
    if (!one_of<posted::Failure, posted::Shortcut>(message) && !current_generation(*page, message))
        return;
    std::visit(Overloaded {
                   [&](posted::Failure& failure) { show_page_error(workspace, failure); },
                   [&](posted::Shortcut& shortcut) {
                       if (shortcut.key == ShortcutKey::Settings || shortcut.key == ShortcutKey::Quit)
                           run_shortcut(workspace, shortcut.key, window);
                   },
                   [&](posted::TextChange& change) { take_task_text(workspace, *page, change); },
                   [](posted::Copy& copy) { put_on_clipboard(copy); },
                   [&](posted::Snapshot& reply) { task_web_snapshot_message(workspace, message.generation, reply); },
                   [&](posted::Menu& menu) {
                       ports(workspace)->show_editor_commands(
                           workspace, true, page->menu_anchor(menu.at, window), window);
                   },
                   [&](posted::NoteLink& link) {
                       // The description links only out to the web.
                       if (const auto url = absolute_url(link.href); url && is_web(*url))
                           ports(workspace)->open_url(*url);
                   },
                   [](auto&) {},
               },
        message.body);
}

void canvas_web_message(Workspace& workspace, PageMessage message, QWidget& window)
{
    WebEditor* page = canvas_page(workspace);
    if (!page)
        return;
    // Its start, errors and shortcuts whatever the generation; the rest only
    // from the page's current one.
    if (!one_of<posted::Ready, posted::Failure, posted::Shortcut>(message) && !current_generation(*page, message))
        return;
    std::visit(Overloaded {
                   [&](posted::Ready&) { mark_ready(workspace, *page); },
                   [&](posted::Failure& failure) { show_page_error(workspace, failure); },
                   [&](posted::Shortcut& shortcut) { run_shortcut(workspace, shortcut.key, window); },
                   [&](posted::TextChange& change) { take_card_text(workspace, *page, change); },
                   [](posted::Copy& copy) { put_on_clipboard(copy); },
                   [&](posted::Snapshot& reply) { canvas_web_snapshot_message(workspace, message.generation, reply); },
                   [&](posted::CanvasDone&) { ports(workspace)->finish_canvas_text(workspace, window); },
                   [](auto&) {},
               },
        message.body);
}

std::shared_ptr<PageMessageHandler> page_messages()
{
    return std::make_shared<PageMessages>();
}

} // namespace tavrik_desktop::workspace::web_editor
