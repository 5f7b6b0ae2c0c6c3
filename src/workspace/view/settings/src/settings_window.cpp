/*
 * Runs the settings window: a sidebar of page rows, a stack of page bodies, and a footer with the
 * busy note and the cancel and save buttons. The state lives in the Settings entity; its change
 * signal, the theme's and the owner's destruction are folded into one deferred refresh_now, which
 * restyles, updates the rows, builds the current page and runs the refreshers. Widgets come late:
 * the constructor sets just the style sheet, the first polish event runs build, and a page's body
 * waits for its first showing. A caller can put off the slow parts with hold_page before the
 * polish, then build_held_page, then finish_held_page.
 */
#include "tavrik_desktop/workspace/view/settings/settings_window.h"

#include "tavrik_desktop/components/button.h"
#include "tavrik_desktop/icons/icon.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/modal/confirm.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/profile/badge.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "tavrik_common/unicode.h"

#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

namespace tavrik_desktop::workspace::view::settings {

namespace {

// HexArgb keeps the alpha, so translucent theme colours survive into the style sheet: black with
// an alpha of 128 becomes #80000000.
QString slot(theme::Hsla theme::Colours::* member)
{
    return theme::to_qcolor(theme::kit().colours.*member).name(QColor::HexArgb);
}

// A one-line label that ends in "…" when it does not fit.
class Elided final : public QLabel {
public:
    // With the horizontal size hint ignored, a long text cannot widen the row; the layout decides
    // the width and the text is cut to it.
    Elided() { setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred); }
    // Compares with the full text, because text() may hold the shortened one and would then look
    // changed on each refresh.
    void set_full(const QString& text)
    {
        if (text == m_full)
            return;
        m_full = text;
        update_text();
    }
    const QString& full() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        update_text();
    }

private:
    // Cuts from m_full again each time, so a label that grows gets back the letters it lost when
    // it was narrow.
    void update_text() { setText(fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(0, width()))); }
    QString m_full;
};

// A page's icon on its coloured tile, painted: a style sheet per tile would
// make every restyle of the window slower.
class Tile final : public QWidget {
public:
    explicit Tile(Page page) : m_page(page)
    {
        setObjectName(QStringLiteral("category-tile"));
        setFixedSize(24, 24);
    }
    // fromRgb takes the colour as opaque, whatever alpha the stored number has.
    QColor colour() const { return QColor::fromRgb(page_info(m_page).tile); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour());
        painter.drawRoundedRect(QRectF(rect()), 5, 5);
        // The pixmap is kept between paints and made again when the widget's pixel ratio differs,
        // as after a move to another screen, so the icon stays sharp.
        if (m_icon.isNull() || m_icon.devicePixelRatio() != devicePixelRatioF())
            m_icon = icons::icon_pixmap(std::string("icons/") + page_info(m_page).icon + ".svg", 14, Qt::white,
                devicePixelRatioF());
        // A 14 pixel icon centred in the 24 pixel tile leaves (24 - 14) / 2 = 5 on each side.
        painter.drawPixmap(QPointF(5, 5), m_icon);
    }

private:
    Page m_page;
    QPixmap m_icon;
};

// One row of the page list.
class Category final : public QFrame {
public:
    Category(Page page, std::function<void(Page)> picked, QWidget* parent)
        : QFrame(parent), m_page(page), m_picked(std::move(picked))
    {
        setProperty("category", true);
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(32);
        // Repaints the row as the pointer enters and leaves, so the :hover rule of the style sheet
        // shows at once.
        setAttribute(Qt::WA_Hover);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(8, 3, 8, 3);
        layout->setSpacing(10);
        // Holds the tile or the avatar. The profile's avatar is deleted and made again in refresh,
        // and this holder keeps its place at the front of the row.
        m_lead = new QWidget;
        layout->addWidget(m_lead);
        m_lead_layout = new QHBoxLayout(m_lead);
        m_lead_layout->setContentsMargins(0, 0, 0, 0);
        auto* column = new QVBoxLayout;
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        m_label = new Elided;
        m_label->setObjectName(QStringLiteral("category-label"));
        // The profile's row shows a name from the settings here; as plain text, any markup in it
        // is shown and not interpreted.
        m_label->setTextFormat(Qt::PlainText);
        column->addWidget(m_label);
        layout->addLayout(column, 1);
        if (page != Page::Profile) {
            auto* tile = new Tile(page);
            m_lead_layout->addWidget(tile);
            return;
        }
        // Only the profile's row has a second line; every widget the window
        // makes is styled as it opens.
        m_second = new QLabel;
        m_second->setObjectName(QStringLiteral("category-subtitle"));
        column->addWidget(m_second);
    }

