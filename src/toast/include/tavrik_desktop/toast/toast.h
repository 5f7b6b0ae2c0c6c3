// In-app toasts: short notices shown in a corner of every workspace window
// for a few seconds. One process-wide list (Toasts) holds them; producers
// push, every window's layer (layer.h) draws the list, and the first draw of
// a toast starts its timer. The timers belong to the list, not to a window,
// and read its clock. UI thread only.
#pragma once

#include "tavrik_desktop/clock/clock.h"
#include "tavrik_desktop/preferences/preferences.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavrik_desktop::toast {

// The three kinds of toast.
struct UpdateReady {
    std::string version;
    friend bool operator==(const UpdateReady&, const UpdateReady&) = default;
};
struct UpdateFailed {
    friend bool operator==(const UpdateFailed&, const UpdateFailed&) = default;
};
struct SettingsSaved {
    friend bool operator==(const SettingsSaved&, const SettingsSaved&) = default;
};
using Message = std::variant<UpdateReady, UpdateFailed, SettingsSaved>;

using clock::Instant;

// Time on screen, counted from the first draw.
inline constexpr std::chrono::milliseconds UPDATE_READY_TIME{12000};
inline constexpr std::chrono::milliseconds OTHER_TIME{5000};
// The exit animation, and the delay from dismissal to removal.
inline constexpr std::chrono::milliseconds EXIT_TIME{280};
// The entry animation.
inline constexpr std::chrono::milliseconds ENTRY_TIME{220};

struct Dismissal {
    Instant at;
    // The timer dismissed it (rather than the user).
    bool automatic = false;
};

struct Toast {
    Message message;
    // The first draw by any window; none until then.
    std::optional<Instant> shown_at;
    std::optional<Dismissal> dismissed;
    // Unique in the process; the first toast has 1.
    std::uint64_t id = 0;
};

// The time the timers read and wait on: the shared clock port.
using clock::Clock;
using clock::ManualClock;
using clock::system_clock;

// The process-wide list. Created empty on first use, owned by the
// application object, never removed.
class Toasts final : public QObject {
    Q_OBJECT

public:
    // The list, or null before anything made it.
    static Toasts* existing();
    static Toasts& global();

    const std::vector<Toast>& items() const { return m_items; }
    // The last id given out; 0 before the first toast.
    std::uint64_t last_id() const { return m_last_id; }

    // The list operation of a push: removes the toast of the same kind (of any
    // version, even one leaving), appends the new one and returns its id.
    // Emits nothing.
    std::uint64_t add(Message message);

    // A window's draw: every toast not yet shown is shown now, and its timer
    // starts (12 s for UpdateReady, 5 s for the others). Returns whether any
    // was.
    bool mark_shown();

    // Starts the exit of the toast with this id, unless there is none or it
    // is already leaving; it is removed EXIT_TIME later. Emits changed().
    void dismiss(std::uint64_t id, bool automatic);

    // The clock of the timers (the system's unless set).
    Clock& clock() const { return *m_clock; }
    void set_clock(Clock& clock) { m_clock = &clock; }

signals:
    // After every push, dismissal and removal: every window redraws.
    void changed();

private:
    explicit Toasts(QObject* parent);
    void remove(std::uint64_t id);

    std::vector<Toast> m_items;
    std::uint64_t m_last_id = 0;
    Clock* m_clock;
};

// Adds a toast to the global list (creating it) and redraws every window.
std::uint64_t push(Message message);
// Toasts::dismiss on the global list; nothing when there is none.
void dismiss(std::uint64_t id, bool automatic);

// The corner of the toasts: an application global that the first workspace
// window sets from the preferences and saving the settings updates. Absent,
// the toasts go to the bottom left.
class PositionGlobal final : public QObject {
    Q_OBJECT

public:
    static PositionGlobal& global();

    const std::optional<preferences::ToastPosition>& value() const { return m_value; }
    void set(preferences::ToastPosition position);

signals:
    void changed();

private:
    explicit PositionGlobal(QObject* parent) : QObject(parent) {}
    std::optional<preferences::ToastPosition> m_value;
};

std::optional<preferences::ToastPosition> position();
void set_position(preferences::ToastPosition position);

} // namespace tavrik_desktop::toast
