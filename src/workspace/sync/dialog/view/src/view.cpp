#include "tavrik_desktop/workspace/sync/view.h"

#include "labels.h"

#include "tavrik_desktop/components/button.h"
#include "tavrik_desktop/components/input.h"
#include "tavrik_desktop/components/settings_card.h"
#include "tavrik_desktop/icons/assets.h"
#include "tavrik_desktop/icons/icon.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/setup/path_picker.h"
#include "tavrik_desktop/workspace/sync/describe.h"
#include "tavrik_desktop/workspace/sync/profile.h"
#include "tavrik_desktop/workspace/sync/storage.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QImage>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <utility>

namespace tavrik_desktop::workspace::sync {

namespace {

using detail::rem;

// The header's picture: onboarding/upload.png as the header shows it.
constexpr std::string_view SYNC_HEADER_PICTURE = "onboarding/upload-68.png";

QColor colour(theme::Hsla theme::Colours::*slot) { return theme::to_qcolor(theme::kit().colours.*slot); }

QLabel* label(const QString& text, int pixels, int weight = QFont::Normal, bool muted = false)
{
    return detail::plain_label(
        text, pixels, weight, colour(muted ? &theme::Colours::muted_foreground : &theme::Colours::foreground));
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
QWidget* sync_row(QHBoxLayout** layout)
{
    auto* row = new QWidget;
    *layout = row_layout(row, rem(0.75));
    (*layout)->setContentsMargins(rem(0.75), rem(0.5), rem(0.75), rem(0.5));
    return row;
}

// A titled card: the title at 0.875 rem, weight 600, then the card.
QWidget* sync_section(std::string_view title, QWidget* content)
{
    auto* section = new QWidget;
    auto* layout = column_layout(section, rem(0.5));
    auto* header = label(qt(locale::tr(title)), rem(0.875), QFont::DemiBold);
    header->setContentsMargins(rem(0.25), 0, 0, 0);
    layout->addWidget(header);
    auto* card = components::settings_card();
    card->layout()->addWidget(content);
    layout->addWidget(card);
    return section;
}

template<typename Click>
QPushButton* secondary(const QString& id, std::string_view caption, Click click)
{
    auto* button = components::button::secondary(id, qt(locale::tr(caption)), false);
    QObject::connect(button, &QPushButton::clicked, button, click);
    return button;
}

template<typename Click>
QPushButton* primary(const QString& id, std::string_view caption, Click click)
{
    auto* button = components::button::primary(id, qt(locale::tr(caption)));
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
    layout->addWidget(components::text_field(dialog.email.get(), "email"));
    if (d.challenge) {
        layout->addWidget(components::text_field(dialog.code.get(), "code"));
        layout->addWidget(primary(QStringLiteral("verify-code"), "Zaloguj", on(dialog, [](SyncDialog& m) { m.verify_code(); })));
    } else {
        layout->addWidget(
            primary(QStringLiteral("request-code"), "Wyślij kod logowania", on(dialog, [](SyncDialog& m) { m.request_code(); })));
    }
    return sync_section("Konto Tavrik", form);
}

using ShareOpener = std::function<void(const Binding&)>;
using BlockSource = std::function<QWidget*()>;

} // namespace

// Everything the account's notebook list shows or does on a click: a list
// of the same key can be shown again as it is.
namespace {

// Everything one notebook's row shows or acts on.
QString row_key(const AccountNotebookRow& entry)
{
    QString key;
    for (const std::string* part : { &entry.notebook.id, &entry.notebook.name, &entry.notebook.role })
        key += qt(*part) + QChar(0);
    key += entry.role + QChar(0) + entry.usage.value_or(QString()) + QChar(0);
    if (entry.local)
        key += QString::fromStdString(entry.local->root.native()) + QChar(0);
    for (bool flag : { entry.downloaded, entry.can_invite, entry.top_border })
        key += QLatin1Char(flag ? '1' : '0');
    return key;
}

// The property that holds a row's key on its widget.
constexpr const char* ROW_KEY = "tavrik-row-key";
// Rows of the notebook list built in one turn of the event loop.
constexpr std::size_t ROWS_PER_TURN = 24;

} // namespace

// A description with its rows' keys, worked out once: a list built over
// many turns would otherwise key every row again on each of them. The
// description is kept only for a list still to be finished.
struct NotebookList {
    std::shared_ptr<const Description> description;
    std::vector<QString> row_keys;
    // Every row's key, each followed by QChar(1).
    QString rows_key;
};

namespace {

std::shared_ptr<NotebookList> notebook_list(const Description& d)
{
    auto list = std::make_shared<NotebookList>();
    list->row_keys.reserve(d.notebooks.size());
    for (const AccountNotebookRow& entry : d.notebooks) {
        list->row_keys.push_back(row_key(entry));
        list->rows_key += list->row_keys.back() + QChar(1);
    }
    return list;
}

} // namespace

QString SyncDialogView::notebooks_key(const NotebookList& list) const
{
    return list.rows_key + QLatin1Char(static_cast<bool>(open_share) ? '1' : '0')
        + QString(QLatin1Char(locale::is_english() ? 'e' : 'p'));
}

namespace {

// One notebook of the account: the book icon, the name over its role line
// and the usage are painted; only the buttons are widgets, so that a list of
// hundreds of notebooks lays out and shows quickly.
class NotebookRow final : public QWidget {
public:
    NotebookRow(const AccountNotebookRow& entry) : m_name(qt(entry.notebook.name)), m_role(entry.role),
        m_usage(entry.usage.value_or(QString())), m_top_border(entry.top_border)
    {
        setObjectName(QStringLiteral("notebook-row-") + qt(entry.notebook.id));
        setAccessibleName(m_name);
        setToolTip(m_name);
        m_name_font = font();
        m_name_font.setPixelSize(14);
        m_small_font = font();
        m_small_font.setPixelSize(rem(0.75));
        m_usage_font = font();
        m_usage_font.setPixelSize(rem(0.875));
        m_layout = row_layout(this, rem(0.75));
        m_layout->setContentsMargins(text_left(), rem(0.5), rem(0.75), rem(0.5));
        m_layout->addStretch(1);
    }

