/*
 * Holds the application's current theme and brings it to the screen. apply stores the user's
 * choice and passes it to apply_palette, which builds the kit, installs palette and style sheet,
 * emits changed() and redraws the window. observe_system_appearance runs the second half again
 * when the system switches between dark and light. WindowPort stands between this logic and the
 * widgets, and Theme::global() is the state they share.
 */
#include "tavrik_desktop/theme/theme.h"

#include "tavrik_desktop/theme/style_sheet.h"

#include "system_palette.h"

#include <QApplication>
#include <QColor>
#include <QPointer>
#include <QWidget>

namespace tavrik_desktop::theme {

bool is_dark(Appearance appearance)
{
    return appearance == Appearance::Dark || appearance == Appearance::VibrantDark;
}

struct QtWindowPort::State {
    // Turns null when the widget is destroyed, which the methods below check. The appearance
    // pointer has no such guard, so its object must outlive the port.
    QPointer<QWidget> window;
    SystemAppearance* appearance;
    std::function<void(QWidget*)> refresh_child;
};

QtWindowPort::QtWindowPort(QWidget* window, SystemAppearance& appearance, std::function<void(QWidget*)> refresh_child)
    : m_state(std::make_unique<State>(State{window, &appearance, std::move(refresh_child)}))
{
}

// Defined here, where State is complete, as the unique_ptr needs for deleting it.
QtWindowPort::~QtWindowPort() = default;

Appearance QtWindowPort::appearance() const
{
    return m_state->appearance->current();
}

void QtWindowPort::redraw()
{
    if (m_state->window)
        m_state->window->update();
}

void QtWindowPort::redraw_all_windows()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        window->update();
}

void QtWindowPort::refresh_child()
{
    if (m_state->window && m_state->refresh_child)
        m_state->refresh_child(m_state->window);
}

Theme::Theme(QObject* parent) : QObject(parent), m_kit(default_theme(Mode::Light)) {}

Theme& Theme::global()
{
    // Owned by the application object; after that is gone, the next call creates a new theme with
    // default colours.
    static QPointer<Theme> theme;
    if (!theme)
        theme = new Theme(QCoreApplication::instance());
    return *theme;
}

const KitTheme& kit()
{
    return Theme::global().kit();
}

const std::optional<ActivePalette>& active_palette()
{
    return Theme::global().active();
}

namespace {

// Qt repaints every widget when the application's palette or style sheet
// changes; the sheet is set only when it differs, since setting it polishes
// every widget again.
void apply_to_application(const KitTheme& theme)
{
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!application)
        return;
    // Must run before setPalette, or the theme's own colours would be kept as the system's.
    detail::remember_system_palette();
    QApplication::setPalette(style::application_palette(theme));
    const QString sheet = style::application_style_sheet(theme);
    if (application->styleSheet() != sheet)
        application->setStyleSheet(sheet);
}

} // namespace

void apply(const preferences::Preferences& preferences, WindowPort& window)
{
    Theme& theme = Theme::global();
    // Copied before m_active is overwritten. On the first call there is no earlier value, so the
    // redraw of all windows is skipped.
    const std::optional<bool> previous_glass
        = theme.m_active ? std::optional<bool>(theme.m_active->liquid_glass) : std::nullopt;
    const ActivePalette palette = ActivePalette::of(preferences);
    theme.m_active = palette;
    if (previous_glass && *previous_glass != palette.liquid_glass)
        window.redraw_all_windows();
    apply_palette(palette, window);
}

void apply_palette(const ActivePalette& palette, WindowPort& window)
{
    // The window is asked for its appearance only when the preference is Automatic.
    const bool system_dark
        = palette.theme == preferences::ThemePreference::Automatic && is_dark(window.appearance());
    Theme& theme = Theme::global();
    theme.m_kit = palette_theme(palette.accent, mode_of(palette.theme, system_dark));
    apply_to_application(theme.m_kit);
    // Emitted after the kit is stored and installed, so listeners that call kit() read the new
    // colours.
    emit theme.changed();
    window.redraw();
}

bool glass_enabled()
{
    return false;
}

std::optional<QColor> glass_selection()
{
    return std::nullopt;
}

Subscription::Subscription(Subscription&& other) noexcept : m_connection(std::exchange(other.m_connection, {})) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept
{
    // Without this check, moving an object onto itself would disconnect its own connection.
    if (this != &other) {
        QObject::disconnect(m_connection);
        // Emptying the source keeps its destructor from ending the connection just taken over.
        m_connection = std::exchange(other.m_connection, {});
    }
    return *this;
}

Subscription::~Subscription()
{
    QObject::disconnect(m_connection);
}

bool Subscription::active() const
{
    return static_cast<bool>(m_connection);
}

Subscription observe_system_appearance(WindowPort& window, SystemAppearance& appearance)
{
    // The lambda holds the window by reference, so the window must outlive the returned
    // Subscription. Dropping the Subscription disconnects at once.
    return Subscription(QObject::connect(&appearance, &SystemAppearance::changed, &appearance, [&window] {
        const std::optional<ActivePalette>& active = Theme::global().active();
        if (!active || active->theme != preferences::ThemePreference::Automatic)
            return;
        // Reuses the stored choice, since the user's preferences have not changed.
        apply_palette(*active, window);
        window.refresh_child();
    }));
}

} // namespace tavrik_desktop::theme

#include "tavrik_desktop/theme/moc_theme.cpp"
