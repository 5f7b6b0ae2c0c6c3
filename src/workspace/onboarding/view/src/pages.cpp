/*
 * Builds the content of one wizard step: a scrolling column with title, form, back button, status
 * and error line, beside an illustration. The constructor creates the widgets and collects
 * closures in m_refreshers; refresh() runs them to copy the wizard's state, the current language
 * and the theme colours into the widgets, so a page can be updated in place. Clicks go the other
 * way, through action() into the wizard, whose new state a later refresh shows. The step and the
 * upload flag are fixed at construction, so a change of either needs a new page.
 */
#include "pages.h"

#include "tavrik_desktop/components/button.h"
#include "tavrik_desktop/components/element_id.h"
#include "tavrik_desktop/components/input.h"
#include "tavrik_desktop/profile/avatar.h"
#include "tavrik_desktop/profile/badge.h"
#include "tavrik_desktop/icons/assets.h"
#include "tavrik_desktop/icons/icon.h"
#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/text_input.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <array>
#include <string>

namespace tavrik_desktop::workspace::onboarding::view {

namespace {


using preferences::ThemePreference;

constexpr int REM = 16;

// Takes a pointer to member and reads the theme at the time of the call, so a refresher that calls
// it again picks up a changed theme. The HexArgb form keeps the alpha, and Qt style sheets accept
// it.
QString colour(theme::Hsla theme::Colours::* slot)
{
    return theme::to_qcolor(theme::kit().colours.*slot).name(QColor::HexArgb);
}

bool dark_active()
{
    return theme::kit().is_dark();
}

struct Look {
    const char* title;
    const char* picture;
};

// The titles are Polish source texts, used as keys for locale::tr() at each refresh, so they are
// not translated here. Done shares the look of Profile, and the upload flag matters for Restore
// alone.
Look look_of(Shown shown)
{
    switch (shown.step) {
    case Step::Welcome:
        return { "Witaj w Tavrik", "onboarding/welcome.png" };
    case Step::Choice:
        return { "Jak chcesz zacząć?", "onboarding/choice.png" };
    case Step::Email:
        return { "Zaloguj się do Tavrik", "onboarding/email.png" };
    case Step::Code:
        return { "Wpisz kod z e-maila", "onboarding/code.png" };
    case Step::Account:
        return { "Otwieranie konta", "onboarding/account.png" };
    case Step::Notebook:
        return { "Twój pierwszy zeszyt", "onboarding/notebook.png" };
    case Step::Restore:
        return shown.uploading ? Look { "Synchronizujemy Twój zeszyt", "onboarding/upload.png" }
                               : Look { "Pobieramy Twoje zeszyty", "onboarding/download.png" };
    case Step::Profile:
    case Step::Done:
        return { "Jak się do Ciebie zwracać?", "onboarding/profile.png" };
    }
    // Reached just for a value outside the enumerators. The switch has no default, so a compiler
    // can still warn when a new step is not handled.
    return { "", "" };
}

QLabel* label(QWidget* parent, int pixel_size = 14, int weight = 400)
{
    auto* l = new QLabel(parent);
    // Names, addresses and error texts from outside end up in these labels. As plain text, a name
    // such as <b>x</b> is shown literally and not read as markup.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    QFont font = l->font();
    font.setPixelSize(pixel_size);
    font.setWeight(static_cast<QFont::Weight>(weight));
    l->setFont(font);
    return l;
}

// The miniature window of an appearance tile: a side strip and an area with
// two bars, in the colours of the theme it stands for.
class Miniature final : public QWidget {
public:
    Miniature(ThemePreference theme, QWidget* parent) : QWidget(parent), m_theme(theme)
    {
        setFixedSize(64, 33);
        // The picture lies on top of a tile's button and must not take the click meant for it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(rect(), 4, 4);
        p.setClipPath(clip);
        // The two tests differ so that Automatic gets one half of each theme: it is not Light, so
        // the strip is dark, and it is not Dark, so the area is light.
        const QColor strip(m_theme == ThemePreference::Light ? "#d2c8cf" : "#413744");
        const QColor area(m_theme == ThemePreference::Dark ? "#26232a" : "#f0e8eb");
        p.fillRect(QRect(0, 0, 19, height()), strip);
        p.fillRect(QRect(19, 0, width() - 19, height()), area);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor("#bf809a"));
        p.drawRoundedRect(QRectF(19 + 4, 4, 21, 3), 1.5, 1.5);
        p.setBrush(QColor("#94858d"));
        // The second bar starts 4 px below the first: 4 from the top, 3 for the first bar and 4
        // between them put it at 11.
        p.drawRoundedRect(QRectF(19 + 4, 4 + 3 + 4, 32, 2), 1, 1);
    }

private:
    ThemePreference m_theme;
};

// A card's or tile's inner content lets clicks through to its button.
void pass_clicks(QWidget* content)
{
    // The attribute is set on the descendants that exist now, so this has to be called after the
    // content is complete. A widget added later would swallow clicks.
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    for (auto* child : content->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Gives a null pixmap when the asset is missing or cannot be decoded; the label then shows its
// coloured panel without a picture.
QPixmap illustration(const char* path)
{
    QPixmap picture;
    if (auto bytes = icons::Assets::load(path))
        picture.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<uint>(bytes->size()));
    // Scaling a null pixmap would only make Qt print a warning, so it is returned as it is.
    if (picture.isNull())
        return picture;
    // Keeps the proportions within 294 px each way, which leaves a margin in the 320 by 398 label.
    return picture.scaled(294, 294, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// A text that shows as much of itself as fits, elided in the middle, with
// the whole text as its tooltip: a long path keeps its start and its end.
class ElidedLabel final : public QLabel {
public:
    using QLabel::QLabel;
    void set_full_text(const QString& text)
    {
        // The full text is kept apart from the label's own, which may be shortened. Eliding the
        // shown text again could not bring back the lost middle when the label grows wider.
        m_full = text;
        setToolTip(text);
        elide();
    }
    // With a minimum width of 0 the layout may make the label narrower than its text. The normal
    // hint would let a long path push the neighbouring button out of the column.
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        // The room for the text has changed, so the cut is made anew from the full text.
        elide();
    }

private:
    void elide() { setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, std::max(0, width()))); }
    QString m_full;
};

// The tinted text input of the wizard's forms.
QLineEdit* field(TextInput* input, const char* id, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(id));
    edit->setFixedHeight(36);
    QFont font = edit->font();
    font.setPixelSize(14);
    edit->setFont(font);
    components::bind(edit, input);
    // Remembers which input the edit is bound to, so styled() can tell whether the pending focus
    // is meant for it. It is stored as void* and must be read back as exactly that type, or the
    // property reads as null.
    edit->setProperty("bound_input", QVariant::fromValue(static_cast<void*>(input)));
    return edit;
}

