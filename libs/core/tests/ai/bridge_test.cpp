#include "tavrik_core/ai/bridge.h"

#include "ai_fixture.h"
#include "fake_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavrik_core::ai::testing {
namespace {

using namespace std::chrono_literals;
using bridge::AppBridge;
using tavrik_common::write_compact;

constexpr auto SHORT_WAIT = 50ms;
// Tries at a step that a loaded machine can make miss the short wait.
constexpr int ATTEMPTS = 100;

using Reply = std::future<tavrik_common::Result<Json>>;

// The command of the request running on another thread, polled for until
// the window can take it; nothing once the request has ended without it
// being taken. A request whose wait ran out first (a short wait passes
// before this thread gets to run, on a loaded machine) leaves nothing to
// take: a poll for its command alone would never end.
std::optional<Json> take(AppBridge& bridge, const Reply& reply)
{
    for (;;) {
        if (auto record = bridge.next_command())
            return record;
        if (reply.wait_for(1ms) == std::future_status::ready)
            return std::nullopt;
    }
}

// The record the window is handed for `command` under `id`, as text.
std::string record_text(std::uint64_t id, const Json& command)
{
    return write_compact(Json { { "id", id }, { "command", command } });
}

// Runs `call` (one request) on a thread of its own and returns once its
// command is queued, or the request has ended: commands come in the order
// they are started in, however late a new thread gets to run.
template<typename Call>
Reply start_queued(AppBridge& bridge, Call call)
{
    const std::size_t before = bridge.queued();
    auto reply = std::async(std::launch::async, std::move(call));
    // Polled gently: a spinning test thread would take the new thread's turn.
    while (bridge.queued() == before && reply.wait_for(1ms) != std::future_status::ready) {
    }
    return reply;
}

TEST(AppBridge, NeverEnabledFailsAtOnceAndQueuesNothing)
{
    AppBridge bridge(nullptr, SHORT_WAIT);
    EXPECT_EQ(failure(bridge.request({ { "action", "get_state" } })), bridge::UNAVAILABLE);
    EXPECT_FALSE(bridge.next_command());
}

TEST(AppBridge, IdsCountFromZeroAndACommandLeftUnansweredIsSkipped)
{
    AppBridge bridge(nullptr, SHORT_WAIT);
    bridge.enable();
    // Each request takes the next id, whatever its outcome. Where this
    // thread must take or answer a command within the short wait, a loaded
    // machine can hold it back until the wait has run out: that request
    // then timed out as any other, and the step is tried again with the
    // next id.
    std::uint64_t id = 0;
    for (int attempt = 0;; ++attempt, ++id) {
        ASSERT_LT(attempt, ATTEMPTS) << "no answer reached its request in time";
        auto first = std::async(std::launch::async, [&] { return bridge.request({ { "a", 1 } }); });
        if (auto record = take(bridge, first)) {
            EXPECT_EQ(write_compact(*record), record_text(id, { { "a", 1 } }));
            bridge.respond(id, { { "ok", true } });
        }
        const auto answer = first.get();
        if (answer) {
            EXPECT_EQ(failure(answer), R"(<succeeded: {"ok":true}>)");
            break;
        }
        EXPECT_EQ(failure(answer), bridge::TIMED_OUT);
    }

    // Nobody takes the second command: it times out, still uses the next
    // id, and is not handed out afterwards.
    EXPECT_EQ(failure(bridge.request({ { "b", 2 } })), bridge::TIMED_OUT);
    EXPECT_FALSE(bridge.next_command());
    id += 2;

    // Taken but answered too late: the answer is dropped.
    for (int attempt = 0;; ++attempt, ++id) {
        ASSERT_LT(attempt, ATTEMPTS) << "no command was taken while its request waited";
        auto third = std::async(std::launch::async, [&] { return bridge.request({ { "c", 3 } }); });
        auto record = take(bridge, third);
        EXPECT_EQ(failure(third.get()), bridge::TIMED_OUT);
        if (!record)
            continue;
        EXPECT_EQ(write_compact(*record), record_text(id, { { "c", 3 } }));
        bridge.respond(id, { { "late", true } });
        EXPECT_FALSE(bridge.next_command());
        break;
    }
}

TEST(AppBridge, ClientsTakeTurnsInTheOrderTheyCame)
{
    // Every request is answered: no wait may run out while the others queue.
    AppBridge bridge(nullptr, bridge::BRIDGE_TIMEOUT);
    bridge.enable();
    // Client 1 queues three commands before client 2 queues two and client
    // 3 one; a thread of no client queues last.
    const struct {
        std::uint64_t client;
        const char* name;
    } sent[] = { { 1, "1a" }, { 1, "1b" }, { 1, "1c" }, { 2, "2a" }, { 2, "2b" }, { 3, "3a" }, { 0, "none" } };
    std::vector<std::future<tavrik_common::Result<Json>>> replies;
    for (const auto& one : sent) {
        replies.push_back(start_queued(bridge, [&bridge, one] {
            std::optional<bridge::ClientScope> scope;
            if (one.client != 0)
                scope.emplace(one.client);
            return bridge.request({ { "n", one.name } });
        }));
    }
    ASSERT_EQ(bridge.queued(), std::size(sent));
    std::string order;
    while (auto record = bridge.next_command()) {
        order += (*record)["command"]["n"].get<std::string>() + " ";
        bridge.respond((*record)["id"].get<std::uint64_t>(), (*record)["command"]);
    }
    EXPECT_EQ(order, "1a 2a 3a none 1b 2b 1c ");
    for (std::size_t i = 0; i < replies.size(); ++i) {
        auto reply = replies[i].get();
        ASSERT_TRUE(reply) << sent[i].name << ": " << reply.error();
        EXPECT_EQ((*reply)["n"], sent[i].name);
    }

    // The scope ends with its thread's request: the next request of that
    // thread is no client's.
    auto later = start_queued(bridge, [&bridge] {
        { bridge::ClientScope scope(9); }
        return bridge.request({ { "n", "after" } });
    });
    auto scoped = start_queued(bridge, [&bridge] {
        bridge::ClientScope scope(9);
        return bridge.request({ { "n", "nine" } });
    });
    auto plain = start_queued(bridge, [&bridge] { return bridge.request({ { "n", "plain" } }); });
    ASSERT_EQ(bridge.queued(), 3u);
    order.clear();
    while (auto record = bridge.next_command()) {
        order += (*record)["command"]["n"].get<std::string>() + " ";
        bridge.respond((*record)["id"].get<std::uint64_t>(), Json::object());
    }
    EXPECT_EQ(order, "after nine plain ");
}

TEST(AppBridge, AnAnswerFailsOnlyWhenItsErrorIsAString)
{
    const struct {
        Json answer;
        std::string expected;
    } cases[] = {
        { { { "error", "no" } }, "no" },
        { { { "error", "" } }, "" },
        { { { "error", nullptr } }, R"(<succeeded: {"error":null}>)" },
        { { { "error", { { "x", 1 } } } }, R"(<succeeded: {"error":{"x":1}}>)" },
        { { { "ok", 1 }, { "error", false } }, R"(<succeeded: {"ok":1,"error":false}>)" },
        { Json::object(), "<succeeded: {}>" },
        { Json::array({ "error" }), R"(<succeeded: ["error"]>)" },
        { "error", R"(<succeeded: "error">)" },
    };
    for (const auto& c : cases) {
        AppBridge bridge(nullptr, bridge::BRIDGE_TIMEOUT);
        bridge.enable();
        FakeWindow window(bridge, [&](const Json&) { return c.answer; });
        EXPECT_EQ(failure(bridge.request({ { "action", "x" } })), c.expected) << write_compact(c.answer);
    }
}

TEST(AppBridge, RespondToAnIdThatIsNotWaitingDoesNothing)
{
    AppBridge bridge(nullptr, bridge::BRIDGE_TIMEOUT);
    bridge.enable();
    bridge.respond(0, { { "error", "never issued" } });
    auto waiting = std::async(std::launch::async, [&] { return bridge.request({ { "a", 1 } }); });
    auto record = take(bridge, waiting);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["id"], 0);
    bridge.respond(7, { { "error", "someone else's" } });
    bridge.respond(0, { { "first", true } });
    bridge.respond(0, { { "second", true } });
    EXPECT_EQ(failure(waiting.get()), R"(<succeeded: {"first":true}>)");
}

