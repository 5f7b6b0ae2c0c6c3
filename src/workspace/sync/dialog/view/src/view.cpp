#include "tavrik_desktop/workspace/sync/view.h"

#include "tavrik_desktop/components/button.h"
#include "tavrik_desktop/components/input.h"
#include "tavrik_desktop/components/settings_card.h"
#include "tavrik_desktop/icons/assets.h"
#include "tavrik_desktop/icons/icon.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/style_sheet.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/sync/describe.h"
#include "tavrik_desktop/workspace/sync/profile.h"
#include "tavrik_desktop/locale/qt_text.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <array>

namespace tavrik_desktop::workspace::sync {

namespace {

constexpr int REM = 16;
int rem(double value) { return static_cast<int>(value * REM + 0.5); }

QString tr(std::string_view polish) { return qt(locale::tr(polish)); }

// Captions never turn a name's "&" into a mnemonic.
QString literal(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

QColor colour(theme::Hsla theme::Colours::*slot) { return theme::to_qcolor(theme::kit().colours.*slot); }

QLabel* label(const QString& text, int pixels, int weight = QFont::Normal, bool muted = false)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(pixels);
    font.setWeight(QFont::Weight(weight));
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour(muted ? &theme::Colours::muted_foreground : &theme::Colours::foreground));
    label->setPalette(palette);
    return label;
}

// One line, elided at the end, free to shrink.
QLabel* name_label(const QString& text, int pixels, int weight)
{
    auto* name = label(text, pixels, weight);
    name->setWordWrap(false);
    name->setMinimumWidth(0);
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    name->setToolTip(text);
    return name;
}

QWidget* muted_icon(std::string_view name, int size)
{
    auto* icon = icons::icon(name, size);
    QPalette palette = icon->palette();
    palette.setColor(QPalette::WindowText, colour(&theme::Colours::muted_foreground));
    icon->setPalette(palette);
    return icon;
}

QHBoxLayout* row_layout(QWidget* row, int gap)
{
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(gap);
    layout->setAlignment(Qt::AlignVCenter);
    return layout;
}

QVBoxLayout* column_layout(QWidget* column, int gap)
{
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(gap);
    return layout;
}

// The common row: gap 0.75 rem, padding 0.75 × 0.5 rem.
QWidget* sync_row(QHBoxLayout** layout, bool top_border = false)
{
    auto* row = new QWidget;
    row->setAttribute(Qt::WA_StyledBackground, true);
    *layout = row_layout(row, rem(0.75));
    (*layout)->setContentsMargins(rem(0.75), rem(0.5), rem(0.75), rem(0.5));
    if (top_border) {
        row->setObjectName(QStringLiteral("sync-row-separated"));
        row->setStyleSheet(QStringLiteral("#sync-row-separated { border-top: 1px solid %1; }")
                               .arg(theme::style::css_colour(theme::kit().colours.border)));
    }
    return row;
}

// A titled card: the title at 0.875 rem, weight 600, then the card.
QWidget* sync_section(std::string_view title, QWidget* content)
{
    auto* section = new QWidget;
    auto* layout = column_layout(section, rem(0.5));
    auto* header = label(tr(title), rem(0.875), QFont::DemiBold);
    header->setContentsMargins(rem(0.25), 0, 0, 0);
    layout->addWidget(header);
    auto* card = components::settings_card();
    card->layout()->addWidget(content);
    layout->addWidget(card);
    return section;
}

void style_input(QLineEdit* field)
{
    const auto& c = theme::kit().colours;
    using theme::style::css_colour;
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                                        " border-radius: 6px; padding: 5px 10px; selection-background-color: %4; }"
                                        " QLineEdit:focus { border-color: %5; }")
            .arg(css_colour(c.background), css_colour(c.foreground), css_colour(c.input), css_colour(c.selection),
                css_colour(c.ring)));
}

QLineEdit* line_input(TextInput* input, const char* id)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromLatin1(id));
    edit->setMinimumHeight(32);
    QFont font = edit->font();
    font.setPixelSize(14);
    edit->setFont(font);
    style_input(edit);
    components::bind(edit, input);
    return edit;
}

