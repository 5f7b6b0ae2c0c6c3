// A client thread of an app bridge for the window's tests: sends a command
// as the server thread would and lets the test take it as the poll does.
#pragma once

#include "tavrik_core/ai/bridge.h"

#include <QtTest/QTest>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace tavrik_desktop::workspace::testing {

using tavrik_common::Json;
using tavrik_core::ai::bridge::AppBridge;

// A request's outcome as one text: the answer's compact JSON, or "error: "
// and the failure's message.
inline std::string outcome_text(const tavrik_common::Result<Json>& outcome)
{
    if (!outcome)
        return "error: " + outcome.error().message;
    return tavrik_common::write_compact(outcome.value());
}

inline Json command(const char* action, Json parameters = nullptr)
{
    Json command = Json::object();
    command["action"] = action;
    if (!parameters.is_null())
        command["parameters"] = std::move(parameters);
    return command;
}

class BridgeClient {
public:
    explicit BridgeClient(std::chrono::milliseconds timeout = std::chrono::milliseconds(400))
        : bridge(std::make_shared<AppBridge>(nullptr, timeout))
    {
        bridge->enable();
    }

    // Sends `command` from a thread of its own; the reply comes later.
    std::future<tavrik_common::Result<Json>> send(Json command)
    {
        auto target = bridge;
        return std::async(std::launch::async, [target, command = std::move(command)] {
            return target->request(command);
        });
    }

    // The next queued command record, once the sending thread queued it.
    Json take()
    {
        std::optional<Json> record = bridge->next_command();
        for (int turn = 0; !record && turn < 5000; ++turn) {
            QTest::qWait(1);
            record = bridge->next_command();
        }
        return record ? *record : Json();
    }

    std::shared_ptr<AppBridge> bridge;
};

} // namespace tavrik_desktop::workspace::testing
