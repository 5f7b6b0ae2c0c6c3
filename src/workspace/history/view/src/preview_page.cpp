// The preview page over the editor host's page record.
#include "tavrik_desktop/workspace/history/view/history_panel.h"

#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/toast/geometry.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/web_editor/messages.h"
#include "tavrik_desktop/workspace/web_editor/placing.h"
#include "tavrik_desktop/workspace/web_editor/web_editor.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QUrl>
#include <QtWidgets/QWidget>

namespace tavrik_desktop::workspace::history::view {

namespace {

namespace we = web_editor;

// Adapts the editor host's page record to what History asks of a preview. It keeps no state of its
// own: each answer is read from the record, which the page's messages also change.
class WebPreviewPage final : public PreviewPage {
public:
    explicit WebPreviewPage(std::unique_ptr<we::WebEditor> page) : m_page(std::move(page)) {}

    bool visible() const override { return m_page->visible; }
    // Changes only the record's flag and leaves the view as it is; request_invisible() does the
    // reverse.
    void set_visible_flag(bool visible) override { m_page->visible = visible; }
    void request_invisible() override
    {
        if (m_page->webview)
            m_page->webview->set_visible(false);
    }
    void clear_tooltip_area() override { m_page->tooltip_exclusion->area.reset(); }
    void leave_document() override { m_page->leave_document(); }

    bool ready() const override { return m_page->ready; }
    void mark_ready() override { m_page->ready = true; }
    bool loaded_any() const override { return m_page->document.has_value(); }
    bool shows(const std::string& content) const override
    {
        // The document is asked for as well as the text, so that an empty version is not taken as
        // already shown on a page that has loaded nothing.
        return m_page->document.has_value() && m_page->text == content;
    }
    tavrik_common::VoidResult apply_style(const preferences::Preferences& preferences) override
    {
        // The theme is read at each call, so styling again after a theme change picks up the new
        // colours.
        return m_page->apply_style(
            we::page_theme(theme::kit()), preferences, preferences::EditorMode::Visual, false, true);
    }
    tavrik_common::VoidResult load(const PreviewDocument& document) override
    {
        const std::filesystem::path path = document.path.as_path();
        if (auto loaded = m_page->load_text(document.root, path, document.content, document.title, document.cover,
                std::nullopt);
            !loaded)
            return loaded;
        // Set only after load_text() succeeded. loaded_any() and shows() rest on it, so a first
        // load that fails leaves the page counted as empty.
        m_page->document = { document.root, path };
        return {};
    }
    tavrik_common::VoidResult place(const QRect& bounds, QWidget* window) override
    {
        const we::Bounds area { float(bounds.x()), float(bounds.y()), float(bounds.width()), float(bounds.height()) };
        // Without a window the bounds are taken at a scale of 1; with one, the other overload gets
        // the window itself.
        if (!window)
            return m_page->place(area, 1.0);
        return m_page->place(area, *window);
    }

private:
    // Owned here, so the page goes when the history drops its PreviewPage.
    std::unique_ptr<we::WebEditor> m_page;
};

} // namespace

std::unique_ptr<PreviewPage> web_preview_page(std::unique_ptr<web_editor::WebEditor> page)
{
    return std::make_unique<WebPreviewPage>(std::move(page));
}

void preview_message(QObject& owner, const we::PageMessage& message, QWidget& window)
{
    auto* history = qobject_cast<History*>(&owner);
    // The page's messages arrive with a plain QObject as owner; one that is not a History is
    // ignored.
    if (!history)
        return;
    const auto* shortcut = std::get_if<we::posted::Shortcut>(&message.body);
    if (shortcut && shortcut->key == we::posted::ShortcutKey::CloseTab) {
        modal::close(&window);
    } else if (shortcut && shortcut->key == we::posted::ShortcutKey::Quit) {
        // The callback gets a weak pointer to the workspace and nothing of the history, because
        // closing the modal may end either of them first.
        QPointer<Workspace> workspace(history->workspace());
        modal::close_then(&window, [workspace](QWidget*) {
            if (workspace)
                quit_from_ui(*workspace);
        });
    } else {
        history->page_message(message);
    }
}

HistoryPorts history_ports(Workspace& workspace, QWidget& window)
{
    HistoryPorts ports;
    ports.create_page = [](History& owner, QWidget* in) -> tavrik_common::Result<std::unique_ptr<PreviewPage>> {
        // Reported as an error rather than asserted, so the history can deal with having no page.
        if (!in)
            return tavrik_common::make_error(tavrik_common::ErrorKind::Other, "no window");
        // Any language other than English gives the Polish page.
        const auto language = owner.preferences().language == preferences::Language::English
            ? we::PageLanguage::English
            : we::PageLanguage::Polish;
        // The history is passed as the owner and comes back as `from` with each message, which is
        // how preview_message() finds it.
        auto created = we::WebEditor::with_messages(*in, owner,
            [](QObject& from, we::PageMessage message, QWidget& to) {
                preview_message(from, message, to);
            },
            language, we::EditorScope::Document);
        // The host's own error is passed on unchanged.
        if (!created)
            return std::move(created).error();
        return web_preview_page(std::move(created).value());
    };
    ports.editor_bounds = [](const QRect& bounds, QWidget* in) {
        // Without a window there is no size to keep toasts clear of, so the bounds stay as they
        // are.
        return in ? toast::editor_bounds(bounds, in->size()) : bounds;
    };
    // The ports are kept by the history and called later, so they must not hold the workspace by
    // reference.
    QPointer<Workspace> weak(&workspace);
    ports.open_url = [weak](const QUrl& url) {
        // The workspace's own ports come first, when it has been wired with them. Otherwise a
        // default set opens the address, also after the workspace has gone.
        if (weak && weak->wiring().page_message_ports)
            weak->wiring().page_message_ports->open_url(url);
        else
            we::PageMessagePorts().open_url(url);
    };
    (void)window;
    return ports;
}

void open_note_history(Workspace& workspace, QWidget& window)
{
    // A fresh set of ports is made for each opening, tied to this workspace.
    history::open_note_history(workspace, history_ports(workspace, window));
}

} // namespace tavrik_desktop::workspace::history::view