    // The row as the entity has it now.
    void refresh(const Settings& settings)
    {
        const QString title = qt(locale::tr(page_info(m_page).title));
        setObjectName(title);
        const bool selected = settings.page == m_page;
        // A property that was not set reads as false, so the validity check makes the first
        // refresh store an explicit false on unselected rows too.
        if (property("selected").toBool() != selected || !property("selected").isValid()) {
            setProperty("selected", selected);
            // A row not polished yet takes the property with its first
            // polish: polishing it here too styled it twice.
            if (testAttribute(Qt::WA_WState_Polished)) {
                // Qt does not match property selectors again when a dynamic property changes;
                // without this pair the old row would keep the selected colours.
                style()->unpolish(this);
                style()->polish(this);
            }
        }
        if (m_page != Page::Profile) {
            m_label->set_full(title);
            return;
        }
        // With a name such as "Ala" the first line is "Ala" and the second the page title. With a
        // blank name the title moves up to the first line and the second is hidden.
        const std::string name = settings.draft_profile_name();
        const bool blank = tavrik_common::unicode::is_blank(name);
        m_label->set_full(blank ? title : qt(name));
        m_second->setText(title);
        m_second->setVisible(!blank);
        // Names made of blanks alone become one empty string, so going from one space to two does
        // not draw the avatar again.
        const auto avatar = std::make_pair(settings.draft.avatar, blank ? std::string() : name);
        // Rendering is skipped unless the avatar, the name or the palette changed; the palette
        // counts because its accent colours go into the picture. On the first refresh the empty
        // optional decides before m_palette is compared.
        if (!m_avatar_shown || *m_avatar_shown != avatar || m_palette != theme::kit().colours) {
            m_avatar_shown = avatar;
            m_palette = theme::kit().colours;
            // Deleting the widget also takes it out of the lead layout, so the row holds one
            // avatar at a time. On the first pass the pointer is null and nothing happens.
            delete m_avatar;
            const QColor accent = theme::to_qcolor(m_palette.sidebar_accent);
            const QColor accent_text = theme::to_qcolor(m_palette.sidebar_accent_foreground);
            m_avatar = profile::render(avatar.first, avatar.second, 38, { accent, accent_text },
                profile::Place::Other, 0);
            m_avatar->setObjectName(QStringLiteral("profile-avatar"));
            m_lead_layout->addWidget(m_avatar);
        }
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The release has to fall inside the row, so a press can be called off by dragging away
        // before letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_picked(m_page);
    }

private:
    Page m_page;
    std::function<void(Page)> m_picked;
    QWidget* m_lead;
    QHBoxLayout* m_lead_layout;
    Elided* m_label;
    QLabel* m_second = nullptr;
    QWidget* m_avatar = nullptr;
    std::optional<std::pair<profile::Avatar, std::string>> m_avatar_shown;
    theme::Colours m_palette;
};

} // namespace

// The widgets belong to their Qt parents and these are plain pointers to them. A null pages means
// that build has not run, which is what the other methods test before they touch the rest.
struct SettingsWindow::Parts {
    std::vector<Category*> categories;
    std::vector<QLabel*> group_titles;
    QStackedWidget* pages = nullptr;
    // An entry is null until build_page has made that page, so loops over it have to check.
    std::array<QScrollArea*, PAGE_COUNT> scrolls {};
    std::array<bool, PAGE_COUNT> built {};
    // on_refresh only appends here, so a callback must stay callable for as long as the window
    // refreshes.
    std::vector<std::function<void()>> refreshers;
    QLabel* error = nullptr;
    QLabel* busy = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* save = nullptr;
};