    void add_button(QPushButton* button) { m_layout->addWidget(button); }

    QSize sizeHint() const override
    {
        const int text = QFontMetrics(m_name_font).height() + QFontMetrics(m_small_font).height();
        return { QWidget::sizeHint().width(), std::max(text, 28) + 2 * rem(0.5) };
    }
    QSize minimumSizeHint() const override { return { text_left() + rem(0.75), sizeHint().height() }; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        if (m_top_border)
            painter.fillRect(QRect(0, 0, width(), 1), colour(&theme::Colours::border));
        const QColor muted = colour(&theme::Colours::muted_foreground);
        const QPixmap book = icons::icon_pixmap("icons/book.svg", 16, muted, devicePixelRatioF());
        painter.drawPixmap(rem(0.75), (height() - 16) / 2, book);

        // The text takes what the buttons leave.
        int right = width() - rem(0.75);
        for (QPushButton* button : findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
            right = std::min(right, button->x() - rem(0.75));
        int left = text_left();
        if (!m_usage.isEmpty()) {
            const int usage_width = QFontMetrics(m_usage_font).horizontalAdvance(m_usage);
            painter.setFont(m_usage_font);
            painter.setPen(muted);
            painter.drawText(QRect(right - usage_width, 0, usage_width, height()), Qt::AlignVCenter | Qt::AlignRight, m_usage);
            right -= usage_width + rem(0.75);
        }
        const QFontMetrics name_metrics(m_name_font);
        const QFontMetrics small_metrics(m_small_font);
        const int width = std::max(0, right - left);
        int top = (height() - name_metrics.height() - small_metrics.height()) / 2;
        painter.setFont(m_name_font);
        painter.setPen(colour(&theme::Colours::foreground));
        painter.drawText(QRect(left, top, width, name_metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
            name_metrics.elidedText(m_name, Qt::ElideRight, width));
        top += name_metrics.height();
        painter.setFont(m_small_font);
        painter.setPen(muted);
        painter.drawText(QRect(left, top, width, small_metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
            small_metrics.elidedText(m_role, Qt::ElideRight, width));
    }

private:
    // Padding, the icon and the gap after it.
    static int text_left() { return rem(0.75) + 16 + rem(0.75); }

    QString m_name;
    QString m_role;
    QString m_usage;
    bool m_top_border;
    QFont m_name_font;
    QFont m_small_font;
    QFont m_usage_font;
    QHBoxLayout* m_layout = nullptr;
};

QWidget* account_notebook_row(
    SyncDialog& dialog, const AccountNotebookRow& entry, const QString& key, const ShareOpener& open_share)
{
    auto* row = new NotebookRow(entry);
    row->setProperty(ROW_KEY, key);
    const QString id = qt(entry.notebook.id);
    if (entry.can_invite && open_share) {
        row->add_button(secondary(QStringLiteral("invite-") + id, "Zaproś",
            [open_share, local = *entry.local] { open_share(local); }));
    }
    row->add_button(secondary(QStringLiteral("remote-") + id, entry.downloaded ? "Otwórz" : "Pobierz",
        on(dialog, [notebook = entry.notebook](SyncDialog& m) { m.download(notebook); })));
    return row;
}

// The "Zeszyty na koncie" block: its header and the card of the account's
// notebooks.
// The block's header and an empty card, which update_notebooks_block fills.
QWidget* notebooks_block(SyncDialog& dialog)
{
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("account-notebooks-block"));
    auto* layout = column_layout(block, rem(0.5));
    auto* header = new QWidget;
    auto* header_row = row_layout(header, rem(0.5));
    header_row->setContentsMargins(rem(0.25), 0, 0, 0);
    header_row->addWidget(label(qt(locale::tr("Zeszyty na koncie")), rem(0.875), QFont::DemiBold), 1);
    auto* reload = components::button::icon("reload-sync", "refresh-cw", qt(locale::tr("Odśwież")), false);
    QObject::connect(reload, &QPushButton::clicked, reload, on(dialog, [](SyncDialog& m) { m.reload(); }));
    header_row->addWidget(reload);
    layout->addWidget(header);
    auto* card = components::settings_card();
    card->setObjectName(QStringLiteral("account-notebooks"));
    layout->addWidget(card);
    return block;
}

// Brings the card of a block made by notebooks_block in line with `d`,
// whose rows' keys `list` holds: rows that show the same stay where they
// are, only new or changed ones are built and put in place, so one
// notebook's new figure neither builds nor
// lays out hundreds of rows again. At most `budget` rows are built; the
// ones left out follow on a later call. Whether every row is in place.
bool update_notebooks_block(QWidget* block, SyncDialog& dialog, const Description& d, const NotebookList& list,
    const ShareOpener& open_share, std::size_t budget)
{
    auto* card = block->findChild<QWidget*>(QStringLiteral("account-notebooks"));
    auto* layout = static_cast<QBoxLayout*>(card->layout());
    std::multimap<QString, QWidget*> rows;
    std::vector<QWidget*> others;
    for (int i = 0; i < layout->count(); ++i)
        if (QWidget* widget = layout->itemAt(i)->widget()) {
            const QVariant key = widget->property(ROW_KEY);
            if (key.isValid())
                rows.emplace(key.toString(), widget);
            else
                others.push_back(widget);
        }
    std::vector<QWidget*> wanted;
    wanted.reserve(d.notebooks.size());
    std::vector<QWidget*> built;
    for (const QString& key : list.row_keys) {
        auto found = rows.find(key);
        if (found == rows.end()) {
            wanted.push_back(nullptr);
            continue;
        }
        wanted.push_back(found->second);
        rows.erase(found);
    }
    // A widget deleted leaves its layout.
    for (QWidget* widget : others)
        delete widget;
    for (const auto& [key, widget] : rows)
        delete widget;
    bool complete = true;
    int at = 0;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        QWidget* row = wanted[i];
        if (row) {
            if (QLayoutItem* item = layout->itemAt(at); item && item->widget() == row) {
                ++at;
                continue;
            }
            layout->removeWidget(row);
        } else if (built.size() == budget) {
            complete = false;
            continue;
        } else {
            row = account_notebook_row(dialog, d.notebooks[i], list.row_keys[i], open_share);
            built.push_back(row);
        }
        layout->insertWidget(at++, row);
    }
    // The new rows shown now, with the card's layout held meanwhile, so that
    // the card is laid out once with them in place rather than once without
    // them and again per deferred show.
    if (card->isVisible() && !built.empty()) {
        layout->setEnabled(false);
        for (QWidget* row : built)
            row->show();
        layout->setEnabled(true);
    }
    if (d.notebooks.empty()) {
        QHBoxLayout* row_layout_ = nullptr;
        auto* row = sync_row(&row_layout_);
        row_layout_->addWidget(label(qt(locale::tr("Brak zeszytów na koncie.")), rem(0.875), QFont::Normal, true), 1);
        layout->addWidget(row);
    }
    return complete;
}

void account_page(SyncDialog& dialog, const Description& d, QVBoxLayout* column, const BlockSource& notebooks)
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
    column->addWidget(sync_section("Miejsce na synchronizację",
        storage::card(dialog.storage, dialog.storage_task != nullptr, theme::kit().colours)));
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
    column->addWidget(notebooks());
    {
        QHBoxLayout* layout = nullptr;
        auto* row = sync_row(&layout);
        layout->addWidget(components::text_field(dialog.invitation.get(), "invitation"), 1);
        layout->addWidget(secondary(QStringLiteral("accept-invite"), "Przyjmij", on(dialog, [](SyncDialog& m) { m.accept(); })));
        column->addWidget(sync_section("Zaproszenia", row));
    }
}

// The header's picture as kept for the UI thread (a null image when it
// could not be decoded). An image, not a pixmap, since it outlives the
// application.
std::optional<QImage>& kept_header_picture()
{
    static std::optional<QImage> picture;
    return picture;
}

QWidget* header_block()
{
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("sync-header"));
    auto* layout = row_layout(header, rem(1));
    auto* image = new QLabel;
    image->setFixedSize(68, 68);
    // Kept once decoded, as the header is built again on every rebuild;
    // decoded here only when the program did not prepare it.
    if (!kept_header_picture())
        keep_header_picture(decode_header_picture());
    if (!kept_header_picture()->isNull())
        image->setPixmap(QPixmap::fromImage(*kept_header_picture()));
    layout->addWidget(image);
    auto* text = new QWidget;
    auto* text_layout = column_layout(text, rem(0.25));
    text_layout->addWidget(label(qt(locale::tr("Synchronizacja")), rem(1.125), QFont::DemiBold));
    text_layout->addWidget(label(
        qt(locale::tr("Synchronizuj zeszyty między urządzeniami, udostępniaj je innym i pracujcie razem nad dokumentami.")),
        rem(0.875), QFont::Normal, true));
    layout->addWidget(text, 1);
    return header;
}

} // namespace

QImage decode_header_picture()
{
    // Shipped at the size shown (the upload illustration scaled smoothly to
    // 68 px), since decoding and scaling the full picture took 4-8 ms;
    // named as a PNG, so that no image plugin is asked first.
    QImage decoded;
    if (auto bytes = icons::Assets::load(SYNC_HEADER_PICTURE))
        decoded.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<int>(bytes->size()), "PNG");
    return decoded;
}