// One avatar of the Profile page: 80 px, the avatar drawn at 64 px for the
// name being typed, the primary border when it is the chosen one.
class AvatarChoice final : public QPushButton {
public:
    AvatarChoice(profile::Avatar avatar, std::size_t index, QWidget* parent) : QPushButton(parent), m_avatar(avatar)
    {
        setObjectName(components::ElementId("onboarding-avatar", std::uint64_t(index)).object_name());
        setFixedSize(80, 80);
        setCursor(Qt::PointingHandCursor);
        // The tile takes focus from the Tab key but not from a click, so choosing an avatar leaves
        // the cursor in the name field.
        setFocusPolicy(Qt::TabFocus);
    }

    void refresh(const std::string& name, bool chosen)
    {
        // The name counts for the initials avatar alone. The others compare an empty string with
        // an empty string, so typing redraws one tile and not all of them.
        const std::string shown = m_avatar == profile::Avatar::Initials ? name : std::string();
        const theme::Colours& colours = theme::kit().colours;
        // The first call always draws, as there is no picture yet. After that a new picture is
        // made when the name or the theme colours differ, not for a mere change of selection.
        if (!m_picture || m_name != shown || !(m_colours == colours)) {
            m_name = shown;
            m_colours = colours;
            // The old picture is a child of this button and would stay visible under the new one.
            // Deleting the null pointer of the first call does nothing.
            delete m_picture;
            const QColor accent = theme::to_qcolor(colours.sidebar_accent);
            const QColor accent_text = theme::to_qcolor(colours.sidebar_accent_foreground);
            m_picture = profile::render(m_avatar, shown, 64, { accent, accent_text }, profile::Place::Other, 0, this);
            m_picture->setAttribute(Qt::WA_TransparentForMouseEvents);
            // Centred by hand because the button has no layout: a 64 px picture in the 80 px
            // button lands at 8, 8.
            m_picture->move((width() - m_picture->width()) / 2, (height() - m_picture->height()) / 2);
            // A child created under a parent that is already visible stays hidden until it is
            // shown, which is the case for each redraw after the first.
            m_picture->show();
        }
        setToolTip(qt(profile::label(m_avatar)));
        setProperty("selected", chosen);
        // The border is 2 px wide in both states and merely turns transparent, so selecting a tile
        // does not change its inner geometry.
        setStyleSheet(QStringLiteral("QPushButton { border: 2px solid %1; border-radius: 12px; background-color: %2; }")
                          .arg(chosen ? colour(&theme::Colours::primary) : QStringLiteral("transparent"),
                              chosen ? colour(&theme::Colours::list_active) : QStringLiteral("transparent")));
    }

private:
    profile::Avatar m_avatar;
    QWidget* m_picture = nullptr;
    std::string m_name;
    theme::Colours m_colours;
};

// A line holding one widget at its start.
QHBoxLayout* line_of(QWidget* widget)
{
    // The widget sits at index 0 and the stretch at 1. Callers that add a second button use
    // insertWidget(1, ...), which puts it between the two; addWidget() would push it to the far
    // end.
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(widget);
    line->addStretch(1);
    return line;
}

} // namespace

// Wraps an operation for use as a signal handler. It holds the wizard through a QPointer, so a
// click or text change delivered after the wizard is gone does nothing. The page itself is not
// captured; the context object given to connect() ends the connection when that widget goes.
std::function<void()> Page::action(std::function<void(Wizard&)> operation)
{
    QPointer<Wizard> weak = m_wizard;
    return [weak, operation = std::move(operation)] {
        if (weak)
            operation(*weak);
    };
}