template<typename Click>
QPushButton* secondary(const QString& id, std::string_view caption, Click click)
{
    auto* button = components::button::secondary(id, tr(caption), false);
    QObject::connect(button, &QPushButton::clicked, button, click);
    return button;
}

template<typename Click>
QPushButton* primary(const QString& id, std::string_view caption, Click click)
{
    auto* button = components::button::primary(id, tr(caption));
    QObject::connect(button, &QPushButton::clicked, button, click);
    return button;
}

// Click handlers reach the model through this; a click after it is gone
// does nothing.
template<typename Step>
auto on(SyncDialog& dialog, Step step)
{
    return [weak = QPointer<SyncDialog>(&dialog), step] {
        if (weak)
            step(*weak);
    };
}

QWidget* sign_in_form(SyncDialog& dialog, const Description& d)
{
    auto* form = new QWidget;
    auto* layout = column_layout(form, rem(0.5));
    layout->setContentsMargins(rem(0.75), rem(0.75), rem(0.75), rem(0.75));
    auto* providers = new QWidget;
    auto* providers_row = row_layout(providers, rem(0.5));
    struct Provider {
        account::SignInProvider provider;
        const char* id;
        std::string_view caption;
    };
    for (const Provider& p : std::array { Provider { account::SignInProvider::Apple, "apple", "Zaloguj przez Apple" },
             Provider { account::SignInProvider::Google, "google", "Zaloguj przez Google" } })
        providers_row->addWidget(secondary(QString::fromLatin1(p.id), p.caption,
            on(dialog, [provider = p.provider](SyncDialog& m) { m.sign_in_with_browser(provider); })));
    providers_row->addStretch(1);
    layout->addWidget(providers);
    layout->addWidget(line_input(dialog.email.get(), "email"));
    if (d.challenge) {
        layout->addWidget(line_input(dialog.code.get(), "code"));
        layout->addWidget(primary(QStringLiteral("verify-code"), "Zaloguj", on(dialog, [](SyncDialog& m) { m.verify_code(); })));
    } else {
        layout->addWidget(
            primary(QStringLiteral("request-code"), "Wyślij kod logowania", on(dialog, [](SyncDialog& m) { m.request_code(); })));
    }
    return sync_section("Konto Tavrik", form);
}

using ShareOpener = std::function<void(const Binding&)>;

QWidget* account_notebook_row(SyncDialog& dialog, const AccountNotebookRow& entry, const ShareOpener& open_share)
{
    QHBoxLayout* layout = nullptr;
    auto* row = sync_row(&layout, entry.top_border);
    layout->addWidget(muted_icon("icons/book.svg", 16));
    auto* text = new QWidget;
    auto* text_layout = column_layout(text, 0);
    text_layout->addWidget(name_label(qt(entry.notebook.name), 14, QFont::Normal));
    text_layout->addWidget(label(entry.role, rem(0.75), QFont::Normal, true));
    layout->addWidget(text, 1);
    if (entry.usage)
        layout->addWidget(label(*entry.usage, rem(0.875), QFont::Normal, true));
    const QString id = qt(entry.notebook.id);
    if (entry.can_invite && open_share) {
        layout->addWidget(secondary(QStringLiteral("invite-") + id, "Zaproś",
            [open_share, local = *entry.local] { open_share(local); }));
    }
    layout->addWidget(secondary(QStringLiteral("remote-") + id, entry.downloaded ? "Otwórz" : "Pobierz",
        on(dialog, [notebook = entry.notebook](SyncDialog& m) { m.download(notebook); })));
    return row;
}