void keep_header_picture(QImage picture)
{
    if (!kept_header_picture())
        kept_header_picture() = std::move(picture);
}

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

namespace {

// What the dialog asks of the window that shows it (`host`, set once the
// view exists): the owner's workspace through the modal kit, the folder
// picker and the browser on that window; closing only for a modal window.
DialogPort window_port(std::shared_ptr<QPointer<QWidget>> host, QPointer<Workspace> workspace, bool modal_window)
{
    DialogPort port;
    port.with_owner = [host, workspace](const std::function<void(Workspace&)>& step) {
        if (!*host)
            return;
        (void)modal::with_owner(*host, [&](QWidget*) {
            if (workspace)
                step(*workspace);
        });
    };
    if (modal_window) {
        port.close = [host] {
            if (*host)
                modal::close(*host);
        };
    }
    port.pick_folder = [host](const QString& prompt, std::function<void(setup::PathAnswer)> answer) {
        if (!*host) {
            answer(setup::PathAnswer { setup::PathAnswer::Cancelled {} });
            return;
        }
        setup::PathRequest request;
        request.kind = setup::PathRequest::Kind::Folders;
        request.prompt = prompt;
        setup::path_picker().ask(*(*host)->window(), request, std::move(answer));
    };
    port.sign_in_window.open_url = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    port.sign_in_window.activate = [host] {
        if (!*host)
            return;
        QWidget* window = (*host)->window();
        window->raise();
        window->activateWindow();
    };
    return port;
}

// A notebook row's "Zaproś": the sharing dialog over the window that shows
// the row.
std::function<void(const Binding&, const SyncConfig&)> share_opener(
    const SyncSettingsSource& source, std::shared_ptr<QPointer<QWidget>> host)
{
    return [host, source](const Binding& binding, const SyncConfig& bindings) {
        if (!*host)
            return;
        // The bindings made since the dialog opened (a notebook just bound
        // here) are the ones the sharing dialog must see.
        SyncSettingsSource share = source;
        share.config.bindings = bindings.bindings;
        share.root = binding.root;
        share.share = true;
        open_dialog(share, (*host)->window(), std::nullopt);
    };
}

} // namespace