// Builds the column from top to bottom in the order title, body, back button, status, error. The
// code that builds the body expects the column to have its vertical layout already. Texts, colours
// and visibility are left to the refreshers, which the call at the end runs for the first time.
Page::Page(Wizard& wizard, Shown shown, QWidget* parent) : QWidget(parent), m_wizard(&wizard), m_shown(shown)
{
    setObjectName(QStringLiteral("wizard-page-%1").arg(index_of(shown.step)));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(int(1.5 * REM), 0, int(1.5 * REM), 0);
    row->setSpacing(int(1.5 * REM));
    row->setAlignment(Qt::AlignCenter);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(components::ElementId("wizard-scroll", std::uint64_t(index_of(shown.step))).object_name());
    // The holder is stretched to the size of the viewport, so the stretches above and below the
    // column can centre it. When the content is taller than the window they shrink to nothing and
    // the area scrolls, while the illustration stays in place.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumWidth(0);
    scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    auto* holder = new QWidget;
    holder->setAutoFillBackground(false);
    auto* centring = new QVBoxLayout(holder);
    centring->setContentsMargins(0, REM, 0, REM);
    centring->addStretch(1);
    auto* column = new QWidget(holder);
    column->setObjectName(QStringLiteral("wizard-column"));
    // The column may shrink with a narrow window but does not grow past 440 px, which keeps the
    // lines of text readable.
    column->setMaximumWidth(440);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(int(0.75 * REM));
    centring->addWidget(column);
    centring->addStretch(1);
    scroll->setWidget(holder);
    row->addWidget(scroll, 1);

    m_illustration = new QLabel(this);
    m_illustration->setObjectName(QStringLiteral("wizard-illustration"));
    m_illustration->setFixedSize(320, 398);
    m_illustration->setAlignment(Qt::AlignCenter);
    // Chosen once, for the step and flag given to the constructor. refresh() changes the panel
    // colour behind the picture but not the picture.
    m_illustration->setPixmap(illustration(look_of(shown).picture));
    row->addWidget(m_illustration, 0);

    // 1. The title.
    auto* title = label(column, 32, 700);
    title->setObjectName(QStringLiteral("wizard-title"));
    stack->addWidget(title);
    // The spacer comes to 12 - 12 + 12 = 12 px. It is added to the layout's own spacing, so the
    // title stands further from the body than the other rows from each other.
    stack->addSpacing(int(0.75 * REM) - stack->spacing() + int(0.75 * REM));
    const char* title_source = look_of(shown).title;
    // The captured pointer leads to a string literal, which lives as long as the program.
    // Translating at each refresh lets the title follow a language change without a new page.
    m_refreshers.push_back([title, title_source](Wizard&) { title->setText(qt(locale::tr(title_source))); });

    // 2. The body.
    if (shown.step == Step::Welcome)
        welcome(column);
    else if (shown.step == Step::Choice)
        choice(column);
    else if (shown.step == Step::Email)
        email(column);
    else if (shown.step == Step::Code)
        code(column);
    else if (shown.step == Step::Account)
        account(column);
    else if (shown.step == Step::Notebook)
        notebook(column);
    else if (shown.step == Step::Restore)
        restore(column);
    else if (shown.step == Step::Profile || shown.step == Step::Done)
        profile(column);

    // 3. The back button.
    if (auto target = back_target(shown.step, wizard.progress.user.has_value())) {
        // The button is made just when the step has a target at construction. The click goes to
        // the target captured then.
        auto* back = components::button::action("back", column);
        const Step to = *target;
        connect(back, &QPushButton::clicked, back, action([to](Wizard& w) { w.select_step(to); }));
        auto* line = new QHBoxLayout;
        line->addWidget(back);
        line->addStretch(1);
        stack->addLayout(line);
        m_refreshers.push_back([back, to, step = shown.step](Wizard& w) {
            back->setText(qt(locale::tr("Wróć")));
            back->setEnabled(!w.busy && !w.browser_login);
            // A sign-in can change or remove the target while the page is open. The button is then
            // hidden, as its click would still lead to the old step.
            back->setVisible(back_target(step, w.progress.user.has_value()) == to);
        });
    }

    // 4. The status: the browser sign-in notice, or the waiting line.
    auto* status = label(column, int(0.875 * REM));
    status->setObjectName(QStringLiteral("wizard-status"));
    auto* cancel = components::button::action("cancel-browser-login", column);
    connect(cancel, &QPushButton::clicked, cancel, action([](Wizard& w) { w.cancel_browser_login(); }));
    stack->addWidget(status);
    auto* cancel_line = new QHBoxLayout;
    cancel_line->addWidget(cancel);
    cancel_line->addStretch(1);
    stack->addLayout(cancel_line);
    // The sign-in has its own state apart from busy, so either one shows the line, and the sign-in
    // text wins when both hold. Cancelling is offered for the sign-in alone.
    m_refreshers.push_back([status, cancel](Wizard& w) {
        const bool signing_in = w.browser_login != nullptr;
        status->setVisible(signing_in || w.busy);
        status->setText(signing_in ? qt(locale::tr("Dokończ logowanie w przeglądarce.")) : qt(locale::tr("Proszę czekać…")));
        status->setStyleSheet(QStringLiteral("color: %1;").arg(colour(&theme::Colours::muted_foreground)));
        cancel->setVisible(signing_in);
        cancel->setText(qt(locale::tr("Anuluj logowanie")));
    });

    // 5. The error line, as the failure gave it.
    auto* error = label(column, 14);
    error->setObjectName(QStringLiteral("wizard-error"));
    // Lets the user select the message with the mouse, for example to copy it into a report.
    error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stack->addWidget(error);
    m_refreshers.push_back([error](Wizard& w) {
        error->setVisible(w.error.has_value());
        error->setText(w.error ? QString::fromStdString(*w.error) : QString());
        error->setStyleSheet(QStringLiteral("color: %1;").arg(colour(&theme::Colours::danger)));
    });

    // Runs after the last refresher is added. Before this call the labels and most buttons have no
    // text, and the cancel button and error line are not yet hidden.
    refresh();
}