TEST(AppBridge, CloseStopsTheWaitingRequestAndDropsTheQueue)
{
    AppBridge bridge(nullptr, bridge::BRIDGE_TIMEOUT);
    bridge.enable();
    auto taken = std::async(std::launch::async, [&] { return bridge.request({ { "a", 1 } }); });
    ASSERT_TRUE(take(bridge, taken));
    // Queued before the close; nothing takes it.
    auto queued = start_queued(bridge, [&] { return bridge.request({ { "b", 2 } }); });
    ASSERT_EQ(bridge.queued(), 1u);
    bridge.close();
    // Well before the 30 s wait.
    ASSERT_EQ(taken.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(queued.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(failure(taken.get()), bridge::STOPPED);
    EXPECT_EQ(failure(queued.get()), bridge::STOPPED);
    EXPECT_FALSE(bridge.next_command());
    EXPECT_FALSE(bridge.enabled());
    EXPECT_EQ(failure(bridge.request({ { "c", 3 } })), bridge::UNAVAILABLE);
}

// Run under ThreadSanitizer too: one requester, one window, every answer
// reaching the request it belongs to.
TEST(AppBridge, EveryAnswerReachesItsOwnRequest)
{
    AppBridge bridge(nullptr, bridge::BRIDGE_TIMEOUT);
    bridge.enable();
    FakeWindow window(bridge, [](const Json& command) { return Json { { "echo", command["n"] } }; });
    for (int n = 0; n < 300; ++n) {
        auto answer = bridge.request({ { "n", n } });
        ASSERT_TRUE(answer) << answer.error();
        ASSERT_EQ((*answer)["echo"], n);
    }
    std::thread closer([&] { bridge.close(); });
    closer.join();
    EXPECT_EQ(window.commands().size(), 300u);
}

} // namespace
} // namespace tavrik_core::ai::testing
