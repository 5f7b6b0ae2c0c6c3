/*
 * Builds the widgets that switch the local server and copy its address or a client's setup
 * command, and puts them in a dialog or a settings page. A click goes to the model's functions
 * with m_state, and refresh() then redraws from m_state and the workspace, so the handlers set no
 * widget themselves. The constructor keeps the widgets that change in Parts, leaves their
 * translated texts to refresh() and ends by calling it. The workspace's changed signal runs the
 * same refresh(), so a panel also shows a start or stop made elsewhere.
 */
#include "tavrik_desktop/workspace/ai_panel/ai_panel.h"

#include "tavrik_desktop/components/button.h"
#include "tavrik_desktop/components/settings_card.h"
#include "tavrik_desktop/components/toggle.h"
#include "tavrik_desktop/icons/icon.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/style_sheet.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/view/settings/settings.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

#include <vector>

namespace tavrik_desktop::workspace::ai_panel {

namespace {

// Maps a short name to the icon's resource path: "code" gives "icons/code.svg".
QString asset(std::string_view name) { return QStringLiteral("icons/%1.svg").arg(qt(name)); }

// One line of text that ends in an ellipsis when it is cut; the whole
// text stays its tooltip.
class ElidedLabel final : public QLabel {
public:
    explicit ElidedLabel(QString text) : m_text(std::move(text))
    {
        // Ignored lets the layout make the label narrower than its text. A policy that honours the
        // size hint would keep the row as wide as the address, and nothing would be cut.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setToolTip(m_text);
        setText(m_text);
    }

protected:
    // Cuts from m_text and not from the text on show, so the full text comes back when the label
    // grows again.
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        const QString shown = fontMetrics().elidedText(m_text, Qt::ElideRight, width());
        // setText() can ask for a new layout, so it is called only when the visible text changes.
        if (shown != text())
            setText(shown);
    }

private:
    QString m_text;
};

// The object name is what the style sheet in apply_style() selects by, so a renamed label loses
// its colour there.
QLabel* small_text(const char* name, int pixels)
{
    auto* label = new QLabel;
    label->setObjectName(QString::fromUtf8(name));
    QFont font = label->font();
    font.setPixelSize(pixels);
    label->setFont(font);
    return label;
}

// The icon of a row, in a holder so that refresh can swap the drawing.
QWidget* icon_holder(const char* name, int size)
{
    auto* holder = new QWidget;
    holder->setObjectName(QString::fromUtf8(name));
    holder->setFixedSize(size, size);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    return holder;
}

// Makes `name` the holder's one icon. An icon with the same path is left alone, so a refresh that
// changes nothing rebuilds no widget.
void show_icon(QWidget* holder, std::string_view name, int size)
{
    const QString path = asset(name);
    if (QWidget* current = holder->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (current->property("assetPath").toString() == path)
            return;
    // Deleted at once and not with deleteLater(), so that the old drawing is out of the layout
    // before the new one goes in and a lookup of the holder's child can't find it.
    for (QWidget* old : holder->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        delete old;
    holder->layout()->addWidget(icons::icon(path.toStdString(), size));
}

// Lets the settings window show an AiPanel as one of its embedded views. The view creates the
// panel without a parent and deletes it.
class AiEmbeddedView final : public view::settings::EmbeddedView {
public:
    explicit AiEmbeddedView(Workspace& workspace) : m_panel(new AiPanel(workspace)) {}
    // If a Qt parent has deleted the panel already, the QPointer is null and this delete does
    // nothing.
    ~AiEmbeddedView() override { delete m_panel.data(); }
    QWidget* widget() override { return m_panel; }
    bool busy() const override { return false; }
    // Nothing to do for a new path: the panel reads its workspace on each refresh and keeps no
    // path of its own.
    void retarget(const std::optional<std::filesystem::path>&) override {}

private:
    QPointer<AiPanel> m_panel;
};

} // namespace

// The widgets that refresh() and the constructor's connections need. Their Qt parents own them;
// these pointers just refer to them.
struct AiPanel::Parts {
    QAbstractButton* toggle = nullptr;
    QLabel* title = nullptr;
    QLabel* description = nullptr;
    QPushButton* endpoint = nullptr;
    QWidget* endpoint_icon = nullptr;
    QLabel* heading = nullptr;
    std::vector<QPushButton*> copy_buttons;
    QLabel* hint = nullptr;
    QLabel* error = nullptr;
};

AiPanel::AiPanel(Workspace& workspace, QWidget* parent)
    : QWidget(parent)
    , m_parts(std::make_unique<Parts>())
{
    setObjectName(QStringLiteral("ai-panel"));
    m_state.workspace = &workspace;
    // Set before any click can come; the click handlers read the member at click time, so a
    // clipboard put in later takes effect at once.
    clipboard = [](const std::string& text) { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); };
    Parts& p = *m_parts;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    // The server card: the switch row over the endpoint row.
    QFrame* server = components::settings_card();
    server->setObjectName(QStringLiteral("mcp-server-card"));
    auto* switch_row = new QWidget;
    auto* switch_layout = new QHBoxLayout(switch_row);
    switch_layout->setContentsMargins(12, 10, 12, 10);
    switch_layout->setSpacing(12);
    QWidget* code = icon_holder("mcp-server-icon", 20);
    show_icon(code, "code", 20);
    switch_layout->addWidget(code, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    p.title = small_text("mcp-server-title", 14);
    QFont bold = p.title->font();
    bold.setWeight(QFont::DemiBold);
    p.title->setFont(bold);
    p.description = small_text("mcp-server-description", 12);
    p.description->setWordWrap(true);
    texts->addWidget(p.title);
    texts->addWidget(p.description);
    switch_layout->addLayout(texts, 1);
    // Starts as off; the refresh() at the end of the constructor sets the real state.
    p.toggle = components::toggle::toggle("toggle-mcp", false);
    switch_layout->addWidget(p.toggle, 0, Qt::AlignVCenter);
    server->layout()->addWidget(switch_row);

    p.endpoint = new QPushButton;
    p.endpoint->setObjectName(QStringLiteral("copy-mcp-address"));
    p.endpoint->setCursor(Qt::PointingHandCursor);
    p.endpoint->setMinimumHeight(40);
    auto* endpoint_layout = new QHBoxLayout(p.endpoint);
    endpoint_layout->setContentsMargins(12, 8, 12, 8);
    endpoint_layout->setSpacing(8);
    auto* address = new ElidedLabel(qt(ENDPOINT));
    address->setObjectName(QStringLiteral("mcp-address"));
    QFont address_font = address->font();
    address_font.setPixelSize(14);
    address->setFont(address_font);
    address->setTextFormat(Qt::PlainText);
    // The label and the icon lie on top of the button. Letting the mouse through them makes a
    // click anywhere in the row press it.
    address->setAttribute(Qt::WA_TransparentForMouseEvents);
    endpoint_layout->addWidget(address, 1);
    p.endpoint_icon = icon_holder("copy-mcp-address-icon", 15);
    p.endpoint_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    endpoint_layout->addWidget(p.endpoint_icon, 0, Qt::AlignVCenter);
    server->layout()->addWidget(p.endpoint);
    column->addWidget(server);

    p.heading = small_text("mcp-clients-heading", 14);
    p.heading->setContentsMargins(0, 12, 0, 0);
    column->addWidget(p.heading);

    // The clients card: one row per client.
    QFrame* clients = components::settings_card();
    clients->setObjectName(QStringLiteral("mcp-clients-card"));
    for (std::size_t i = 0; i < CLIENTS.size(); ++i) {
        const Client& client = CLIENTS[i];
        auto* row = new QFrame;
        row->setObjectName(QStringLiteral("mcp-client-row"));
        // Read by the style sheet to draw a line between rows: the row at i = 0 gets none, each
        // later one a top border.
        row->setProperty("following", i > 0);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(12, 8, 12, 8);
        layout->setSpacing(10);
        const std::string icon_name = std::string(client.id) + "-icon";
        QWidget* icon = icon_holder(icon_name.c_str(), 17);
        show_icon(icon, client.icon, 17);
        layout->addWidget(icon, 0, Qt::AlignVCenter);
        auto* label = new QLabel(qt(client.label));
        label->setObjectName(qt(client.id) + QStringLiteral("-label"));
        QFont label_font = label->font();
        label_font.setPixelSize(14);
        label->setFont(label_font);
        layout->addWidget(label, 1);
        // Made without a text, as the wording depends on what was copied last and is set by
        // refresh(). The client's id is the name the button is found by.
        QPushButton* button = components::button::secondary(client.id, "", false);
        layout->addWidget(button, 0, Qt::AlignVCenter);
        // A view into the CLIENTS entry, captured by value. The lambda must not capture a string
        // local to this loop, such as icon_name, which is gone before the first click.
        const std::string_view id = client.id;
        connect(button, &QPushButton::clicked, this, [this, id] {
            copy_setup_command(m_state, id, clipboard);
            refresh();
        });
        // Pushed in the order of CLIENTS: refresh() pairs button i with client i.
        p.copy_buttons.push_back(button);
        clients->layout()->addWidget(row);
    }
    column->addWidget(clients);

    p.hint = small_text("mcp-clients-hint", 12);
    p.hint->setWordWrap(true);
    column->addWidget(p.hint);

    // The system's own text (say "Address already in use"): plain text.
    p.error = small_text("mcp-error", 13);
    p.error->setTextFormat(Qt::PlainText);
    p.error->setWordWrap(true);
    p.error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(p.error);

    connect(p.toggle, &QAbstractButton::clicked, this, [this] { switch_clicked(); });
    connect(p.endpoint, &QPushButton::clicked, this, [this] {
        copy_endpoint(m_state, clipboard);
        refresh();
    });
    // With the panel as receiver, Qt drops the connection when either the workspace or the panel
    // is destroyed.
    connect(&workspace, &Workspace::changed, this, &AiPanel::refresh);
    refresh();
}

// Defined here because unique_ptr needs the complete Parts to delete it, and the header only
// declares that type.
AiPanel::~AiPanel() = default;

void AiPanel::switch_clicked()
{
    // Through the owner, so that the click works alike from the dialog and
    // from the settings window.
    auto reached = modal::with_owner(this, [](QWidget*) {});
    // When the owner can't be reached, its message goes in as the error to show; nullopt lets the
    // switch go ahead.
    switch_server(m_state, reached ? std::nullopt : std::optional<std::string>(reached.error().message));
    // The click has already flipped the toggle by itself. The redraw puts it back when the start
    // failed.
    refresh();
}

// Rebuilt from the current theme on each refresh, so new colours arrive with the next one.
void AiPanel::apply_style()
{
    using theme::Colours;
    const auto& c = theme::kit().colours;
    // The colours fill %1 to %4 in the order of the arguments; %2, the border, is used for both
    // the address row and the client rows.
    const QString sheet
        = QStringLiteral("#mcp-server-description, #mcp-clients-heading, #mcp-clients-hint { color: %1; }"
                         "#copy-mcp-address { border: none; border-top: 1px solid %2; border-radius: 0;"
                         " background: transparent; text-align: left; }"
                         "#copy-mcp-address:hover { background: %3; }"
                         "QFrame#mcp-client-row { border: none; background: transparent; }"
                         "QFrame#mcp-client-row[following=\"true\"] { border-top: 1px solid %2; }"
                         "#mcp-error { color: %4; }")
              .arg(theme::style::css_colour(c.muted_foreground), theme::style::css_colour(c.border),
                  theme::style::css_colour(c.list_active), theme::style::css_colour(c.danger));
    // Setting a style sheet makes Qt restyle the panel and its children, so an unchanged one is
    // skipped.
    if (styleSheet() != sheet)
        setStyleSheet(sheet);
}

// Can be called at any time and as often as wanted: it derives each changing text, icon and state
// afresh and changes neither m_state nor the workspace.
void AiPanel::refresh()
{
    Parts& p = *m_parts;
    apply_style();
    const bool on = running(m_state);
    // Not under a signal blocker: the frame hands its state to the switch
    // it draws through toggled(); the click handler listens to clicked().
    if (p.toggle->isChecked() != on)
        p.toggle->setChecked(on);
    p.title->setText(qt(locale::tr("Serwer lokalny")));
    p.description->setText(qt(locale::tr("Udostępnij bieżący zeszyt aplikacjom przez MCP.")));
    // With nothing copied yet the optional is empty and equals no mark, so the row shows "copy".
    // The model keeps one mark at a time, so a check here means that no client's button says it
    // was copied.
    show_icon(p.endpoint_icon, m_state.copied == COPIED_ENDPOINT ? "check" : "copy", 15);
    p.heading->setText(qt(locale::tr("Konfiguracja klientów")));
    for (std::size_t i = 0; i < CLIENTS.size(); ++i)
        p.copy_buttons[i]->setText(
            qt(locale::tr(m_state.copied == CLIENTS[i].id ? "Skopiowano" : "Kopiuj polecenie")));
    p.hint->setText(qt(locale::tr("Wklej polecenie wybranego klienta w terminalu.")));
    // Hidden while there is no error, so the empty label takes no room in the column.
    p.error->setVisible(m_state.error.has_value());
    p.error->setText(m_state.error ? QString::fromStdString(*m_state.error) : QString());
}

std::unique_ptr<view::settings::EmbeddedView> ai_settings_panel(Workspace& workspace)
{
    return std::make_unique<AiEmbeddedView>(workspace);
}

// Stores the factory in the settings window's table of sources; the panel itself is made when that
// window asks for it.
void install_settings_page() { view::settings::embedded_sources().ai_panel = ai_settings_panel; }

void open_ai_panel(Workspace& workspace, QWidget& window)
{
    // Whichever widget is passed, the dialog belongs to its top-level window, and that is where an
    // open one is looked for.
    QWidget* target = window.window();
    if (modal::is_open(target))
        return;
    modal::Options options;
    options.title = QStringLiteral("MCP");
    options.size = QSize(470, 360);
    options.bare = true;
    // The builder keeps a weak pointer and makes no content if the workspace is gone when it runs.
    QPointer<Workspace> owner(&workspace);
    modal::open(target, std::move(options), [owner](QWidget*) -> QWidget* {
        if (!owner)
            return nullptr;
        auto* scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("mcp-settings-scroll"));
        // Keeps the content as wide as the scroll area. With the horizontal bar off as well, a
        // long address is cut with an ellipsis and can't push the panel out of sight.
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* content = new QWidget;
        content->setObjectName(QStringLiteral("mcp-settings-content"));
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(16, 16, 16, 16);
        // A new panel, and so a new state, for each dialog: copy marks and errors from the last
        // one don't come back.
        layout->addWidget(new AiPanel(*owner));
        // Takes up the spare height, so the cards stay at the top and don't spread out.
        layout->addStretch(1);
        scroll->setWidget(content);
        return scroll;
    });
}

} // namespace tavrik_desktop::workspace::ai_panel

#include "tavrik_desktop/workspace/ai_panel/moc_ai_panel.cpp"