void Page::welcome(QWidget* column)
{
    // The cast relies on the constructor, which gave the column a QVBoxLayout before calling this.
    // The other body functions depend on the same thing.
    auto* stack = static_cast<QVBoxLayout*>(column->layout());
    auto* language_label = label(column);
    stack->addWidget(language_label);
    auto* language = components::button::dropdown("setup-language", column);
    auto* menu = new QMenu(language);
    menu->setObjectName(QStringLiteral("setup-language-menu"));
    // Both names are written in their own language and not passed through tr(), so a user can find
    // the right one whatever language is active.
    std::array<QAction*, 2> items {
        menu->addAction(QStringLiteral("Polski")),
        menu->addAction(QStringLiteral("English")),
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i]->setCheckable(true);
        // The index ties the choice to the order of the items above: 0 is Polish and 1 is English.
        // The check marks set in the refresher below use the same order.
        const auto chosen = i == 0 ? preferences::Language::Polish : preferences::Language::English;
        connect(items[i], &QAction::triggered, this, action([chosen](Wizard& w) {
            w.preferences.language = chosen;
            // The language is switched before the default name is translated. The key is the
            // Polish text either way: going to English, "Moje notatki" becomes "My notes", and
            // going back, "My notes" becomes "Moje notatki".
            locale::set(chosen == preferences::Language::English);
            const QString name = w.notebook_input->text();
            // Only the default name follows the language; a typed one stays.
            if (name == QStringLiteral("Moje notatki") || name == QStringLiteral("My notes"))
                w.notebook_input->set_text(qt(locale::tr("Moje notatki")));
            // Announces the change, so that the page and its translated texts are refreshed.
            w.notify();
        }));
    }
    // Opened by hand: QPushButton::setMenu would add Qt's arrow beside the
    // kit's caret.
    connect(language, &QPushButton::clicked, menu, [language, menu] {
        menu->popup(language->mapToGlobal(QPoint(0, language->height())));
    });
    auto* language_line = new QHBoxLayout;
    language_line->addWidget(language);
    language_line->addStretch(1);
    stack->addLayout(language_line);

    auto* appearance_label = label(column);
    stack->addWidget(appearance_label);
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(int(0.5 * REM));
    // The name serves twice: as the id of the button and as the source text of its caption.
    struct Tile {
        const char* name;
        ThemePreference value;
    };
    std::vector<std::pair<QPushButton*, Tile>> made;
    for (Tile tile : { Tile { "Systemowy", ThemePreference::Automatic }, Tile { "Jasny", ThemePreference::Light },
                       Tile { "Ciemny", ThemePreference::Dark } }) {
        auto* button = components::button::action(tile.name, column);
        // Adds up to 77 px: 33 for the miniature, 4 between it and the caption, 20 for the caption
        // and 10 of margin above and below.
        button->setFixedHeight(33 + 4 + 20 + 2 * 10);
        button->setMinimumWidth(96);
        auto* content = new QWidget(button);
        auto* inner = new QVBoxLayout(content);
        inner->setContentsMargins(10, 10, 10, 10);
        inner->setSpacing(int(0.25 * REM));
        inner->addWidget(new Miniature(tile.value, content), 0, Qt::AlignHCenter);
        auto* caption = label(content, 13);
        caption->setAlignment(Qt::AlignHCenter);
        caption->setWordWrap(false);
        inner->addWidget(caption, 0, Qt::AlignHCenter);
        auto* fill = new QVBoxLayout(button);
        fill->setContentsMargins(0, 0, 0, 0);
        // The content covers the whole button, so without pass_clicks() it would receive each
        // press and the button would never be clicked.
        fill->addWidget(content);
        pass_clicks(content);
        const ThemePreference value = tile.value;
        connect(button, &QPushButton::clicked, button, action([value](Wizard& w) {
            w.preferences.theme = value;
            // Applied at once, so the user sees the theme while choosing. The notification after
            // it lets the refreshers read the new colours into their style sheets.
            w.ports().apply_theme(w.preferences);
            w.notify();
        }));
        const char* name = tile.name;
        m_refreshers.push_back([button, caption, name, value](Wizard& w) {
            caption->setText(qt(locale::tr(name)));
            const bool selected = w.preferences.theme == value;
            button->setProperty("selected", selected);
            // The empty sheet removes the border and fill of the selected state, so the button
            // falls back to its usual look.
            button->setStyleSheet(selected
                    ? QStringLiteral("QPushButton { border: 2px solid %1; background-color: %2; }")
                          .arg(colour(&theme::Colours::primary), colour(&theme::Colours::list_active))
                    : QString());
        });
        tiles->addWidget(button);
        made.push_back({ button, tile });
    }
    tiles->addStretch(1);
    stack->addLayout(tiles);

    auto* primary = next("Dalej", [](const Wizard& w) { return w.busy; }, column);
    auto* next_line = new QHBoxLayout;
    next_line->addWidget(primary);
    next_line->addStretch(1);
    stack->addSpacing(int(0.25 * REM));
    stack->addLayout(next_line);

    // Captures by value, the array of actions included, because these locals are gone when the
    // function returns and the closure runs for as long as the page exists.
    m_refreshers.push_back([=](Wizard& w) {
        language_label->setText(qt(locale::tr("Język")));
        appearance_label->setText(qt(locale::tr("Wygląd")));
        const bool english = w.preferences.language == preferences::Language::English;
        language->setText(english ? QStringLiteral("English") : QStringLiteral("Polski"));
        // A checkable action flips its own mark when triggered, so picking the current language
        // again would clear it. Setting both marks from the preference puts that right after each
        // choice.
        items[0]->setChecked(!english);
        items[1]->setChecked(english);
    });
}

