// The page bodies of the settings window, the row builder and the choice
// menus. A body is built once; what it shows of the draft is refreshed in
// place by the callbacks it registers on the window.
#include "tavrik_desktop/workspace/view/settings/settings_window.h"

#include "tavrik_desktop/components/button.h"
#include "tavrik_desktop/components/input.h"
#include "tavrik_desktop/components/settings_card.h"
#include "tavrik_desktop/components/toggle.h"
#include "tavrik_desktop/icons/icon.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/profile/badge.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/view/header/header_bar.h"

#include "version.h"

#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

#include <limits>
#include <utility>
#include <vector>

namespace tavrik_desktop::workspace::view::settings {

using preferences::Preferences;

namespace {

// "&" would make a mnemonic of the next letter.
QString caption(std::string_view text)
{
    // A label "A & B" becomes "A && B", which Qt draws with one plain ampersand and no shortcut.
    // Text for buttons and menu entries goes through here; QLabel texts in this file don't.
    return qt(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Pairs of a value and its label, in menu order. The label is the untranslated key, passed to
// locale::tr() each time it is shown, so it has to outlive the closures that copy the list; string
// literals do.
template<typename Enum>
using Choices = std::vector<std::pair<Enum, const char*>>;

// Linear search, the first match wins. A value missing from the list falls through to the return
// after the loop, so each value a draft can hold needs an entry in the list of its page.
const char* label_of(const auto& choices, auto value)
{
    for (const auto& [choice, label] : choices)
        if (choice == value)
            return label;
    return "";
}

// A choice menu over one enumeration of the draft: the button shows the
// label of the value the last refresh read; the menu, filled as it opens,
// checks that value. A choice stores the value (and previews theme and
// accent), then notifies.
template<typename Enum>
QPushButton* select(SettingsWindow& window, const char* id, Choices<Enum> choices, Enum Preferences::* field,
    bool preview)
{
    auto* button = components::button::dropdown(id);
    auto* menu = new QMenu(button);
    menu->setObjectName(QString::fromUtf8(id) + QStringLiteral("-menu"));
    // Shared by the two closures below: refresh writes it, fill reads it for the check mark. A
    // plain captured copy would give each closure its own value, and the check mark would stay on
    // the first one.
    auto current = std::make_shared<Enum>(window.settings().draft.*field);
    // The button, its menu and the registered callback may still be there when the Settings are
    // gone, so each closure tests this pointer before touching the draft.
    QPointer<Settings> weak(&window.settings());
    // Captures by value throughout, because the closure runs long after select() has returned and
    // its parameters are gone.
    auto fill = [menu, choices, current, weak, field, preview] {
        // Checkable entries without a group: the style draws a check mark
        // rather than a radio dot; exactly one is checked.
        menu->clear();
        // clear() has deleted the menu's earlier actions and their connections with them, so
        // filling again doesn't stack up handlers.
        for (const auto& [value, label] : choices) {
            QAction* action = menu->addAction(caption(locale::tr(label)));
            action->setCheckable(true);
            action->setChecked(value == *current);
            // The value is copied into the closure by name, since the loop variable is only a
            // reference into the list.
            QObject::connect(action, &QAction::triggered, menu, [weak, field, value = value, preview] {
                if (!weak)
                    return;
                // The draft is written before the preview, which reads the whole draft.
                // preview_theme() ends with a notify() of its own, so a previewed choice notifies
                // twice and a plain one once.
                weak->draft.*field = value;
                if (preview)
                    weak->preview_theme(weak->draft);
                weak->notify();
            });
        }
    };
    // Filling at show time keeps the labels in the current language and the check mark on the
    // value last refreshed. When a click opens the menu, fill runs twice; the second run replaces
    // the first one's entries.
    QObject::connect(menu, &QMenu::aboutToShow, menu, fill);
    QObject::connect(button, &QPushButton::clicked, menu, [button, menu, fill] {
        // Filled here too, so that the menu's size is known before it is
        // placed with its top-right corner under the button's right end.
        fill();
        // The menu's left edge is the button's right end minus the menu's width. With a button 120
        // px wide and a menu 200 px wide, the menu starts 80 px left of the button and both end at
        // the same x.
        const QPoint corner = button->mapToGlobal(QPoint(button->width(), button->height()));
        menu->popup(corner - QPoint(menu->sizeHint().width(), 0));
    });
    // Reads the draft again rather than trusting the last click, so a value changed from
    // elsewhere, as by Settings::refresh_profile(), also reaches the button and the check mark.
    auto refresh = [button, current, field, choices, weak] {
        if (!weak)
            return;
        *current = weak->draft.*field;
        button->setText(caption(locale::tr(label_of(choices, *current))));
    };
    // Run once by hand for the first caption, then registered for later changes of the draft.
    refresh();
    window.on_refresh(refresh);
    return button;
}

// A switch over one boolean of the draft.
QWidget* switch_of(SettingsWindow& window, const char* id, bool Preferences::* field)
{
    QPointer<Settings> weak(&window.settings());
    auto* toggle = components::toggle::toggle(id, window.settings().draft.*field);
    QObject::connect(toggle, &QAbstractButton::clicked, toggle, [weak, field] {
        if (!weak)
            return;
        // Flips the draft's value rather than copying the toggle's state: the draft is the source,
        // and the refresh below sets the toggle to match it.
        weak->draft.*field = !(weak->draft.*field);
        weak->notify();
    });
    // The toggle is held as a raw pointer, so this callback must no longer run once the page's
    // body is deleted. The same holds for the other refresh callbacks on this page set.
    window.on_refresh([toggle, weak, field] {
        if (!weak)
            return;
        // setChecked() emits toggled() when the state changes. With signals blocked, bringing the
        // toggle in line with the draft isn't reported to listeners as if the user had switched
        // it.
        QSignalBlocker quiet(toggle);
        toggle->setChecked(weak->draft.*field);
    });
    return toggle;
}

// Stacks the rows in the order given. Adding them to the frame's layout makes the frame their
// parent, so the card deletes them and the caller keeps no ownership.
QFrame* card(const std::vector<QWidget*>& rows)
{
    QFrame* frame = components::settings_card();
    for (QWidget* row : rows)
        frame->layout()->addWidget(row);
    return frame;
}

// The text-size stepper: the size, "−" and "+".
QWidget* stepper(SettingsWindow& window)
{
    // The stepper works on the draft alone; the label gets its number from the refresh at the end,
    // not from the click handler.
    QPointer<Settings> weak(&window.settings());
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("font-size"));
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* size = new QLabel;
    size->setObjectName(QStringLiteral("settings-font-size"));
    layout->addWidget(size);
    // The order sets both the layout and the element ids: index 0 is the minus button, index 1 the
    // plus button.
    constexpr std::array<int, 2> STEPS = { -1, +1 };
    for (std::size_t i = 0; i < STEPS.size(); ++i) {
        const int step = STEPS[i];
        auto* button = components::button::secondary(components::ElementId("font-size", i),
            step < 0 ? QStringLiteral("\u2212") : QStringLiteral("+"), false);
        QObject::connect(button, &QPushButton::clicked, button, [weak, step] {
            if (!weak)
                return;
            // Worked out as int, so that a step below zero or above 255 shows as such instead of
            // wrapping round in the eight-bit field.
            const int next = int(weak->draft.note_font_size) + step;
            // Sizes from 12 to 24 are accepted, both ends included. At 24 the plus button gives 25
            // and the click is dropped without a notification; from 13 the minus button gives 12,
            // which is stored.
            if (next < 0 || next > std::numeric_limits<std::uint8_t>::max() || next < 12 || next > 24)
                return;
            // The cast loses nothing, as the check above has limited the value to what the field
            // can hold.
            weak->draft.note_font_size = static_cast<std::uint8_t>(next);
            weak->notify();
        });
        layout->addWidget(button);
    }
    auto refresh = [size, weak] {
        if (weak)
            size->setText(QStringLiteral("%1 px").arg(int(weak->draft.note_font_size)));
    };
    // Gives the label its first text; until then it is blank.
    refresh();
    window.on_refresh(refresh);
    return holder;
}

// A secondary button whose click runs `action` on the entity, dropped once
// the entity is gone.
QPushButton* button_of(SettingsWindow& window, const char* id, const char* label, std::function<void()> action)
{
    auto* button = components::button::secondary(id, caption(locale::tr(label)), false);
    // Guards the window itself, not its Settings as the other controls do, because the actions
    // passed in may call methods of the window.
    QPointer<SettingsWindow> weak(&window);
    QObject::connect(button, &QPushButton::clicked, button, [weak, action = std::move(action)] {
        if (weak)
            action();
    });
    return button;
}

// The current theme's colour of a slot.
QColor colour(theme::Hsla theme::Colours::* member)
{
    // Reads the kit at the time of the call. The result is a copy that doesn't follow a later
    // theme change, so whoever paints with it has to ask again.
    return theme::to_qcolor(theme::kit().colours.*member);
}

// One avatar of the picker: a 78 px circle around the avatar at 64 px, the
// primary border and the check badge when it is the draft's.
class AvatarButton final : public QPushButton {
public:
    AvatarButton(profile::Avatar avatar, std::size_t order) : m_avatar(avatar)
    {
        setObjectName(components::ElementId("profile-avatar", order).object_name());
        setProperty("avatar-button", true);
        // The size has to be fixed before the badge is placed, since the move below reads width():
        // 78 - 24 puts the badge at x = 54, and with its 20 px it ends at 74, 4 px from the right
        // edge and 4 px from the top.
        setFixedSize(78, 78);
        setCursor(Qt::PointingHandCursor);
        setToolTip(qt(profile::label(avatar)));
        m_badge = new QLabel(this);
        m_badge->setObjectName(QStringLiteral("profile-avatar-badge"));
        m_badge->setFixedSize(20, 20);
        m_badge->setAlignment(Qt::AlignCenter);
        // The top-right corner, inside the border's circle.
        m_badge->move(width() - 24, 4);
        // Hidden until refresh() learns whether this avatar is the chosen one; the badge gets its
        // check mark there too.
        m_badge->hide();
    }

    // Shows the draft: the picture for `name` (redrawn only when what it
    // shows changed) and the choice.
    void refresh(const std::string& name, bool chosen)
    {
        // Only the initials depend on the name. For the other avatars an empty name is compared,
        // so typing in the name field doesn't redraw their pictures.
        const std::string shown = m_avatar == profile::Avatar::Initials ? name : std::string();
        const theme::Colours& colours = theme::kit().colours;
        // Draws on the first call, when there is no picture yet, and again when the name or the
        // theme's colours differ from those of the last drawing.
        if (!m_picture || m_name != shown || m_colours != colours) {
            m_name = shown;
            m_colours = colours;
            // Deleting a child widget also takes it off its parent, so the old picture doesn't
            // stay under the new one. On the first call the pointer is null and this does nothing.
            delete m_picture;
            const QColor accent = colour(&theme::Colours::sidebar_accent);
            const QColor accent_text = colour(&theme::Colours::sidebar_accent_foreground);
            m_picture = profile::render(m_avatar, shown, 64, { accent, accent_text }, profile::Place::Other, 0, this);
            // Clicks on the picture would otherwise land on the child widget; with this attribute
            // they reach the button below it.
            m_picture->setAttribute(Qt::WA_TransparentForMouseEvents);
            // Centres the picture: at 64 px wide in a 78 px button, the offset is (78 - 64) / 2 =
            // 7.
            m_picture->move((width() - m_picture->width()) / 2, (height() - m_picture->height()) / 2);
            // A child created after its parent was shown stays hidden until it is shown
            // explicitly, which is the case for each redraw in an open window.
            m_picture->show();
            // The check mark has its colour baked into the pixmap, so it is made anew along with
            // the picture when the theme changes.
            m_badge->setPixmap(icons::icon_pixmap("icons/check.svg", 13, colour(&theme::Colours::primary_foreground),
                devicePixelRatioF()));
            // The new picture was created after the badge and so lies above it; without this it
            // could cover the badge.
            m_badge->raise();
        }
        setToolTip(qt(profile::label(m_avatar)));
        // An unset property reads as false. Without the validity test the first refresh of an
        // avatar that isn't chosen would see no difference and leave the property unset.
        if (property("chosen").toBool() != chosen || !property("chosen").isValid()) {
            setProperty("chosen", chosen);
            // Not polished yet: its first polish reads the property.
            if (testAttribute(Qt::WA_WState_Polished)) {
                // Style sheet rules that depend on a dynamic property aren't evaluated again when
                // it changes; removing and applying the style makes them.
                style()->unpolish(this);
                style()->polish(this);
            }
        }
        m_badge->setVisible(chosen);
    }

private:
    profile::Avatar m_avatar;
    // Owned through the parent link as a child of the button; null until the first refresh().
    QWidget* m_picture = nullptr;
    QLabel* m_badge = nullptr;
    // With m_colours, what the present picture was drawn from; refresh() compares against both to
    // decide on a redraw.
    std::string m_name;
    theme::Colours m_colours;
};

} // namespace

// Builds one line of a card: texts on the left, the control on the right. The layout takes over
// the control, so the row deletes it. A null description leaves out the second text; the control
// itself must not be null.
QWidget* row(const char* label, const char* description, QWidget* control)
{
    auto* row = new QFrame;
    row->setObjectName(QStringLiteral("settings-row"));
    row->setMinimumHeight(56);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(16);
    auto* left = new QVBoxLayout;
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(4);
    auto* title = new QLabel(qt(locale::tr(label)));
    title->setObjectName(QStringLiteral("settings-row-label"));
    title->setWordWrap(true);
    left->addWidget(title);
    if (description) {
        auto* text = new QLabel(qt(locale::tr(description)));
        text->setObjectName(QStringLiteral("settings-row-description"));
        text->setWordWrap(true);
        // Changes a copy of the label's own font, so that only the size differs and the family
        // stays as set.
        QFont small = text->font();
        small.setPixelSize(12);
        text->setFont(small);
        left->addWidget(text);
    }
    // The text column takes the spare width and its labels wrap, while the control with stretch 0
    // keeps the width it asks for at the right edge.
    layout->addLayout(left, 1);
    layout->addWidget(control, 0);
    return row;
}

// Theme and accent are the two choices built with preview on: picking one repaints the application
// at once through Settings::preview_theme(), before anything is saved. The sidebar switch changes
// the draft only.
QWidget* appearance(SettingsWindow& window)
{
    using preferences::Accent;
    using preferences::ThemePreference;
    QPointer<Settings> weak(&window.settings());
    return card({
        row("Motyw", nullptr,
            select<ThemePreference>(window, "theme-mode",
                { { ThemePreference::Light, "Jasny" }, { ThemePreference::Dark, "Ciemny" },
                    { ThemePreference::Automatic, "Automatyczny" } },
                &Preferences::theme, true)),
        row("Kolor akcentu", nullptr,
            select<Accent>(window, "accent",
                { { Accent::Pink, "Różowy" }, { Accent::Purple, "Fioletowy" }, { Accent::Blue, "Niebieski" },
                    { Accent::Teal, "Turkusowy" }, { Accent::Green, "Zielony" }, { Accent::Orange, "Pomarańczowy" },
                    { Accent::Red, "Czerwony" } },
                &Preferences::accent, true)),
        row("Panel boczny widoczny przy starcie", nullptr,
            switch_of(window, "startup-sidebar", &Preferences::show_sidebar)),
    });
}

namespace {

// The picker of the default mode writes the draft while the settings live.
class DraftMode final : public ModeChoice {
public:
    explicit DraftMode(QPointer<Settings> settings) : m_settings(std::move(settings)) {}
    void choose(preferences::EditorMode mode) override
    {
        // The picker owns this object and may outlast the Settings, so a late choice is dropped
        // here.
        if (!m_settings)
            return;
        // Only the draft changes. The picker's own marking follows in the refresh that editor()
        // registers with set_picker_mode().
        m_settings->draft.editor_mode = mode;
        m_settings->notify();
    }

private:
    QPointer<Settings> m_settings;
};

} // namespace

QWidget* editor(SettingsWindow& window)
{
    using preferences::EditorMode;
    using preferences::ImageCompression;
    using preferences::NoteFont;
    using preferences::PageSize;
    QPointer<Settings> weak(&window.settings());
    // Built ahead of the card because two places need the pointer: the refresh callback below and
    // the row that takes the widget over.
    QWidget* modes = editor_mode_picker("default-mode", window.settings().draft.editor_mode,
        std::make_unique<DraftMode>(weak));
    window.on_refresh([modes, weak] {
        if (weak)
            set_picker_mode(modes, weak->draft.editor_mode);
    });
    return card({
        row("Rozmiar strony", nullptr,
            select<PageSize>(window, "page-size",
                { { PageSize::Automatic, "Automatyczny" }, { PageSize::A5, "A5" }, { PageSize::A4, "A4" },
                    { PageSize::Letter, "US Letter" } },
                &Preferences::page_size, false)),
        row("Krój pisma", nullptr,
            select<NoteFont>(window, "note-font",
                { { NoteFont::Sans, "Bezszeryfowy" }, { NoteFont::Serif, "Szeryfowy" },
                    { NoteFont::Mono, "Stałej szerokości" } },
                &Preferences::note_font, false)),
        row("Rozmiar tekstu dokumentu", nullptr, stepper(window)),
        row("Automatyczne rozwiązywanie konfliktów",
            "Scalaj niezależne zmiany; przy sprzecznych edycjach trzeba wybrać wersję",
            switch_of(window, "automatic-merge", &Preferences::auto_merge)),
        row("Nagłówek dokumentu", nullptr, switch_of(window, "note-header", &Preferences::note_header)),
        row("Tryb edytora", nullptr, modes),
        row("Pokaż przyciski zmiany trybu edytora", nullptr,
            switch_of(window, "show-editor-modes", &Preferences::show_editor_modes)),
        row("Kompresja nowych obrazów", "Dotyczy tylko obrazów dodanych po zmianie ustawienia",
            select<ImageCompression>(window, "image-compression",
                { { ImageCompression::Original, "Oryginał" }, { ImageCompression::Png, "PNG bezstratny" },
                    { ImageCompression::JpegHigh, "JPEG wysoka jakość" },
                    { ImageCompression::JpegSmall, "JPEG mniejszy plik" } },
                &Preferences::image_compression, false)),
    });
}

// Expects Settings::select_page() to have run for this page first, as that makes the name input.
// The avatars and the name meet in the refresh at the end: a typed name notifies, and the initials
// are redrawn from it.
QWidget* profile_page(SettingsWindow& window)
{
    QPointer<Settings> weak(&window.settings());
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("profile-name"));
    box->setFixedWidth(240);
    auto* box_layout = new QHBoxLayout(box);
    box_layout->setContentsMargins(0, 0, 0, 0);
    // The input belongs to the Settings; the line edit is only bound to it. Without an input the
    // row is still built, with an empty box.
    if (TextInput* input = window.settings().name_input.get()) {
        auto* edit = new QLineEdit;
        edit->setObjectName(QStringLiteral("profile-name-input"));
        components::bind(edit, input);
        box_layout->addWidget(edit);
    }
    column->addWidget(card({ row("Imię", nullptr, box) }));