SettingsWindow::SettingsWindow(std::unique_ptr<Settings> settings, QWidget* parent)
    : QWidget(parent), m_settings(std::move(settings)), m_parts(std::make_unique<Parts>())
{
    setObjectName(QStringLiteral("settings"));
    // Qt does not paint a style sheet background on a plain QWidget subclass without this
    // attribute.
    setAttribute(Qt::WA_StyledBackground);
    // Under the application's style sheet, a style sheet set on a filled
    // widget and every move of a filled widget into a parent style all of
    // it again: the sheet is set while the window is empty, and its parts
    // are made once it is polished in its modal frame.
    apply_style();
    connect(m_settings.get(), &Settings::changed, this, &SettingsWindow::schedule_refresh);
    // The refresh is deferred, so the pages are brought up to date after the workspace is gone and
    // not in the middle of its destruction.
    if (Workspace* owner = m_settings->owner)
        connect(owner, &QObject::destroyed, this, &SettingsWindow::schedule_refresh);
    connect(&theme::Theme::global(), &theme::Theme::changed, this, &SettingsWindow::schedule_refresh);
}

void SettingsWindow::build()
{
    Parts& p = *m_parts;
    // Each part joins its parent before it is filled, for the same reason.
    auto* body = new QHBoxLayout(this);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);

    auto* sidebar = new QFrame;
    sidebar->setObjectName(QStringLiteral("settings-sidebar"));
    sidebar->setFixedWidth(238);
    body->addWidget(sidebar);
    auto* sidebar_layout = new QVBoxLayout(sidebar);
    // The one pixel on the right leaves room for the sidebar's border, so the list gets 237 of the
    // 238 pixels.
    sidebar_layout->setContentsMargins(0, 0, 1, 0);
    auto* categories = new QScrollArea;
    categories->setObjectName(QStringLiteral("settings-categories"));
    categories->setWidgetResizable(true);
    categories->setFrameShape(QFrame::NoFrame);
    categories->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sidebar_layout->addWidget(categories);
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("settings-category-list"));
    auto* list_layout = new QVBoxLayout(list);
    list_layout->setContentsMargins(12, 12, 12, 12);
    list_layout->setSpacing(0);
    categories->setWidget(list);
    for (const Group& group : GROUPS) {
        auto* block = new QWidget;
        list_layout->addWidget(block);
        auto* block_layout = new QVBoxLayout(block);
        block_layout->setContentsMargins(0, 0, 0, 8);
        block_layout->setSpacing(0);
        if (group.title) {
            auto* title = new QLabel;
            title->setObjectName(QStringLiteral("settings-group-title"));
            // Keeps the untranslated title with the label; refresh_now translates it anew on each
            // pass, so a change of language reaches it.
            title->setProperty("source", QString::fromUtf8(group.title));
            title->setContentsMargins(8, 8, 8, 4);
            block_layout->addWidget(title);
            p.group_titles.push_back(title);
        }
        for (std::size_t i = 0; i < group.count; ++i) {
            // The row is a descendant of this window, so the captured pointer outlives the
            // callback.
            auto* row = new Category(group.pages[i], [this](Page page) { select_page(page); }, block);
            block_layout->addWidget(row);
            p.categories.push_back(row);
        }
    }
    list_layout->addStretch(1);

    auto* main = new QWidget;
    main->setObjectName(QStringLiteral("settings-main"));
    body->addWidget(main, 1);
    auto* column = new QVBoxLayout(main);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Gets one empty placeholder per page, so that a page's index in the stack equals its Page
    // value from the start, whatever order the pages are built in.
    p.pages = new QStackedWidget;
    column->addWidget(p.pages, 1);
    // A page's scrolling body is made on its first showing.
    for (std::size_t i = 0; i < PAGE_COUNT; ++i)
        p.pages->addWidget(new QWidget);
    p.error = new QLabel;
    p.error->setObjectName(QStringLiteral("settings-error"));
    p.error->setTextFormat(Qt::PlainText);
    p.error->setWordWrap(true);
    p.error->setContentsMargins(24, 0, 24, 8);
    p.error->hide();
    column->addWidget(p.error);
    auto* footer = new QFrame;
    footer->setObjectName(QStringLiteral("settings-footer"));
    column->addWidget(footer);
    auto* foot = new QHBoxLayout(footer);
    foot->setContentsMargins(24, 12, 24, 12);
    foot->setSpacing(8);
    foot->addStretch(1);
    p.busy = new QLabel;
    p.busy->setObjectName(QStringLiteral("settings-busy"));
    foot->addWidget(p.busy);
    // Both buttons are made without text; refresh_now sets it in the current language.
    p.cancel = components::button::secondary("cancel-settings", QString(), false);
    p.cancel->setMinimumWidth(128);
    connect(p.cancel, &QPushButton::clicked, this, [this] { cancel(); });
    foot->addWidget(p.cancel);
    p.save = components::button::primary("save-settings", QString());
    p.save->setMinimumWidth(128);
    connect(p.save, &QPushButton::clicked, this, [this] { save(); });
    foot->addWidget(p.save);
    // Has to come last: it uses the error label, the busy note and both buttons without checking
    // them, and it builds the current page unless that is held.
    refresh_now();
}