void account_page(SyncDialog& dialog, const Description& d, QVBoxLayout* column, const ShareOpener& open_share)
{
    {
        QHBoxLayout* layout = nullptr;
        auto* row = sync_row(&layout);
        layout->addWidget(muted_icon("icons/user-round.svg", 16));
        auto* name = name_label(d.account_label, 14, QFont::Normal);
        name->setObjectName(QStringLiteral("account-label"));
        layout->addWidget(name, 1);
        layout->addWidget(secondary(QStringLiteral("logout-sync"), "Wyloguj", on(dialog, [](SyncDialog& m) { m.logout(); })));
        column->addWidget(sync_section("Konto Tavrik", row));
    }
    if (d.current) {
        QHBoxLayout* layout = nullptr;
        auto* row = sync_row(&layout);
        layout->addWidget(muted_icon("icons/book.svg", 18));
        auto* text = new QWidget;
        auto* text_layout = column_layout(text, 0);
        auto* name = name_label(d.current->name, 14, QFont::DemiBold);
        name->setObjectName(QStringLiteral("current-name"));
        text_layout->addWidget(name);
        auto* status = label(d.current->status, rem(0.75), QFont::Normal, true);
        status->setObjectName(QStringLiteral("current-status"));
        text_layout->addWidget(status);
        layout->addWidget(text, 1);
        if (d.current->button == QLatin1String("enable-sync"))
            layout->addWidget(primary(d.current->button, "Włącz synchronizację", on(dialog, [](SyncDialog& m) { m.enable(); })));
        else if (d.current->button == QLatin1String("sync-this-root"))
            layout->addWidget(secondary(d.current->button, "Synchronizuj",
                on(dialog, [root = d.binding->root](SyncDialog& m) { m.sync_root(root, false); })));
        column->addWidget(sync_section("Bieżący zeszyt", row));
    }
    {
        auto* block = new QWidget;
        auto* layout = column_layout(block, rem(0.5));
        auto* header = new QWidget;
        auto* header_row = row_layout(header, rem(0.5));
        header_row->setContentsMargins(rem(0.25), 0, 0, 0);
        header_row->addWidget(label(tr("Zeszyty na koncie"), rem(0.875), QFont::DemiBold), 1);
        auto* reload = components::button::icon("reload-sync", "icons/refresh-cw.svg", tr("Odśwież"), false);
        QObject::connect(reload, &QPushButton::clicked, reload, on(dialog, [](SyncDialog& m) { m.reload(); }));
        header_row->addWidget(reload);
        layout->addWidget(header);
        auto* card = components::settings_card();
        card->setObjectName(QStringLiteral("account-notebooks"));
        if (d.notebooks.empty()) {
            QHBoxLayout* row_layout_ = nullptr;
            auto* row = sync_row(&row_layout_);
            row_layout_->addWidget(label(tr("Brak zeszytów na koncie."), rem(0.875), QFont::Normal, true), 1);
            card->layout()->addWidget(row);
        }
        for (const AccountNotebookRow& entry : d.notebooks)
            card->layout()->addWidget(account_notebook_row(dialog, entry, open_share));
        layout->addWidget(card);
        column->addWidget(block);
    }
    {
        QHBoxLayout* layout = nullptr;
        auto* row = sync_row(&layout);
        layout->addWidget(line_input(dialog.invitation.get(), "invitation"), 1);
        layout->addWidget(secondary(QStringLiteral("accept-invite"), "Przyjmij", on(dialog, [](SyncDialog& m) { m.accept(); })));
        column->addWidget(sync_section("Zaproszenia", row));
    }
}

QWidget* header_block()
{
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("sync-header"));
    auto* layout = row_layout(header, rem(1));
    auto* image = new QLabel;
    image->setFixedSize(68, 68);
    if (auto bytes = icons::Assets::load("onboarding/upload.png")) {
        QPixmap pixmap;
        pixmap.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<uint>(bytes->size()));
        image->setPixmap(pixmap.scaled(68, 68, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    layout->addWidget(image);
    auto* text = new QWidget;
    auto* text_layout = column_layout(text, rem(0.25));
    text_layout->addWidget(label(tr("Synchronizacja"), rem(1.125), QFont::DemiBold));
    text_layout->addWidget(label(
        tr("Synchronizuj zeszyty między urządzeniami, udostępniaj je innym i pracujcie razem nad dokumentami."),
        rem(0.875), QFont::Normal, true));
    layout->addWidget(text, 1);
    return header;
}

} // namespace