// Makes the primary button of a step. It calls submit(), which acts on the wizard's current step,
// so the pages differ just in caption and gate. The gate returns true to disable the button; as a
// plain function pointer it accepts a lambda only if that captures nothing.
QPushButton* Page::next(const char* caption, bool (*gate)(const Wizard&), QWidget* column)
{
    auto* button = components::button::action("setup-next", column);
    components::button::set_variant(button, components::button::Variant::Primary);
    connect(button, &QPushButton::clicked, button, action([](Wizard& w) { w.submit(); }));
    m_refreshers.push_back([button, caption, gate](Wizard& w) {
        button->setText(qt(locale::tr(caption)));
        // A running browser sign-in blocks the button whatever the gate says, so pages whose gate
        // is always false are covered too.
        button->setEnabled(!w.browser_login && !gate(w));
    });
    return button;
}

void Page::choice(QWidget* column)
{
    auto* stack = static_cast<QVBoxLayout*>(column->layout());
    struct Card {
        const char* id;
        const char* icon;
        const char* title;
        const char* description;
        Step target;
    };
    // Having an account and creating one both lead to the Email step, so the difference lies in
    // the words. These cards call select_step() directly, and the page has no primary button.
    for (Card card : {
             Card { "signin", "icons/user-round.svg", "Mam już konto", "Pobierz swoje zeszyty.", Step::Email },
             Card { "signup", "icons/plus.svg", "Utwórz konto", "Synchronizuj zeszyty między urządzeniami.", Step::Email },
             Card { "offline", "icons/book.svg", "Korzystaj offline", "Konto możesz dodać później.", Step::Notebook },
         }) {
        auto* button = components::button::action(card.id, column);
        button->setFixedHeight(64);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto* content = new QWidget(button);
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(14, 8, 12, 8);
        row->setSpacing(int(0.75 * REM));
        row->addWidget(icons::icon(card.icon, 22, content), 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(int(0.25 * REM));
        auto* title = label(content, 14, 600);
        auto* description = label(content, int(0.875 * REM));
        texts->addWidget(title);
        texts->addWidget(description);
        row->addLayout(texts, 1);
        row->addWidget(icons::icon("icons/chevron-right.svg", 15, content), 0, Qt::AlignVCenter);
        auto* fill = new QHBoxLayout(button);
        fill->setContentsMargins(0, 0, 0, 0);
        fill->addWidget(content);
        // Comes after the icons and texts have been added, since it reaches only the children that
        // are there.
        pass_clicks(content);
        const Step target = card.target;
        connect(button, &QPushButton::clicked, button, action([target](Wizard& w) { w.select_step(target); }));
        // The card is captured by value because the loop variable is gone afterwards; its pointers
        // lead to string literals and stay valid.
        m_refreshers.push_back([title, description, card](Wizard&) {
            title->setText(qt(locale::tr(card.title)));
            description->setText(qt(locale::tr(card.description)));
            description->setStyleSheet(QStringLiteral("color: %1;").arg(colour(&theme::Colours::muted_foreground)));
        });
        stack->addWidget(button);
    }
}

// Gives an edit made by field() the theme's look and, if the wizard is waiting for it, the focus.
// An edit without the bound_input property is still styled but never matches the pending focus.
QLineEdit* Page::styled(QLineEdit* edit)
{
    // The focus asked for before this page existed.
    if (m_wizard->focus_pending && edit->property("bound_input").value<void*>() == m_wizard->focus_pending) {
        // Qt remembers a focus request on a widget that is not visible yet and grants it when it
        // appears. The request is cleared next, so a later page with the same input does not take
        // the focus again.
        edit->setFocus();
        m_wizard->focus_pending = nullptr;
    }
    m_refreshers.push_back([edit](Wizard&) {
        edit->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                                           " border-radius: 6px; padding: 0 10px; selection-background-color: %4; }"
                                           " QLineEdit:focus { border-color: %5; }")
                                .arg(colour(&theme::Colours::background), colour(&theme::Colours::foreground),
                                    colour(&theme::Colours::input), colour(&theme::Colours::selection),
                                    colour(&theme::Colours::ring)));
    });
    return edit;
}