// Defined here, where Parts is a complete type, as its unique_ptr requires. The members go before
// QWidget deletes the children, so the entity is destroyed while the page widgets still exist.
SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::on_refresh(std::function<void()> refresh)
{
    // A callback added while refresh_now builds a page runs in that same pass. A refresher must
    // not add another one, since the vector is being walked at that moment.
    m_parts->refreshers.push_back(std::move(refresh));
}

void SettingsWindow::schedule_refresh()
{
    // Several changes in one turn of the event loop share a refresh: the first starts the timer
    // and the rest find m_pending set.
    if (m_pending)
        return;
    m_pending = true;
    // With the window as its context the timer is dropped if the window goes first. If refresh_now
    // ran directly in the meantime, the flag is clear and the callback does nothing.
    QTimer::singleShot(0, this, [this] {
        if (m_pending)
            refresh_now();
    });
}

void SettingsWindow::hold_page()
{
    // Has to be called before build, whose closing refresh would make the page. The two flags are
    // released separately: the page body in build_held_page, the embedded views in
    // finish_held_page.
    m_page_held = true;
    m_views_held = true;
}

void SettingsWindow::build_held_page()
{
    if (!m_page_held)
        return;
    // Cleared even when there are no widgets yet; build then makes the page in the ordinary way.
    m_page_held = false;
    if (!m_parts->pages)
        return;
    build_page(m_settings->page);
    m_parts->pages->setCurrentIndex(static_cast<int>(m_settings->page));
    // Each page's first showing is drawn off the screen first: one drawn
    // before has not drawn this one's pictures and glyphs.
    setProperty(modal::CONTENT_KIND, QString::number(static_cast<int>(m_settings->page)));
}

void SettingsWindow::finish_held_page()
{
    // The flag is read and cleared in one step, so a second call does nothing and pages built from
    // now on build their embedded view themselves.
    if (!std::exchange(m_views_held, false))
        return;
    // Looks at both pages, as the user may have gone from one to the other during the hold. A page
    // not yet built is passed over; build_page will see to its view.
    for (Page page : { Page::Sync, Page::Mcp })
        if (EmbeddedView* view = embedded_view(page); view && m_parts->built[static_cast<std::size_t>(page)])
            view->build_held();
}

