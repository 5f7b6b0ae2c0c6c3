// The gated action a snapshot request parks on its page: a move-only,
// one-shot callable that owns what the action captured. Running it hands
// it the workspace and releases the captures right after; dropping it
// releases them without running.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::web_editor {

class SnapshotContinuation {
public:
    SnapshotContinuation() = default;
    template<typename F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, SnapshotContinuation> && std::is_invocable_v<std::decay_t<F>&, Workspace&>)
    SnapshotContinuation(F&& action) // NOLINT: lambdas convert, as to std::function
        : m_action(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(action)))
    {
    }
    SnapshotContinuation(SnapshotContinuation&&) noexcept = default;
    SnapshotContinuation& operator=(SnapshotContinuation&&) noexcept = default;

    // Still holds an action that has neither run nor been dropped.
    explicit operator bool() const { return static_cast<bool>(m_action); }

    // Runs the action once; a second call does nothing. The captures go as
    // soon as the action returns.
    void operator()(Workspace& workspace)
    {
        if (auto action = std::move(m_action))
            action->run(workspace);
    }

    // Drops the action unrun, releasing what it captured.
    void reset() { m_action.reset(); }

private:
    struct Action {
        virtual ~Action() = default;
        virtual void run(Workspace& workspace) = 0;
    };
    template<typename F>
    struct Model final : Action {
        template<typename G>
        explicit Model(G&& action) : f(std::forward<G>(action)) {}
        void run(Workspace& workspace) override { std::invoke(f, workspace); }
        F f;
    };
    std::unique_ptr<Action> m_action;
};

} // namespace tavrik_desktop::workspace::web_editor
