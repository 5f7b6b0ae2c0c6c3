// A running background task or timer held by the workspace: dropping the
// handle (or assigning an empty one) cancels it.
#pragma once

#include <functional>
#include <utility>

namespace tavrik_desktop::workspace {

class PendingTask {
public:
    PendingTask() = default;
    explicit PendingTask(std::function<void()> cancel) : m_cancel(std::move(cancel)), m_set(true) {}
    PendingTask(PendingTask&& other) noexcept
        : m_cancel(std::exchange(other.m_cancel, {})), m_set(std::exchange(other.m_set, false)) {}
    PendingTask& operator=(PendingTask&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_cancel = std::exchange(other.m_cancel, {});
            m_set = std::exchange(other.m_set, false);
        }
        return *this;
    }
    PendingTask(const PendingTask&) = delete;
    PendingTask& operator=(const PendingTask&) = delete;
    ~PendingTask() { reset(); }

    explicit operator bool() const { return m_set; }
    // Cancels the task (if any) and empties the slot.
    void reset()
    {
        auto cancel = std::exchange(m_cancel, {});
        m_set = false;
        if (cancel)
            cancel();
    }
    // Empties the slot without cancelling: the task has run.
    void release()
    {
        m_cancel = {};
        m_set = false;
    }

private:
    std::function<void()> m_cancel;
    bool m_set = false;
};

} // namespace tavrik_desktop::workspace