    auto* picker = new QWidget;
    picker->setObjectName(QStringLiteral("settings-avatar-picker"));
    auto* rows = new QVBoxLayout(picker);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);
    std::vector<AvatarButton*> buttons;
    // Three avatars to a line, taken by index without a further bound, so the number of entries in
    // AVATARS must stay a multiple of three. With six entries, first runs through 0 and 3.
    for (std::size_t first = 0; first < profile::AVATARS.size(); first += 3) {
        auto* line = new QHBoxLayout;
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(0);
        for (std::size_t i = first; i < first + 3; ++i) {
            const profile::Avatar avatar = profile::AVATARS[i];
            auto* button = new AvatarButton(avatar, i);
            // Equal space around each: half a share on either side.
            line->addStretch(1);
            line->addWidget(button);
            line->addStretch(1);
            QObject::connect(button, &QPushButton::clicked, button, [weak, avatar] {
                // A click on the avatar already chosen changes nothing and so doesn't notify.
                if (!weak || weak->draft.avatar == avatar)
                    return;
                weak->draft.avatar = avatar;
                weak->notify();
            });
            // Pushed in the order of AVATARS; the refresh below relies on button i showing entry
            // i.
            buttons.push_back(button);
        }
        rows->addLayout(line);
    }
    column->addWidget(picker);
    auto refresh = [buttons, weak] {
        if (!weak)
            return;
        // Takes the text as typed so far, not the saved name, and reads it once for the whole
        // picker.
        const std::string name = weak->draft_profile_name();
        for (std::size_t i = 0; i < buttons.size(); ++i)
            buttons[i]->refresh(name, weak->draft.avatar == profile::AVATARS[i]);
    };
    refresh();
    window.on_refresh(refresh);
    return body;
}