QWidget* invite_actions(SyncDialog& dialog, const std::string& remote)
{
    auto* row = new QWidget;
    auto* layout = row_layout(row, rem(0.5));
    for (const auto& [role, caption] : std::array { std::pair { "viewer", std::string_view("Zaproś do odczytu") },
             std::pair { "editor", std::string_view("Zaproś do edycji") } })
        layout->addWidget(secondary(QString::fromLatin1(role), caption,
            on(dialog, [remote, role = std::string(role)](SyncDialog& m) { m.invite(remote, role); })));
    layout->addStretch(1);
    return row;
}

QPointer<QWidget> open_dialog(const SyncSettingsSource& source, QWidget* window, std::optional<QString> invitation)
{
    if (!window || modal::is_open(window->window()))
        return {};
    modal::Options options;
    options.title = source.share ? tr("Udostępnij zeszyt") : tr("Konto i synchronizacja");
    options.size = source.share ? QSize(440, 330) : QSize(550, 610);
    options.bare = true;
    return modal::open_view(
        window, std::move(options),
        [&](QWidget* modal_window) {
            DialogPort port;
            QPointer<QWidget> weak(modal_window);
            port.close = [weak] {
                if (weak)
                    modal::close(weak);
            };
            auto* view = new SyncDialogView(source.build(false, std::move(invitation), std::move(port)));
            view->open_share = [weak, source](const Binding& binding) {
                if (!weak)
                    return;
                SyncSettingsSource share = source;
                share.root = binding.root;
                share.share = true;
                // The sharing dialog belongs to the window that shows the row.
                open_dialog(share, weak, std::nullopt);
            };
            return view;
        },
        [](SyncDialogView& view) { return view.dialog().may_close(); });
}

SyncDialogView::SyncDialogView(std::unique_ptr<SyncDialog> dialog, QWidget* parent)
    : QWidget(parent), m_dialog(std::move(dialog))
{
    setObjectName(QStringLiteral("sync-dialog"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_body = new QWidget;
    column_layout(m_body, 0);
    if (m_dialog->page) {
        layout->addWidget(m_body);
    } else {
        m_footer = new QWidget;
        auto* footer = row_layout(m_footer, rem(0.5));
        footer->addStretch(1);
        layout->addWidget(modal::form(m_body, m_footer));
    }
    connect(m_dialog.get(), &SyncDialog::changed, this, &SyncDialogView::schedule);
    connect(&AutoSync::instance(), &AutoSync::changed, this, &SyncDialogView::schedule);
    connect(&theme::Theme::global(), &theme::Theme::changed, this, &SyncDialogView::schedule);
    rebuild();
}

SyncDialogView::~SyncDialogView() = default;

void SyncDialogView::schedule()
{
    if (m_scheduled)
        return;
    m_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        if (m_scheduled)
            rebuild();
    });
}

