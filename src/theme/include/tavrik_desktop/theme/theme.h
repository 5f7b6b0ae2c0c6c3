// The process-wide theme: the palette last applied, the kit theme every
// window draws with, and the application's QPalette and style sheet made from
// it. Applying through any window changes the colours of all of them. UI
// thread only.
#pragma once

#include "tavrik_desktop/theme/palette.h"

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <optional>

class QColor;
class QWidget;

namespace tavrik_desktop::theme {

// The system's light or dark appearance as a window sees it.
enum class Appearance : std::uint8_t { Light, Dark, VibrantLight, VibrantDark };
bool is_dark(Appearance appearance);

// Where the system's appearance comes from; emits changed() when it switches.
class SystemAppearance : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    virtual Appearance current() const = 0;

signals:
    void changed();
};

// The system's appearance of this process: the desktop portal's
// "color-scheme" (1 dark; 0 and 2 light), followed while it changes; without
// a portal, the lightness of the window colour of the palette the
// application had before its first theme. Created on first use, owned by
// the application object.
SystemAppearance& system_appearance();

// What applying needs of one window: its system appearance and the redraws.
class WindowPort {
public:
    virtual ~WindowPort() = default;
    virtual Appearance appearance() const = 0;
    // Redraw this window.
    virtual void redraw() = 0;
    // Redraw every window of the application.
    virtual void redraw_all_windows() = 0;
    // Redraw this window's child dialog or popover, if it has one.
    virtual void refresh_child() = 0;
};

// The port of a real window. `refresh_child` redraws the window's modal
// child (the modal registry's refresh); without one nothing is done.
class QtWindowPort final : public WindowPort {
public:
    explicit QtWindowPort(QWidget* window, SystemAppearance& appearance = system_appearance(),
                          std::function<void(QWidget*)> refresh_child = {});
    ~QtWindowPort() override;

    Appearance appearance() const override;
    void redraw() override;
    void redraw_all_windows() override;
    void refresh_child() override;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The theme global. Created on first use, owned by the application object.
class Theme final : public QObject {
    Q_OBJECT

public:
    static Theme& global();

    // The palette last applied; none before the first apply.
    const std::optional<ActivePalette>& active() const { return m_active; }
    // The kit theme; the kit's own light theme before the first apply.
    const KitTheme& kit() const { return m_kit; }

signals:
    // After every apply_palette.
    void changed();

private:
    explicit Theme(QObject* parent);
    friend void apply(const preferences::Preferences&, WindowPort&);
    friend void apply_palette(const ActivePalette&, WindowPort&);

    std::optional<ActivePalette> m_active;
    KitTheme m_kit;
};

// Shorthands of Theme::global().
const KitTheme& kit();
const std::optional<ActivePalette>& active_palette();

// Applies the preferences' palette: records it as the active palette, asks
// every window to redraw when the glass switch changed, then apply_palette.
void apply(const preferences::Preferences& preferences, WindowPort& window);

// Fills the kit theme from `palette` (dark for the dark preference, or for
// automatic when `window`'s appearance is dark), sets the application's
// QPalette and style sheet from it when a QApplication runs, and asks
// `window` to redraw.
void apply_palette(const ActivePalette& palette, WindowPort& window);

// Whether the glass material is active: never on this platform, so every
// view draws its plain variant.
bool glass_enabled();
// The glass material's selection colour: never one.
std::optional<QColor> glass_selection();

// Ends the observation it stands for when destroyed.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(QMetaObject::Connection connection) : m_connection(std::move(connection)) {}
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();

    bool active() const;

private:
    QMetaObject::Connection m_connection;
};

// Follows the system's appearance for `window`: on every change, when the
// active palette is automatic, applies it again through `window` and
// redraws the window's child dialog. The light and dark palettes ignore it.
// `window` must outlive the subscription. Needs an applied palette.
[[nodiscard]] Subscription observe_system_appearance(WindowPort& window,
                                                     SystemAppearance& appearance = system_appearance());

} // namespace tavrik_desktop::theme