QPointer<QWidget> open_dialog(const SyncSettingsSource& source, QWidget* window, std::optional<QString> invitation)
{
    if (!window || modal::is_open(window->window()))
        return {};
    modal::Options options;
    options.title = source.share ? qt(locale::tr("Udostępnij zeszyt")) : qt(locale::tr("Konto i synchronizacja"));
    options.size = source.share ? QSize(440, 330) : QSize(550, 610);
    options.bare = true;
    return modal::open_prepared(window, std::move(options), [&](QWidget* modal_window) {
        auto host = std::make_shared<QPointer<QWidget>>(modal_window);
        DialogPort port = window_port(host, source.workspace, true);
        port.sign_in_window.window = modal_window;
        auto* view = new SyncDialogView(
            source.build(false, std::move(invitation), std::move(port)), SyncDialogView::FirstBuild::Held);
        view->open_share = share_opener(source, host);
        modal::Prepared prepared { view,
            modal::view_dismiss_guard(view, [](SyncDialogView& shown) { return shown.dialog().may_close(); }), {} };
        // The frame and the form are polished before the blocks are made:
        // all of it in one turn held the thread past a frame.
        QPointer<SyncDialogView> weak(view);
        prepared.steps.push_back([weak] {
            if (weak)
                weak->build_held();
        });
        return prepared;
    });
}

