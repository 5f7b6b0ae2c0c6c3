/*
 * Builds the setup card and swaps its lower part between the choice and the naming step.
 * onboarding completes the services and creates a Screen, whose refresh compares the workspace's
 * setup_input with what it last built and replaces the step's widgets only on a difference. Clicks
 * leave through the services, which work on the workspace; nothing here watches the workspace, so
 * refresh_onboarding has to be called after it changes. Colours are looked up by slot name on each
 * paint or theme change, so the widgets follow the theme without being rebuilt.
 */
#include "tavrik_desktop/workspace/view/setup/setup_screen.h"

#include "tavrik_desktop/components/button.h"
#include "tavrik_desktop/components/input.h"
#include "tavrik_desktop/icons/icon.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/theme/palette.h"
#include "tavrik_desktop/theme/style_sheet.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/setup/commands.h"
#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <memory>
#include <optional>

namespace tavrik_desktop::workspace::view::setup {

namespace commands = tavrik_desktop::workspace::setup;

namespace {

constexpr int CARD_PADDING = 32;
constexpr int CARD_GAP = 16;
constexpr int CARD_RADIUS = 16;
constexpr int CARD_BORDER = 1;
constexpr int BADGE_SIZE = 44;
constexpr int BADGE_RADIUS = 8;
constexpr int BADGE_ICON = 23;
constexpr int TITLE_SIZE = 30;
constexpr int BUTTON_GAP = 12;
constexpr int BUTTONS_ABOVE = 8;
constexpr int CREATE_GAP = 8;
// 8 px above and below leave at most 20 of the 36 px of BUTTON_HEIGHT for the 14 px label and the
// 15 px icon. Raising the padding or the text size means raising that height too.
constexpr int CREATE_PADDING_Y = 8;
constexpr int CREATE_PADDING_X = 12;
constexpr int PLUS_ICON = 15;
constexpr int BUTTON_TEXT = 14;
// Every button of the card is as tall as "setup-create", whose padding and
// border set its height, so that the column reads evenly.
constexpr int BUTTON_HEIGHT = 36;
constexpr int LABEL_SIZE = 14;
// The window's text size. Set, not inherited: a widget polished under the
// application's style sheet before the screen reaches its window keeps the
// font it had then.
constexpr int BODY_TEXT = 15;
constexpr int ROW_ABOVE = 8;

// The titles are the product's greeting and stay Polish in every language.
constexpr const char* CHOICE_TITLE = "Witaj w Tavrik";
constexpr const char* NAMING_TITLE = "Nowy zeszyt";

// Looked up anew on every call, so callers must not keep the result across a theme change. An
// unknown slot name gives an invalid QColor.
QColor slot(const char* name)
{
    const theme::Hsla* colour = theme::kit().colours.slot(name);
    return colour ? theme::to_qcolor(*colour) : QColor();
}

// The same lookup as a style sheet colour; an unknown slot gives an empty string.
QString css(const char* name)
{
    const theme::Hsla* colour = theme::kit().colours.slot(name);
    return colour ? theme::style::css_colour(*colour) : QString();
}

// Runs `apply` now and after every theme apply, while `widget` lives.
template<typename Apply>
void on_theme(QWidget* widget, Apply apply)
{
    apply();
    // `widget` is the connection's context, so the connection ends with it and the raw pointers
    // captured by `apply` are not used after it is gone.
    QObject::connect(&theme::Theme::global(), &theme::Theme::changed, widget, apply);
}

// Changes only the WindowText role, on a copy of the current palette, so the other roles stay. The
// lambda keeps the `colour` pointer and not its text: pass a string literal or something that
// outlives the widget.
void tint(QWidget* widget, const char* colour)
{
    on_theme(widget, [widget, colour] {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::WindowText, slot(colour));
        widget->setPalette(palette);
    });
}

// Works on a copy, so family and other traits of the given font carry over. The size is in pixels,
// not points, like the constants above.
QFont sized(QFont font, int pixels, QFont::Weight weight = QFont::Normal)
{
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QLabel* text(const QString& value, const char* id)
{
    auto* label = new QLabel(value);
    label->setObjectName(QString::fromLatin1(id));
    // Plain text is forced because a QLabel otherwise guesses the format and could read a text
    // with tags as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A line in `muted_foreground`, wrapped to the card's width.
QLabel* muted_line(std::string_view polish)
{
    QLabel* label = text(qt(locale::tr(polish)), "setup-line");
    label->setFont(sized(label->font(), BODY_TEXT));
    // Wrapping makes the label's height depend on its width, which is why card_height asks the
    // card for heightForWidth.
    label->setWordWrap(true);
    tint(label, "muted_foreground");
    return label;
}

// The book on a rounded `list_active` square, drawn in `link`.
class Badge final : public QWidget {
public:
    Badge()
    {
        setObjectName(QStringLiteral("setup-badge"));
        setFixedSize(BADGE_SIZE, BADGE_SIZE);
        // paintEvent reads both colours itself, so a repaint is all a theme change needs.
        connect(&theme::Theme::global(), &theme::Theme::changed, this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), BADGE_RADIUS, BADGE_RADIUS);
        painter.fillPath(shape, slot("list_active"));
        // Passing the device pixel ratio lets the icon be rendered for the screen's density
        // instead of being scaled up.
        const QPixmap book = icons::icon_pixmap("icons/book.svg", BADGE_ICON, slot("link"), devicePixelRatioF());
        // Integer division: (44 - 23) / 2 is 10, so the icon has 10 px to its left and top and 11
        // px to its right and bottom.
        painter.drawPixmap((width() - BADGE_ICON) / 2, (height() - BADGE_ICON) / 2, book);
    }
};

QPushButton* full_width(QPushButton* button)
{
    button->setFixedHeight(BUTTON_HEIGHT);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

// "setup-create": its label and then the plus icon, centred, inside a
// border of the theme's `border`.
QPushButton* create_button()
{
    const QString label = qt(locale::tr("Utwórz nowy zeszyt"));
    // The button gets an empty text because its caption and icon are child widgets in a layout.
    // The accessible name below stands in for that text for screen readers.
    QPushButton* button = full_width(components::button::secondary("setup-create", QString(), false));
    button->setAccessibleName(label);
    on_theme(button, [button] {
        // The selector goes by object name, which keeps the border off the caption and the icon;
        // it stops matching if the id is renamed in one place only. The sheet is built again on
        // each theme change because the colour is written into it.
        button->setStyleSheet(QStringLiteral("QPushButton#setup-create { border: 1px solid %1; }").arg(css("border")));
    });
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(CREATE_PADDING_X, CREATE_PADDING_Y, CREATE_PADDING_X, CREATE_PADDING_Y);
    row->setSpacing(CREATE_GAP);
    QLabel* caption = text(label, "setup-create-label");
    caption->setFont(sized(caption->font(), BUTTON_TEXT));
    // Mouse events pass through the caption, and through the icon below, to the button, so its
    // whole face reacts as one.
    caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    QWidget* plus = icons::icon("icons/plus.svg", PLUS_ICON);
    plus->setObjectName(QStringLiteral("setup-create-icon"));
    plus->setAttribute(Qt::WA_TransparentForMouseEvents);
    tint(plus, "muted_foreground");
    // Equal stretches on both sides keep the caption and icon together in the middle.
    row->addStretch(1);
    row->addWidget(caption, 0, Qt::AlignVCenter);
    row->addWidget(plus, 0, Qt::AlignVCenter);
    row->addStretch(1);
    return button;
}

// The card: `secondary` inside a 1 px `border`, rounded. Painted rather than
// styled, since a style sheet of its own would reset the text size the
// window gives everything inside.
class Card final : public QFrame {
public:
    explicit Card(QWidget* parent) : QFrame(parent)
    {
        setObjectName(QStringLiteral("setup-card"));
        connect(&theme::Theme::global(), &theme::Theme::changed, this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A 1 px pen is centred on its path, so the path is moved in by half a pixel to cover
        // whole pixels: the left edge at 0.5 paints from 0 to 1. The radius shrinks by the same
        // half, so the outer edge keeps CARD_RADIUS: 15.5 + 0.5 = 16.
        const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(slot("border"), 1));
        painter.setBrush(slot("secondary"));
        painter.drawRoundedRect(outline, CARD_RADIUS - 0.5, CARD_RADIUS - 0.5);
    }
};

// The whole setup view. It has no layout of its own: place() positions the card, and m_column
// inside the card holds badge, title and the current step. Workspace and window are only watched,
// not owned, and either may go first.
class Screen final : public QWidget {
public:
    Screen(Workspace& workspace, QWidget& window, SetupServices services)
        : m_workspace(&workspace), m_window(&window),
          m_services(std::make_shared<const SetupServices>(std::move(services)))
    {
        setObjectName(QStringLiteral("setup-screen"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

        m_card = new Card(this);
        m_column = new QVBoxLayout(m_card);
        // The padding starts inside the border.
        const int inset = CARD_BORDER + CARD_PADDING;
        // 1 + 32 = 33 px on each side, which leaves 394 px for the content of a card at its full
        // 460 px.
        m_column->setContentsMargins(inset, inset, inset, inset);
        m_column->setSpacing(CARD_GAP);
        m_column->addWidget(new Badge, 0, Qt::AlignLeft);
        m_title = text(QString(), "setup-title");
        m_title->setFont(sized(m_title->font(), TITLE_SIZE, QFont::Bold));
        tint(m_title, "foreground");
        m_column->addWidget(m_title);
        // Builds the first step, so the screen is complete when the constructor returns. The title
        // has no text until then.
        refresh();
    }

    void refresh()
    {
        // With the workspace gone this is null, and the screen falls back to the choice step.
        TextInput* input = m_workspace ? m_workspace->setup_input.get() : nullptr;
        // A name input put in place of an earlier one between two refreshes
        // is a new naming step: the old one is gone, so its guard is null.
        const bool same = m_built && (input ? m_naming && m_input.data() == input : !m_naming);
        if (same)
            return;
        // Recorded before the widgets are built, so a refresh that arrives while they are being
        // made finds the step unchanged and returns.
        m_built = true;
        m_naming = input != nullptr;
        m_input = input;
        if (m_step) {
            // Out of the tree now; deleted once the event that may have led
            // here (a click on one of its buttons) is over.
            m_step->hide();
            // Losing its parent also takes the old step out of m_column, so place() below measures
            // the card without it.
            m_step->setParent(nullptr);
            m_step->deleteLater();
        }
        // Set by naming_step only; on the choice step it stays null and the focus is left where it
        // is.
        QLineEdit* field = nullptr;
        if (input) {
            m_title->setText(QString::fromUtf8(NAMING_TITLE));
            m_step = naming_step(*input, field);
        } else {
            m_title->setText(QString::fromUtf8(CHOICE_TITLE));
            m_step = choice_step();
        }
        m_column->addWidget(m_step);
        // A layout treats a widget that was not shown yet as empty, so without this place() would
        // measure the card without its step.
        m_step->show();
        // The name input asks for the focus as it is made, before this field
        // exists: the new field takes it.
        if (field)
            field->setFocus(Qt::OtherFocusReason);
        place();
    }

    // Asks for a card at full width with the padding around it: 460 + 2 * 24 = 508 px wide, and as
    // high as the card needs at that width.
    QSize sizeHint() const override
    {
        const int width = CARD_MAX_WIDTH;
        return { width + 2 * SCREEN_PADDING, card_height(width) + 2 * SCREEN_PADDING };
    }
    // Lets the window become smaller than the card; place() deals with the shortage.
    QSize minimumSizeHint() const override { return { 0, 0 }; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        place();
    }
    // With no layout on the screen, nothing else moves the card when its content grows or shrinks.
    // The event still goes on to QWidget.
    bool event(QEvent* event) override
    {
        // The card's content changed its size.
        if (event->type() == QEvent::LayoutRequest)
            place();
        return QWidget::event(event);
    }

private:
    // The -1 stands for a layout whose height does not depend on its width; the minimum height
    // then wins in std::max, and it is also the lower bound for wrapped text.
    int card_height(int width) const
    {
        const int height = m_card->hasHeightForWidth() ? m_card->heightForWidth(width) : -1;
        return std::max(height, m_card->minimumSizeHint().height());
    }

    // Centred both ways in what the padding leaves; a window too low for the
    // card keeps its top in view.
    void place()
    {
        // In a 1280 by 800 screen a card 500 px high gets width 460, x 410 and y 150. At 400 px
        // wide the card shrinks to 352 with x 24. At 300 px high (300 - 500) / 2 is negative, so y
        // becomes 24 and the bottom is cut off. Under 48 px wide the clamp keeps the width at 0.
        const int width = std::clamp(this->width() - 2 * SCREEN_PADDING, 0, CARD_MAX_WIDTH);
        const int height = card_height(width);
        const int x = (this->width() - width) / 2;
        const int y = std::max(SCREEN_PADDING, (this->height() - height) / 2);
        const QRect target(x, y, width, height);
        if (m_card->geometry() != target)
            m_card->setGeometry(target);
    }

    // Connects a click to one service, which runs only while the workspace
    // and the window are there.
    template<typename Call>
    void on_click(QPushButton* button, Call call)
    {
        // The handler gets its own guards and its own share of the services, and does not touch
        // the screen. A service may therefore lead to the screen being destroyed during the click,
        // and the function being run still exists.
        QPointer<Workspace> workspace = m_workspace;
        QPointer<QWidget> window = m_window;
        std::shared_ptr<const SetupServices> services = m_services;
        connect(button, &QPushButton::clicked, this, [workspace, window, services, call] {
            // Both are checked for every button, also for those whose service takes no window
            // (back and the sync dialog).
            if (workspace && window)
                call(*services, *workspace, *window);
        });
    }

    // Returns the step without a parent; refresh() hands it to the card by adding it to m_column.
    // The same goes for naming_step.
    QWidget* choice_step()
    {
        auto* step = new QWidget;
        step->setObjectName(QStringLiteral("setup-choice"));
        auto* column = new QVBoxLayout(step);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(CARD_GAP);
        column->addWidget(muted_line("Zeszyt to folder z dokumentami Markdown i zadaniami na Twoim komputerze."));

        auto* buttons = new QVBoxLayout;
        // The margin adds to the column's spacing: 16 + 8 = 24 px between the text and the first
        // button, against 12 px between the buttons.
        buttons->setContentsMargins(0, BUTTONS_ABOVE, 0, 0);
        buttons->setSpacing(BUTTON_GAP);
        QPushButton* open = full_width(components::button::primary("setup-open", locale::tr("Otwórz istniejący zeszyt…")));
        on_click(open, [](const SetupServices& s, Workspace& w, QWidget& window) { s.choose_folder(w, window); });
        QPushButton* create = create_button();
        on_click(create, [](const SetupServices& s, Workspace& w, QWidget& window) { s.start_new_notebook(w, window); });
        QPushButton* file
            = full_width(components::button::secondary("setup-file", locale::tr("Otwórz plik Markdown…"), false));
        on_click(file, [](const SetupServices& s, Workspace& w, QWidget& window) { s.choose_markdown(w, window); });
        buttons->addWidget(open);
        buttons->addWidget(create);
        buttons->addWidget(file);
        column->addLayout(buttons);

        QPushButton* cloud
            = full_width(components::button::secondary("setup-cloud", locale::tr("Konto i synchronizacja…"), false));
        on_click(cloud, [](const SetupServices& s, Workspace& w, QWidget&) { s.open_sync_dialog(w); });
        // Added to the outer column and not to `buttons`, so it stands 16 px below the group
        // instead of 12.
        column->addWidget(cloud);
        return step;
    }

    // Hands the name field back through `field`, because it can take the focus only after
    // refresh() has put the step into the card.
    QWidget* naming_step(TextInput& input, QLineEdit*& field)
    {
        auto* step = new QWidget;
        step->setObjectName(QStringLiteral("setup-naming"));
        auto* column = new QVBoxLayout(step);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(CARD_GAP);
        column->addWidget(muted_line("Nadaj zeszytowi nazwę, a następnie wybierz folder, w którym ma powstać."));

        QLabel* label = text(qt(locale::tr("Nazwa zeszytu")), "setup-name-label");
        label->setFont(sized(label->font(), LABEL_SIZE, QFont::DemiBold));
        tint(label, "foreground");
        column->addWidget(label);

        field = new QLineEdit;
        field->setObjectName(QStringLiteral("setup-name"));
        field->setFixedHeight(BUTTON_HEIGHT);
        field->setFont(sized(field->font(), BUTTON_TEXT));
        components::style_text_field(field);
        // The field is tied to this very input object, which the workspace owns. That is why
        // refresh() builds the step again when another input takes its place, instead of keeping
        // the field.
        components::bind(field, &input);
        // Links the caption to the field, so that accessibility tools can announce the field by
        // it.
        label->setBuddy(field);
        column->addWidget(field);

        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, ROW_ABOVE, 0, 0);
        row->setSpacing(BUTTON_GAP);
        // Both buttons of this row keep their own width and take only the common height; the
        // stretch between them pushes them to opposite edges.
        QPushButton* back = components::button::secondary("setup-back", locale::tr("Wróć"), false);
        back->setFixedHeight(BUTTON_HEIGHT);
        on_click(back, [](const SetupServices& s, Workspace& w, QWidget&) { s.back(w); });
        QPushButton* parent = components::button::primary("setup-parent", locale::tr("Wybierz folder…"));
        parent->setFixedHeight(BUTTON_HEIGHT);
        on_click(parent, [](const SetupServices& s, Workspace& w, QWidget& window) { s.create_notebook(w, window); });
        row->addWidget(back);
        row->addStretch(1);
        row->addWidget(parent);
        column->addLayout(row);
        return step;
    }

    QPointer<Workspace> m_workspace;
    QPointer<QWidget> m_window;
    // Const and shared with the click handlers, so the services are fixed once the screen is made.
    std::shared_ptr<const SetupServices> m_services;
    Card* m_card = nullptr;
    QVBoxLayout* m_column = nullptr;
    QLabel* m_title = nullptr;
    // The step now in m_column, owned by the card as its child; null only until the first refresh.
    QWidget* m_step = nullptr;
    // The step shown and, on the naming step, the input its field is bound to.
    bool m_built = false;
    // Needed beside m_input: when the bound input is destroyed, m_input turns null just as on the
    // choice step, and the pointers alone would call the two steps equal while the naming widgets
    // are still shown.
    bool m_naming = false;
    QPointer<TextInput> m_input;
};

// An empty std::function tests false, so each service falls back by itself and a caller can
// replace just one of them.
template<typename Service>
void fill(Service& service, const Service& fallback)
{
    if (!service)
        service = fallback;
}

} // namespace

void leave_naming(Workspace& workspace)
{
    // Both resets come before notify, so whoever reacts to it already sees the choice step and no
    // error. Without a name input or an error the resets do nothing, and the notification is still
    // sent.
    workspace.setup_input.reset();
    workspace.error.reset();
    workspace.notify();
}

SetupServices default_services()
{
    SetupServices s;
    s.choose_folder = commands::choose_folder;
    s.start_new_notebook = commands::start_new_notebook;
    s.choose_markdown = commands::choose_markdown;
    // The port is looked up at the click and not when the services are made, so a port set later
    // is the one used.
    s.open_sync_dialog = [](Workspace& w) { w.ports().open_sync_dialog(std::nullopt); };
    s.back = leave_naming;
    s.create_notebook = commands::create_notebook;
    return s;
}

QWidget* onboarding(Workspace& workspace, QWidget& window, SetupServices services)
{
    const SetupServices defaults = default_services();
    fill(services.choose_folder, defaults.choose_folder);
    fill(services.start_new_notebook, defaults.start_new_notebook);
    fill(services.choose_markdown, defaults.choose_markdown);
    fill(services.open_sync_dialog, defaults.open_sync_dialog);
    fill(services.back, defaults.back);
    fill(services.create_notebook, defaults.create_notebook);
    // The screen comes back without a parent: the caller has to put it into a widget tree or
    // delete it.
    return new Screen(workspace, window, std::move(services));
}

void refresh_onboarding(QWidget* screen)
{
    // A null pointer or another kind of widget makes the cast null. It is a dynamic_cast because
    // Screen has no Q_OBJECT, which qobject_cast needs.
    if (auto* setup = dynamic_cast<Screen*>(screen))
        setup->refresh();
}

} // namespace tavrik_desktop::workspace::view::setup