// Returns a reference to the stored function, so it can be replaced. The button on the
// notifications page looks it up at the click, so a replacement works for a page already built.
NotificationSettingsOpener& notification_settings_opener()
{
    static NotificationSettingsOpener opener = open_system_notification_settings;
    return opener;
}

// The default asks whether a program was found. content() calls it while building the
// notifications page, so a change shows the next time that page is built.
NotificationSettingsAvailable& notification_settings_available()
{
    static NotificationSettingsAvailable available = [] { return notification_settings_program().has_value(); };
    return available;
}

// Picks the program by desktop name, ignoring case. "ubuntu:GNOME" splits into "ubuntu" and
// "GNOME" and gives gnome-control-center with the argument "notifications". If both names are
// listed GNOME wins; an unset variable matches neither and gives no value.
std::optional<SystemSettingsProgram> notification_settings_program()
{
    // XDG_CURRENT_DESKTOP is a colon-separated list ("ubuntu:GNOME").
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'));
    std::optional<SystemSettingsProgram> known;
    if (desktops.contains(QStringLiteral("GNOME"), Qt::CaseInsensitive))
        known = SystemSettingsProgram { QStringLiteral("gnome-control-center"), { QStringLiteral("notifications") } };
    else if (desktops.contains(QStringLiteral("KDE"), Qt::CaseInsensitive))
        known = SystemSettingsProgram { QStringLiteral("systemsettings"), { QStringLiteral("kcm_notifications") } };
    // A desktop whose settings program is not installed has none either.
    if (known && QStandardPaths::findExecutable(known->program).isEmpty())
        known.reset();
    return known;
}