std::unique_ptr<SyncDialogView> embedded_view(
    const SyncSettingsSource& source, bool page, std::optional<QString> invitation, SyncDialogView::FirstBuild first)
{
    auto host = std::make_shared<QPointer<QWidget>>();
    DialogPort port = window_port(host, source.workspace, false);
    auto view = std::make_unique<SyncDialogView>(source.build(page, std::move(invitation), std::move(port)), first);
    *host = view.get();
    // The browser's answer belongs to the view as long as it is shown.
    view->dialog().port().sign_in_window.window = view.get();
    view->open_share = share_opener(source, host);
    return view;
}

SyncDialogView::SyncDialogView(std::unique_ptr<SyncDialog> dialog, FirstBuild first, QWidget* parent)
    : QWidget(parent), m_dialog(std::move(dialog))
{
    setObjectName(QStringLiteral("sync-dialog"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_body = new QWidget;
    column_layout(m_body, 0);
    m_column = new QWidget;
    m_column->setObjectName(QStringLiteral("tavrik-sync"));
    column_layout(m_column, rem(1));
    m_body->layout()->addWidget(m_column);
    if (m_dialog->page) {
        layout->addWidget(m_body);
    } else {
        m_footer = new QWidget;
        auto* footer = row_layout(m_footer, rem(0.5));
        footer->addStretch(1);
        layout->addWidget(modal::form(m_body, m_footer));
    }
    connect(m_dialog.get(), &SyncDialog::changed, this, &SyncDialogView::schedule);
    connect(m_dialog->code.get(), &TextInput::focus_requested, this, [this] {
        m_focus_code = true;
        schedule();
    });
    connect(&AutoSync::instance(), &AutoSync::changed, this, &SyncDialogView::schedule);
    connect(&theme::Theme::global(), &theme::Theme::changed, this, [this] {
        m_notebooks_stale = true;
        schedule();
    });
    m_held = first == FirstBuild::Held;
    if (!m_held)
        rebuild();
}

void SyncDialogView::build_held()
{
    if (m_held)
        rebuild();
}

SyncDialogView::~SyncDialogView() = default;

void SyncDialogView::continue_notebooks(std::shared_ptr<const NotebookList> list)
{
    QTimer::singleShot(0, this, [this, list = std::move(list)] {
        // A rebuild to come, or one since, goes on with the list as the
        // model is then; a dropped list is not filled.
        if (m_scheduled || m_notebooks_complete || !m_notebooks || m_notebooks_stale
            || m_notebooks_key != notebooks_key(*list))
            return;
        QPointer<SyncDialogView> self(this);
        const ShareOpener opener = [self](const Binding& local) {
            if (self && self->open_share)
                self->open_share(local, self->dialog().config);
        };
        m_notebooks_complete
            = update_notebooks_block(m_notebooks, *m_dialog, *list->description, *list, opener, ROWS_PER_TURN);
        if (!m_notebooks_complete)
            continue_notebooks(list);
    });
}

void SyncDialogView::schedule()
{
    // A held view shows the model as it is when it is built.
    if (m_scheduled || m_held)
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
    m_held = false;
    SyncDialog& dialog = *m_dialog;
    // A code field typed in keeps the focus through the rebuild that
    // replaces it.
    if (QWidget* focused = QApplication::focusWidget(); focused && focused->objectName() == QLatin1String("code")
        && m_column->isAncestorOf(focused))
        m_focus_code = true;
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

    // Everything but the notebook list goes; the list stays when it would
    // show the same.
    auto* column = static_cast<QVBoxLayout*>(m_column->layout());
    while (QLayoutItem* item = column->takeAt(0)) {
        if (QWidget* widget = item->widget(); widget && widget != m_notebooks)
            delete widget;
        delete item;
    }
    bool list_shown = false;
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
                qt(locale::tr("Ten zeszyt jest zapisany lokalnie. Aby go udostępnić, włącz synchronizację z kontem Tavrik.")),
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
        layout->addWidget(label(qt(locale::tr("Dokończ logowanie w przeglądarce.")), rem(0.875)), 1);
        layout->addWidget(secondary(QStringLiteral("cancel-browser-login"), "Anuluj logowanie",
            on(dialog, [](SyncDialog& m) { m.cancel_browser_sign_in(); })));
        column->addWidget(row);
        break;
    }
    case Action::Busy: {
        auto* busy = label(qt(locale::tr("Trwa operacja…")), rem(0.875), QFont::Normal, true);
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
        column->addWidget(label(qt(locale::tr("Połączony z innym kontem")), rem(0.875)));
        break;
    case Action::OwnerOnly:
        column->addWidget(label(qt(locale::tr("Tylko właściciel zeszytu może zapraszać inne osoby.")), rem(0.875)));
        break;
    case Action::InviteReady:
        column->addWidget(label(qt(locale::tr("Zaproszenie gotowe. Skopiuj link i przekaż go zaproszonej osobie.")), rem(0.875)));
        column->addWidget(primary(QStringLiteral("share-copy"), "Skopiuj link zaproszenia",
            [link = qt(*dialog.invite_link)] { QGuiApplication::clipboard()->setText(link); }));
        break;
    case Action::InviteForm:
        column->addWidget(components::text_field(dialog.invitee.get(), "invitee"));
        column->addWidget(invite_actions(dialog, d.binding->remote));
        break;
    case Action::AccountPage:
        account_page(dialog, d, column, [&]() -> QWidget* {
            const std::shared_ptr<NotebookList> list = notebook_list(d);
            const QString key = notebooks_key(*list);
            if (!m_notebooks || m_notebooks_stale || key != m_notebooks_key || !m_notebooks_complete) {
                QPointer<SyncDialogView> self(this);
                const ShareOpener opener = [self](const Binding& local) {
                    if (self && self->open_share)
                        self->open_share(local, self->dialog().config);
                };
                // Whether a share can be offered and the language are in
                // every row: a change of either builds the block anew.
                const bool same_frame = m_notebooks_key.endsWith(key.right(2));
                if (!m_notebooks || m_notebooks_stale || !same_frame) {
                    delete m_notebooks.data();
                    m_notebooks = notebooks_block(dialog);
                }
                // A long list is built over several turns of the event
                // loop, so that the window keeps answering meanwhile.
                m_notebooks_complete = update_notebooks_block(m_notebooks, dialog, d, *list, opener, ROWS_PER_TURN);
                m_notebooks_key = key;
                m_notebooks_stale = false;
                if (!m_notebooks_complete) {
                    list->description = std::make_shared<const Description>(d);
                    continue_notebooks(list);
                }
            }
            list_shown = true;
            return m_notebooks;
        });
        break;
    }
    if (d.privacy) {
        column->addWidget(label(qt(locale::tr("Lokalne zeszyty pozostają na urządzeniu. Zawartość synchronizowanych zeszytów jest "
                                   "przesyłana przez HTTPS i przechowywana na serwerze. Synchronizacja nie używa "
                                   "szyfrowania end-to-end.")),
            rem(0.75), QFont::Normal, true));
    }
    column->addStretch(1);
    // The kept list coming back after a job, and the new blocks, are shown
    // with the column's layout held, so that it is laid out once with all of
    // them in place: each block shown alone would lay it out again and move
    // the list each time.
    const bool list_returns = m_notebooks && list_shown && m_notebooks->isHidden() && isVisible();
    column->setEnabled(false);
    if (list_returns) {
        // Each of the list's hundreds of widgets shown asks for a repaint of
        // its own; the list is repainted once instead, after those requests.
        m_notebooks->setUpdatesEnabled(false);
        m_notebooks->show();
        QTimer::singleShot(0, m_notebooks, [list = m_notebooks] {
            if (list)
                list->setUpdatesEnabled(true);
        });
    } else if (m_notebooks) {
        m_notebooks->setVisible(list_shown);
    }
    // The new blocks shown now rather than by the layout's deferred show.
    if (isVisible())
        for (int i = 0; i < column->count(); ++i)
            if (QWidget* widget = column->itemAt(i)->widget();
                widget && widget != m_notebooks && !widget->testAttribute(Qt::WA_WState_ExplicitShowHide))
                widget->show();
    // The scroll area that shows the view takes the column's new size before
    // the column is laid out: laid out inside the short page the list gave
    // way to, the list's rows would be squeezed, then laid out again at the
    // page's full height, and again once the scroll bar is back.
    if (list_returns) {
        QWidget* up = m_column;
        while (up && !qobject_cast<QScrollArea*>(up)) {
            up->updateGeometry();
            up = up->parentWidget();
        }
        if (up) {
            QEvent request(QEvent::LayoutRequest);
            QCoreApplication::sendEvent(up, &request);
        }
    }
    column->setEnabled(true);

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
    if (m_focus_code) {
        if (auto* field = m_column->findChild<QLineEdit*>(QStringLiteral("code"))) {
            m_focus_code = false;
            field->setFocus(Qt::OtherFocusReason);
        }
    }
}

} // namespace tavrik_desktop::workspace::sync

#include "tavrik_desktop/workspace/sync/moc_view.cpp"