void SyncDialogView::rebuild()
{
    m_scheduled = false;
    SyncDialog& dialog = *m_dialog;
    std::optional<std::string> auto_error;
    if (dialog.root) {
        const auto& errors = AutoSync::instance().errors;
        if (auto found = errors.find(*dialog.root); found != errors.end())
            auto_error = found->second;
    }
    std::optional<std::string> profile_error;
    if (dialog.account)
        profile_error = profile::error(*dialog.account);
    const Description d = describe(dialog, std::move(auto_error), std::move(profile_error));

    delete m_column;
    m_column = new QWidget;
    m_column->setObjectName(QStringLiteral("tavrik-sync"));
    auto* column = column_layout(m_column, rem(1));
    if (d.header)
        column->addWidget(header_block());
    if (d.notebook_name) {
        auto* card = new QWidget;
        auto* layout = row_layout(card, rem(0.5));
        layout->addWidget(muted_icon("icons/book.svg", 18));
        auto* name = name_label(*d.notebook_name, 14, QFont::DemiBold);
        name->setObjectName(QStringLiteral("share-name"));
        layout->addWidget(name, 1);
        column->addWidget(card);
        if (d.local_note)
            column->addWidget(label(
                tr("Ten zeszyt jest zapisany lokalnie. Aby go udostępnić, włącz synchronizację z kontem Tavrik."),
                rem(0.875)));
    }
    if (d.status) {
        auto* row = new QWidget;
        auto* layout = row_layout(row, rem(0.5));
        auto* status = label(*d.status, rem(0.875));
        status->setObjectName(QStringLiteral("sync-status"));
        layout->addWidget(status, 1);
        if (d.retry) {
            layout->addWidget(secondary(QStringLiteral("retry-sync"), "Spróbuj ponownie",
                on(dialog, [retry = *dialog.retry](SyncDialog& m) {
                    if (const auto* browser = std::get_if<Retry::Browser>(&retry.value))
                        m.sign_in_with_browser(browser->provider);
                    else if (const auto* sync = std::get_if<Retry::Sync>(&retry.value))
                        m.sync_root(sync->root, sync->open);
                })));
        }
        column->addWidget(row);
    }
    if (d.profile_error) {
        auto* line = label(*d.profile_error, rem(0.875));
        line->setObjectName(QStringLiteral("profile-error"));
        column->addWidget(line);
    }
    switch (d.action) {
    case Action::BrowserPending: {
        auto* row = new QWidget;
        auto* layout = row_layout(row, rem(0.5));
        layout->addWidget(label(tr("Dokończ logowanie w przeglądarce."), rem(0.875)), 1);
        layout->addWidget(secondary(QStringLiteral("cancel-browser-login"), "Anuluj logowanie",
            on(dialog, [](SyncDialog& m) { m.cancel_browser_sign_in(); })));
        column->addWidget(row);
        break;
    }
    case Action::Busy: {
        auto* busy = label(tr("Trwa operacja…"), rem(0.875), QFont::Normal, true);
        busy->setObjectName(QStringLiteral("sync-busy"));
        column->addWidget(busy);
        break;
    }
    case Action::SignIn:
        column->addWidget(sign_in_form(dialog, d));
        break;
    case Action::ShareEnable:
        column->addWidget(primary(QStringLiteral("share-enable"), "Włącz synchronizację", on(dialog, [](SyncDialog& m) { m.enable(); })));
        break;
    case Action::OtherAccount:
        column->addWidget(label(tr("Połączony z innym kontem"), rem(0.875)));
        break;
    case Action::OwnerOnly:
        column->addWidget(label(tr("Tylko właściciel zeszytu może zapraszać inne osoby."), rem(0.875)));
        break;
    case Action::InviteReady:
        column->addWidget(label(tr("Zaproszenie gotowe. Skopiuj link i przekaż go zaproszonej osobie."), rem(0.875)));
        column->addWidget(primary(QStringLiteral("share-copy"), "Skopiuj link zaproszenia",
            [link = qt(*dialog.invite_link)] { QGuiApplication::clipboard()->setText(link); }));
        break;
    case Action::InviteForm:
        column->addWidget(line_input(dialog.invitee.get(), "invitee"));
        column->addWidget(invite_actions(dialog, d.binding->remote));
        break;
    case Action::AccountPage:
        account_page(dialog, d, column, open_share);
        break;
    }
    if (d.privacy) {
        column->addWidget(label(tr("Lokalne zeszyty pozostają na urządzeniu. Zawartość synchronizowanych zeszytów jest "
                                   "przesyłana przez HTTPS i przechowywana na serwerze. Synchronizacja nie używa "
                                   "szyfrowania end-to-end."),
            rem(0.75), QFont::Normal, true));
    }
    column->addStretch(1);
    m_body->layout()->addWidget(m_column);

    if (m_footer) {
        delete m_footer->findChild<QPushButton*>(QStringLiteral("close-sync"));
        if (d.close) {
            auto* close = secondary(QStringLiteral("close-sync"), "Zamknij", on(dialog, [](SyncDialog& m) {
                if (m.port().close)
                    m.port().close();
            }));
            m_footer->layout()->addWidget(close);
        }
    }
}

} // namespace tavrik_desktop::workspace::sync