void SettingsWindow::build_page(Page page)
{
    Parts& p = *m_parts;
    const auto index = static_cast<std::size_t>(page);
    if (p.built[index])
        return;
    // Set before the body is made, so a call that comes back here while content runs does not
    // build the page twice.
    p.built[index] = true;
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("settings-content-%1").arg(index));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area goes in at the page's index and pushes the placeholder one further; removing
    // that puts the later pages back. For index 2, the old page 3 moves to 4 and returns to 3.
    // removeWidget does not delete, hence the delete. The stack's current index can shift
    // meanwhile, so callers set it after building.
    QWidget* placeholder = p.pages->widget(static_cast<int>(index));
    p.pages->insertWidget(static_cast<int>(index), scroll);
    p.pages->removeWidget(placeholder);
    delete placeholder;
    p.scrolls[index] = scroll;
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("settings-page"));
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(0);
    p.scrolls[index]->setWidget(holder);
    layout->addWidget(content(*this, page));
    layout->addStretch(1);
    // An embedded view joins its page empty and is built in its place.
    if (EmbeddedView* view = embedded_view(page); view && !m_views_held)
        view->build_held();
}

EmbeddedView* SettingsWindow::embedded_view(Page page) const
{
    // The entity keeps the views and this hands out a plain pointer, which can be null even for
    // these two pages; callers check it.
    if (page == Page::Sync)
        return m_settings->sync_dialog.get();
    if (page == Page::Mcp)
        return m_settings->ai_panel.get();
    return nullptr;
}

bool SettingsWindow::event(QEvent* event)
{
    // The parts made here are polished right after the window, once.
    if (event->type() == QEvent::Polish && !m_parts->pages)
        build();
    return QWidget::event(event);
}

void SettingsWindow::refresh_now()
{
    // Cleared before the work, so a change signalled during this pass schedules another one and is
    // not lost.
    m_pending = false;
    Parts& p = *m_parts;
    Settings& s = *m_settings;
    // Comes before the early return, so a theme change that arrives ahead of the building still
    // reaches the style sheet.
    apply_style();
    // Not built yet: the building refreshes.
    if (!p.pages)
        return;
    ++m_refreshes;
    for (QLabel* title : p.group_titles)
        title->setText(qt(locale::tr(title->property("source").toString().toStdString())));
    for (Category* category : p.categories)
        category->refresh(s);
    // While the page is held the stack shows its empty placeholder. Building comes before the
    // refreshers run, so a new page is filled in this same pass.
    if (!m_page_held)
        build_page(s.page);
    p.pages->setCurrentIndex(static_cast<int>(s.page));
    for (const auto& refresh : p.refreshers)
        refresh();
    p.error->setVisible(s.error.has_value());
    if (s.error)
        p.error->setText(qt(*s.error));
    // While an operation runs the note takes the place of both buttons, so the window offers
    // neither cancel nor save.
    const bool busy = s.busy();
    p.busy->setText(qt(locale::tr("Trwa operacja…")));
    p.busy->setVisible(busy);
    p.cancel->setText(qt(locale::tr("Anuluj")));
    p.save->setText(qt(locale::tr("Zapisz ustawienia")));
    p.cancel->setVisible(!busy);
    p.save->setVisible(!busy);
    update();
}