// The row with the chosen folder and its change button, shared by the Notebook page and the
// download form of Restore.
QWidget* Page::location(QWidget* column)
{
    auto* row = new QWidget(column);
    row->setObjectName(QStringLiteral("wizard-location"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(int(0.5 * REM));
    auto* path = new ElidedLabel(row);
    path->setObjectName(QStringLiteral("wizard-location-path"));
    path->setTextFormat(Qt::PlainText);
    // The layout ignores the width the text would like and gives the label what the button leaves
    // over. Shortening the text therefore cannot change the width it was shortened for.
    path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont small = path->font();
    small.setPixelSize(int(0.875 * REM));
    path->setFont(small);
    layout->addWidget(path, 1, Qt::AlignVCenter);
    auto* change = components::button::action("pick-folder", row);
    connect(change, &QPushButton::clicked, change, action([change](Wizard& w) {
        // The window is looked up at the click and not when the row is built, as the page may not
        // yet be inside its final window at that time.
        w.pick_folder(false, *change->window());
    }));
    layout->addWidget(change, 0, Qt::AlignVCenter);
    m_refreshers.push_back([path, change](Wizard& w) {
        // Without a parent the label shows a prompt in place of a path. The full text is set again
        // at each refresh, so both a new folder and a new language take effect.
        path->set_full_text(w.progress.parent ? QString::fromStdString(w.progress.parent->string())
                                              : qt(locale::tr("Wybierz folder")));
        path->setStyleSheet(QStringLiteral("color: %1;").arg(colour(&theme::Colours::muted_foreground)));
        change->setText(qt(locale::tr("Zmień")));
        change->setEnabled(!w.busy && !w.browser_login);
    });
    return row;
}

void Page::notebook(QWidget* column)
{
    auto* stack = static_cast<QVBoxLayout*>(column->layout());
    auto* name_label = label(column);
    stack->addWidget(name_label);
    // The edit is bound to the wizard's own input, so the typed name outlives this page and is
    // still there when the user comes back to the step.
    stack->addWidget(styled(field(m_wizard->notebook_input.get(), "notebook-name", column)));
    auto* place_label = label(column);
    stack->addWidget(place_label);
    stack->addWidget(location(column));
    auto* primary = next("Utwórz zeszyt", [](const Wizard& w) { return w.busy; }, column);
    stack->addSpacing(int(0.25 * REM));
    auto* buttons = line_of(primary);
    // Only offline: a signed-in user's notebook is made for the account.
    auto* existing = components::button::action("existing-folder", column);
    connect(existing, &QPushButton::clicked, existing, action([existing](Wizard& w) {
        // Works on an existing folder, unlike the primary button, which goes through submit() and
        // makes a new notebook under the place shown above.
        w.notebook_form(*existing->window());
    }));
    // Index 1 lies between the primary button and the stretch that line_of() put at the end.
    buttons->insertWidget(1, existing);
    stack->addLayout(buttons);
    m_refreshers.push_back([name_label, place_label, existing](Wizard& w) {
        name_label->setText(qt(locale::tr("Nazwa zeszytu")));
        place_label->setText(qt(locale::tr("Lokalizacja")));
        existing->setText(qt(locale::tr("Otwórz istniejący folder")));
        // Checked at each refresh, since the wizard can gain or lose its user while the page stays
        // open.
        existing->setVisible(!w.progress.user);
        existing->setEnabled(!w.busy && !w.browser_login);
    });
}

// Name, avatars and the two ways to finish. The name input belongs to the wizard, not to the page,
// so its text_changed connection uses the page as context and ends with it; rebuilt pages do not
// pile up handlers on the same input.
void Page::profile(QWidget* column)
{
    auto* stack = static_cast<QVBoxLayout*>(column->layout());
    auto* name_label = label(column);
    stack->addWidget(name_label);
    stack->addWidget(styled(field(m_wizard->name_input.get(), "profile-name", column)));
    // The initials avatar shows the name as it is typed.
    connect(m_wizard->name_input.get(), &TextInput::text_changed, this, action([](Wizard& w) { w.notify(); }));
    auto* avatar_label = label(column);
    stack->addWidget(avatar_label);
    // Nine in a grid of five columns: the row wraps within the column.
    auto* avatars = new QWidget(column);
    avatars->setObjectName(QStringLiteral("onboarding-avatars"));
    auto* grid = new QGridLayout(avatars);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(int(0.5 * REM));
    std::vector<AvatarChoice*> choices;
    // The loop index becomes part of the tile's object name, so the names follow the order of
    // AVATARS.
    for (std::size_t i = 0; i < profile::AVATARS.size(); ++i) {
        const profile::Avatar avatar = profile::AVATARS[i];
        auto* choice = new AvatarChoice(avatar, i, avatars);
        connect(choice, &QPushButton::clicked, choice, action([avatar](Wizard& w) {
            w.preferences.avatar = avatar;
            w.notify();
        }));
        // Fills row by row: index 4 ends the first row at column 4, and index 7 lands in row 1,
        // column 2.
        grid->addWidget(choice, int(i / 5), int(i % 5));
        choices.push_back(choice);
    }
    // Column 5 holds no tile. It takes the spare width, so the tiles stay together at the left
    // instead of spreading across the column.
    grid->setColumnStretch(5, 1);
    stack->addWidget(avatars);
    auto* primary = next("Otwórz zeszyt", [](const Wizard& w) { return w.busy; }, column);
    auto* skip = components::button::action("skip", column);
    // The argument true means finishing without the typed name, whereas the primary button goes
    // through submit().
    connect(skip, &QPushButton::clicked, skip, action([](Wizard& w) { w.finish_profile(true); }));
    auto* buttons = line_of(primary);
    buttons->insertWidget(1, skip);
    stack->addSpacing(int(0.25 * REM));
    stack->addLayout(buttons);
    // The vector is copied into the closure, but the tiles belong to the avatars widget, which is
    // part of this page, so the pointers stay good for as long as the refresher can run.
    m_refreshers.push_back([name_label, avatar_label, choices, skip](Wizard& w) {
        name_label->setText(qt(locale::tr("Imię")));
        avatar_label->setText(qt(locale::tr("Awatar")));
        // The text is passed on as typed, without trimming, so the initials tile follows each key
        // press.
        const std::string typed = w.name_input->text().toStdString();
        // The tiles were added in the order of AVATARS, so one index serves both lists. At most
        // one tile compares equal to the chosen avatar and gets the border.
        for (std::size_t i = 0; i < choices.size(); ++i)
            choices[i]->refresh(typed, w.preferences.avatar == profile::AVATARS[i]);
        skip->setText(qt(locale::tr("Pomiń na razie")));
        skip->setEnabled(!w.busy && !w.browser_login);
    });
}

// Offers two ways in on one page: the provider buttons start a sign-in in the browser, while the
// address field and the primary button ask for a code by e-mail.
void Page::email(QWidget* column)
{
    auto* stack = static_cast<QVBoxLayout*>(column->layout());
    auto* providers = new QHBoxLayout;
    providers->setSpacing(int(0.5 * REM));
    struct Provider {
        const char* id;
        const char* caption;
        SignInProvider value;
    };
    for (Provider provider : { Provider { "apple", "Zaloguj przez Apple", SignInProvider::Apple },
                               Provider { "google", "Zaloguj przez Google", SignInProvider::Google } }) {
        auto* button = components::button::action(provider.id, column);
        const SignInProvider value = provider.value;
        connect(button, &QPushButton::clicked, button, action([value](Wizard& w) { w.sign_in_with_browser(value); }));
        const char* caption = provider.caption;
        m_refreshers.push_back([button, caption](Wizard& w) {
            button->setText(qt(locale::tr(caption)));
            // Both buttons are held while either a request or a sign-in runs, so a second sign-in
            // cannot be started beside the first.
            button->setEnabled(!w.busy && !w.browser_login);
        });
        providers->addWidget(button);
    }
    providers->addStretch(1);
    stack->addLayout(providers);
    auto* hint = label(column);
    stack->addWidget(hint);
    auto* address_label = label(column);
    stack->addWidget(address_label);
    // The input is the wizard's, so the address is still filled in when the user returns from the
    // Code page to correct it.
    stack->addWidget(styled(field(m_wizard->email_input.get(), "email-input", column)));
    auto* primary = next("Wyślij kod", [](const Wizard& w) { return w.busy; }, column);
    stack->addSpacing(int(0.25 * REM));
    stack->addLayout(line_of(primary));
    m_refreshers.push_back([hint, address_label](Wizard&) {
        hint->setText(qt(locale::tr("Wyślemy Ci kod dostępu do Tavrik.")));
        hint->setStyleSheet(QStringLiteral("color: %1;").arg(colour(&theme::Colours::muted_foreground)));
        address_label->setText(qt(locale::tr("Adres e-mail")));
    });
}

void Page::code(QWidget* column)
{
    auto* stack = static_cast<QVBoxLayout*>(column->layout());
    auto* sent_to = label(column);
    sent_to->setObjectName(QStringLiteral("code-sent-to"));
    stack->addWidget(sent_to);
    auto* code_label = label(column);
    stack->addWidget(code_label);
    stack->addWidget(styled(field(m_wizard->code_input.get(), "code-input", column)));
    auto* primary = next("Potwierdź kod", [](const Wizard& w) { return w.busy; }, column);
    auto* resend = components::button::action("resend", column);
    // Asks for another code directly. submit() would act on the code typed so far instead.
    connect(resend, &QPushButton::clicked, resend, action([](Wizard& w) { w.send_code(); }));
    auto* edit = components::button::action("email-edit", column);
    connect(edit, &QPushButton::clicked, edit, action([](Wizard& w) { w.select_step(Step::Email); }));
    // The other two under the primary: with the countdown in Polish the
    // three do not fit one line of the column.
    auto* others = line_of(resend);
    others->setSpacing(int(0.5 * REM));
    others->insertWidget(1, edit);
    stack->addSpacing(int(0.25 * REM));
    stack->addLayout(line_of(primary));
    stack->addLayout(others);
    m_refreshers.push_back([sent_to, code_label, resend, edit](Wizard& w) {
        // Shows the address kept in w.email and not the text of the input.
        sent_to->setText(qt(locale::tr("Kod wysłaliśmy na")) + QLatin1Char(' ') + QString::fromStdString(w.email));
        sent_to->setStyleSheet(QStringLiteral("color: %1;").arg(colour(&theme::Colours::muted_foreground)));
        code_label->setText(qt(locale::tr("Kod (8 cyfr)")));
        // The remaining time is worked out at each refresh, so the number moves only as often as
        // the page is refreshed. With 12 seconds left the caption ends in "(12 s)"; at 0 the
        // suffix goes and the button becomes available.
        const int left = seconds_until(w.resend_at, w.now());
        resend->setText(left > 0 ? qt(locale::tr("Wyślij kod ponownie")) + QStringLiteral(" (%1 s)").arg(left)
                                 : qt(locale::tr("Wyślij kod ponownie")));
        // A browser sign-in alone leaves it: only the countdown and a request hold it.
        resend->setEnabled(left == 0 && !w.busy);
        edit->setText(qt(locale::tr("Zmień adres")));
        edit->setEnabled(!w.busy && !w.browser_login);
    });
}

// Holds nothing to fill in: the work runs by itself, and the buttons offer a way on when it has
// stopped without leaving the step.
void Page::account(QWidget* column)
{
    auto* stack = static_cast<QVBoxLayout*>(column->layout());
    // The gate never disables this button, because the refresher below hides it while the wizard
    // is busy. The status line speaks for the page during that time.
    auto* primary = next("Spróbuj ponownie", [](const Wizard&) { return false; }, column);
    auto* reauth = components::button::action("reauth", column);
    connect(reauth, &QPushButton::clicked, reauth, action([](Wizard& w) { w.select_step(Step::Email); }));
    auto* buttons = line_of(primary);
    buttons->insertWidget(1, reauth);
    stack->addLayout(buttons);
    m_refreshers.push_back([primary, reauth](Wizard& w) {
        primary->setVisible(!w.busy);
        reauth->setVisible(!w.busy);
        reauth->setText(qt(locale::tr("Zmień konto")));
        reauth->setEnabled(!w.browser_login);
    });
}

namespace {

// The restore progress: a 6 px rounded track and the done share over it.
class ProgressBar final : public QWidget {
public:
    explicit ProgressBar(QWidget* parent) : QWidget(parent)
    {
        setFixedHeight(6);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void set_fraction(float fraction)
    {
        // Keeps the share within the track whatever is passed in: 1.25 is drawn as full and a
        // negative value as empty.
        m_fraction = std::clamp(fraction, 0.0F, 1.0F);
        update();
    }
    float fraction() const { return m_fraction; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Half the height gives fully round ends: 3 px for the fixed height of 6.
        const double radius = height() / 2.0;
        p.setBrush(theme::to_qcolor(theme::kit().colours.muted));
        p.drawRoundedRect(QRectF(rect()), radius, radius);
        // At zero the track alone is drawn.
        if (m_fraction <= 0)
            return;
        p.setBrush(theme::to_qcolor(theme::kit().colours.primary));
        // Painted after the track and from the left, so a share of 0.25 covers the first quarter
        // of it.
        p.drawRoundedRect(QRectF(0, 0, width() * double(m_fraction), height()), radius, radius);
    }

private:
    float m_fraction = 0;
};

} // namespace

// Makes one of two forms. A download shows the location, a count, a bar and a line for each
// notebook; an upload shows just the button. The flag comes from the constructor, so a page does
// not turn from one form into the other.
void Page::restore(QWidget* column)
{
    auto* stack = static_cast<QVBoxLayout*>(column->layout());
    // These three stay null on the upload form and are set together on the download form, so the
    // refresher needs to test just one of them.
    QLabel* count = nullptr;
    ProgressBar* bar = nullptr;
    QWidget* lines = nullptr;
    if (!m_shown.uploading) {
        stack->addWidget(location(column));
        count = label(column);
        count->setObjectName(QStringLiteral("restore-count"));
        stack->addWidget(count);
        bar = new ProgressBar(column);
        bar->setObjectName(QStringLiteral("restore-bar"));
        stack->addWidget(bar);
        lines = new QWidget(column);
        lines->setObjectName(QStringLiteral("restore-notebooks"));
        auto* list = new QVBoxLayout(lines);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(int(0.25 * REM));
        stack->addWidget(lines);
    }
    auto* primary = next("Kontynuuj synchronizację", [](const Wizard&) { return false; }, column);
    stack->addSpacing(int(0.25 * REM));
    stack->addLayout(line_of(primary));
    m_refreshers.push_back([primary, count, bar, lines](Wizard& w) {
        // Hidden while work runs and offered again when it stops, as the way to carry on after a
        // failure.
        primary->setVisible(!w.busy);
        if (!count)
            return;
        count->setText(qt(locale::tr("Pobrano zeszyty"))
            + QStringLiteral(" %1 / %2").arg(w.progress.restored.size()).arg(w.remote_notebooks.size()));
        // Before the list of notebooks has arrived its size is 0, and the divisor is raised to 1
        // so that the result is 0 and not a division by zero. With 1 of 4 restored the bar stands
        // at 0.25.
        bar->set_fraction(static_cast<float>(w.progress.restored.size())
            / static_cast<float>(std::max<std::size_t>(w.remote_notebooks.size(), 1)));
        // One plain-text line per server notebook, marked by its id.
        auto* list = static_cast<QVBoxLayout*>(lines->layout());
        // The direct children come in the order they were created, which is also their order in
        // the layout, so made[i] is the line at position i. Existing lines are reused, and the two
        // loops below just fit their number to the list.
        auto made = lines->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
        // Taken from the end, so the remaining lines keep their positions. Deleting a label also
        // removes it from the layout.
        while (made.size() > qsizetype(w.remote_notebooks.size()))
            delete made.takeLast();
        while (made.size() < qsizetype(w.remote_notebooks.size())) {
            auto* line = label(lines, int(0.875 * REM));
            line->setWordWrap(false);
            // Besides placing the label, the layout sees to it that a child added to a visible
            // parent gets shown, so no show() is needed here.
            list->addWidget(line);
            made.push_back(line);
        }
        for (std::size_t i = 0; i < w.remote_notebooks.size(); ++i) {
            const RemoteNotebook& notebook = w.remote_notebooks[i];
            // Matched by id and not by position or name, so two notebooks with the same name are
            // marked separately.
            const bool done = w.progress.restored.contains(notebook.id);
            // Name and text are written anew at each refresh, because a reused line may now stand
            // for a different notebook.
            made[qsizetype(i)]->setObjectName(QStringLiteral("restore-line-%1").arg(i));
            made[qsizetype(i)]->setText((done ? QStringLiteral("\u2713") : QStringLiteral("\u25CB"))
                + QStringLiteral("  ") + QString::fromStdString(notebook.name));
        }
    });
}

// Brings the page up to date with the wizard without rebuilding it, and does nothing once the
// wizard is gone. It may run at any time and repeatedly, so a refresher has to set its widgets
// from the state and not add to what is there.
void Page::refresh()
{
    if (!m_wizard)
        return;
    // A style sheet set again re-polishes the picture even when unchanged.
    const QString sheet = QStringLiteral("QLabel { background-color: %1; border-radius: 12px; }")
                              .arg(dark_active() ? QStringLiteral("#332b34") : QStringLiteral("#f4eae3"));
    if (m_illustration->styleSheet() != sheet)
        m_illustration->setStyleSheet(sheet);
    // Runs in the order of registration. A refresher must not add another one to the list, as that
    // could invalidate the loop over it.
    for (const auto& refresher : m_refreshers)
        refresher(*m_wizard);
}

} // namespace tavrik_desktop::workspace::onboarding::view