void open_system_notification_settings()
{
    // Looked up anew at each click, so a program removed since the page was built leads to nothing
    // being started. The program runs detached and isn't closed along with the application.
    if (auto program = notification_settings_program())
        QProcess::startDetached(program->program, program->arguments);
}

// Makes a new body on each call and returns it without a parent, for the caller to place.
// Settings::select_page() has to come first for the profile, sync and MCP pages, which show
// objects it creates.
QWidget* content(SettingsWindow& window, Page page)
{
    using preferences::Language;
    using preferences::TaskMode;
    using preferences::ToastPosition;
    switch (page) {
    case Page::Profile: return profile_page(window);
    case Page::Appearance: return appearance(window);
    case Page::Editor: return editor(window);
    case Page::Notebooks: return notebooks(window);
    case Page::Language:
        return card({ row("Język", nullptr,
            select<Language>(window, "interface-language",
                { { Language::Polish, "Polski" }, { Language::English, "English" } }, &Preferences::language, false)) });
    case Page::Tasks:
        return card({
            row("Tryb zadań w edytorze", nullptr,
                select<TaskMode>(window, "task-mode",
                    { { TaskMode::Advanced, "Zaawansowany" }, { TaskMode::Simple, "Prosty" } }, &Preferences::task_mode,
                    false)),
            row("Pokaż podpowiedź dodawania zadania", nullptr,
                switch_of(window, "task-add-hint", &Preferences::task_add_hint)),
        });
    case Page::Notifications: {
        // A vector rather than a direct card() call, because the last row is added only under a
        // condition.
        std::vector<QWidget*> rows = {
            row("Położenie komunikatów", nullptr,
                select<ToastPosition>(window, "toast-position",
                    { { ToastPosition::BottomLeft, "Lewy dolny róg" }, { ToastPosition::BottomRight, "Prawy dolny róg" },
                        { ToastPosition::TopLeft, "Lewy górny róg" }, { ToastPosition::TopRight, "Prawy górny róg" } },
                    &Preferences::toast_position, false)),
            row("Przypomnienia o terminach", nullptr,
                switch_of(window, "deadline-reminders", &Preferences::notifications)),
        };
        // Only where the desktop has a settings program to open.
        if (notification_settings_available()())
            rows.push_back(row("Ustawienia systemowe", nullptr,
                button_of(window, "system-notifications", "Otwórz", [] { notification_settings_opener()(); })));
        return card(rows);
    }
    case Page::About: {
        auto* version = new QLabel(QString::fromUtf8(APPLICATION_VERSION));
        version->setObjectName(QStringLiteral("settings-version"));
        version->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return card({ row("Wersja", nullptr, version) });
    }
    case Page::DangerZone: {
        // The closure is kept by the button, so it holds a guarded pointer instead of the
        // reference to the window.
        QPointer<SettingsWindow> weak(&window);
        return card({ row("Resetuj aplikację", "Przywróć ustawienia początkowe i ponownie przejdź konfigurację Tavrik.",
            button_of(window, "reset-preferences", "Resetuj", [weak] {
                if (weak)
                    weak->confirm_reset();
            })) });
    }
    case Page::Sync:
    case Page::Mcp: {
        // The embedded view of its feature, when there is one; it stays
        // its view's to delete.
        auto* holder = new QWidget;
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        // Both views are owned by the Settings and made by select_page(); either pointer is null
        // when its source supplied none.
        EmbeddedView* view = page == Page::Sync ? window.settings().sync_dialog.get() : window.settings().ai_panel.get();
        if (view && view->widget()) {
            layout->addWidget(view->widget());
        } else if (page == Page::Sync) {
            // Only the sync page explains a missing view; the MCP page then shows the bare holder.
            auto* unavailable = new QLabel(qt(locale::tr("Synchronizacja jest niedostępna.")));
            unavailable->setObjectName(QStringLiteral("sync-unavailable"));
            unavailable->setWordWrap(true);
            layout->addWidget(unavailable);
        }
        return holder;
    }
    }
    // Reached only by a value without a case above. The caller gets an empty widget rather than a
    // null pointer.
    return new QWidget;
}

} // namespace tavrik_desktop::workspace::view::settings