void SettingsWindow::apply_style()
{
    // Colours used more than once share a number. The first arg call fills %1 to %9 together; Qt
    // reads two digits after the sign, so %10 is left whole for the second call.
    const QString sheet = QStringLiteral(
        "#settings { font-size: 13px; }"
        "#settings-sidebar { background: %1; border-right: 1px solid %2; }"
        "#settings-categories, #settings-category-list { background: transparent; color: %3; }"
        "#settings-group-title { font-size: 12px; font-weight: 600; color: %4; }"
        "QFrame[category=\"true\"] { border: 1px solid transparent; border-radius: 6px; }"
        "QFrame[category=\"true\"]:hover { background: %5; }"
        "QFrame[category=\"true\"][selected=\"true\"] { background: %6; color: %7; }"
        "#category-subtitle { font-size: 12px; color: %4; }"
        "#settings-main, #settings-page { background: %8; }"
        "#settings-main QScrollArea { background: %8; border: none; }"
        "#settings-error { font-size: 14px; color: %9; }"
        "#settings-footer { border-top: 1px solid %2; background: %8; }"
        "#settings-busy { color: %4; }"
        "QFrame#settings-row { border: none; border-bottom: 1px solid %2; }"
        "#settings-row-description, #settings-font-size, #settings-version, #sync-unavailable { color: %4; }"
        "#settings-font-size { font-size: 14px; }"
        "QPushButton[avatar-button=\"true\"] { border: 2px solid transparent; border-radius: 39px;"
        " background: transparent; padding: 0; }"
        "QPushButton[avatar-button=\"true\"]:hover { background: %5; }"
        "QPushButton[avatar-button=\"true\"]:focus, QPushButton[avatar-button=\"true\"][chosen=\"true\"]"
        " { border-color: %10; }"
        "#profile-avatar-badge { background: %10; border-radius: 10px; }")
        .arg(slot(&theme::Colours::sidebar), slot(&theme::Colours::border),
            slot(&theme::Colours::sidebar_foreground), slot(&theme::Colours::muted_foreground),
            slot(&theme::Colours::list_hover), slot(&theme::Colours::sidebar_accent),
            slot(&theme::Colours::sidebar_accent_foreground), slot(&theme::Colours::background),
            slot(&theme::Colours::danger))
        .arg(slot(&theme::Colours::primary));
    // Each refresh comes through here, and setting even an identical sheet would style the whole
    // window again.
    if (styleSheet() != sheet)
        setStyleSheet(sheet);
}

void SettingsWindow::select_page(Page page)
{
    Parts& p = *m_parts;
    const auto index = static_cast<std::size_t>(page);
    // The entity takes the page first, so a later refresh agrees with the stack. Before build this
    // is all that is needed, as build reads the page from the entity.
    m_settings->select_page(page);
    if (!p.pages)
        return;
    // Every page shows from the top, as when it was first opened.
    for (QScrollArea* scroll : p.scrolls)
        if (scroll)
            scroll->verticalScrollBar()->setValue(0);
    // Built and shown at once, without waiting for the deferred refresh. Unlike refresh_now, this
    // does not look at m_page_held.
    build_page(page);
    p.pages->setCurrentIndex(static_cast<int>(index));
}

void SettingsWindow::confirm_reset()
{
    if (m_settings->busy())
        return;
    // The restart has to outlive this window, so the callback copies a guarded pointer to the
    // workspace and puts the timer on the window that with_owner passes in. If the workspace is
    // gone when the timer fires, nothing is reset.
    modal::confirm(this, this, modal::prompts::reset(), [](SettingsWindow& view, QWidget*) {
        QPointer<Workspace> owner = view.settings().owner;
        auto handed = modal::with_owner(&view, [owner](QWidget* window) {
            // After this update, once the settings window has closed.
            QTimer::singleShot(0, window, [owner] {
                if (owner)
                    reset_and_restart(*owner);
            });
        });
        // Without an owner window to run on, nothing was scheduled: the message goes into the
        // entity's error and the window stays open.
        if (!handed) {
            view.settings().error = handed.error().message;
            view.settings().notify();
            return;
        }
        modal::close(&view);
    });
}

void SettingsWindow::cancel()
{
    // A false result leaves the window open. Otherwise repaint draws at once, where update would
    // wait for the event loop, and so comes ahead of the closing.
    if (!m_settings->cancel_preview())
        return;
    repaint();
    modal::close(this);
}

void SettingsWindow::save()
{
    const SaveOutcome outcome = m_settings->save();
    // With the owner gone there is nothing left to save into, so the window closes as after a
    // success. Any other outcome keeps it open.
    if (outcome == SaveOutcome::Saved || outcome == SaveOutcome::OwnerGone)
        modal::close(this);
}

} // namespace tavrik_desktop::workspace::view::settings

#include "tavrik_desktop/workspace/view/settings/moc_settings_window.cpp"
