/*
 * Holds the messages waiting to be drawn or on their way out, and moves them along on one clock.
 * push adds a message and emits changed; the first mark_shown after that starts its on-screen
 * timer, which ends in dismiss, and dismiss schedules remove after EXIT_TIME. Timers carry an id,
 * not a pointer, so a late one does no harm to a newer entry. The list and the corner setting are
 * created on first use, with the application object as parent.
 */
#include "tavrik_desktop/toast/toast.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace tavrik_desktop::toast {

namespace {

std::chrono::milliseconds time_on_screen(const Message& message)
{
    return std::holds_alternative<UpdateReady>(message) ? UPDATE_READY_TIME : OTHER_TIME;
}

} // namespace

namespace {
QPointer<Toasts> g_toasts;
QPointer<PositionGlobal> g_position;
} // namespace

Toasts::Toasts(QObject* parent) : QObject(parent), m_clock(&system_clock()) {}

Toasts* Toasts::existing()
{
    return g_toasts.data();
}

Toasts& Toasts::global()
{
    if (!g_toasts)
        g_toasts = new Toasts(QCoreApplication::instance());
    return *g_toasts;
}

std::uint64_t Toasts::add(Message message)
{
    const std::size_t kind = message.index();
    // The variant index is the kind, so "1.1.0" replaces "1.0.0" in UpdateReady, even if the older
    // toast is already leaving.
    std::erase_if(m_items, [kind](const Toast& toast) { return toast.message.index() == kind; });
    ++m_last_id;
    m_items.push_back(Toast{std::move(message), std::nullopt, std::nullopt, m_last_id});
    return m_last_id;
}

bool Toasts::mark_shown()
{
    const Instant now = m_clock->now();
    bool any = false;
    for (Toast& toast : m_items) {
        // Later draws skip a toast that has its time, so redrawing never restarts a timer.
        if (toast.shown_at)
            continue;
        toast.shown_at = now;
        any = true;
        const std::uint64_t id = toast.id;
        // A replaced toast's timer finds no toast with its id.
        m_clock->single_shot(time_on_screen(toast.message), this, [this, id] { dismiss(id, true); });
    }
    return any;
}

void Toasts::dismiss(std::uint64_t id, bool automatic)
{
    auto toast = std::find_if(m_items.begin(), m_items.end(),
                              [id](const Toast& t) { return t.id == id && !t.dismissed; });
    // A toast already leaving is not matched, so a second call keeps the first time and cause.
    if (toast == m_items.end())
        return;
    // Set before changed, so listeners already see the toast as leaving.
    toast->dismissed = Dismissal{m_clock->now(), automatic};
    emit changed();
    m_clock->single_shot(EXIT_TIME, this, [this, id] { remove(id); });
}

void Toasts::remove(std::uint64_t id)
{
    const std::size_t removed = std::erase_if(m_items, [id](const Toast& t) { return t.id == id; });
    if (removed > 0)
        emit changed();
}

std::uint64_t push(Message message)
{
    Toasts& toasts = Toasts::global();
    const std::uint64_t id = toasts.add(std::move(message));
    emit toasts.changed();
    return id;
}

void dismiss(std::uint64_t id, bool automatic)
{
    // Uses existing(), so dismissing does not create the list.
    if (Toasts* toasts = Toasts::existing())
        toasts->dismiss(id, automatic);
}

PositionGlobal& PositionGlobal::global()
{
    if (!g_position)
        g_position = new PositionGlobal(QCoreApplication::instance());
    return *g_position;
}

void PositionGlobal::set(preferences::ToastPosition position)
{
    if (m_value == position)
        return;
    m_value = position;
    emit changed();
}

std::optional<preferences::ToastPosition> position()
{
    return g_position ? g_position->value() : std::nullopt;
}

void set_position(preferences::ToastPosition position)
{
    PositionGlobal::global().set(position);
}

} // namespace tavrik_desktop::toast

#include "tavrik_desktop/toast/moc_toast.cpp"
