// The app bridge: a queue of commands and a map of waiting requests.
#include "tavrik_core/ai/bridge.h"

#include <algorithm>
#include <string>

namespace tavrik_core::ai::bridge {

using tavrik_common::Error;
using tavrik_common::ErrorKind;

namespace {

thread_local std::uint64_t current_client = 0;

Error failure(std::string_view message)
{
    return Error { ErrorKind::Other, std::string(message) };
}

} // namespace

ClientScope::ClientScope(std::uint64_t client)
    : m_outer(current_client)
{
    current_client = client;
}

ClientScope::~ClientScope() { current_client = m_outer; }

AppBridge::AppBridge(tavrik_common::LocalIo* local_io, std::chrono::milliseconds timeout)
    : m_local_io(local_io)
    , m_timeout(timeout)
{
}

void AppBridge::enable()
{
    m_enabled.store(true);
}

bool AppBridge::enabled() const
{
    return m_enabled.load();
}

Result<Json> AppBridge::request(Json command)
{
    if (!m_enabled.load())
        return failure(UNAVAILABLE);
    const std::uint64_t id = m_next_id.fetch_add(1);
    const std::uint64_t client = current_client;
    std::promise<Result<Json>> promise;
    auto answer = promise.get_future();
    {
        std::lock_guard lock(m_pending_lock);
        m_pending.insert_or_assign(id, std::move(promise));
    }
    {
        std::lock_guard lock(m_commands_lock);
        auto waiting = std::find_if(m_commands.begin(), m_commands.end(),
            [client](const Waiting& entry) { return entry.client == client; });
        if (waiting == m_commands.end())
            waiting = m_commands.insert(m_commands.end(), Waiting { client, {} });
        waiting->commands.emplace_back(id, std::move(command));
    }
    // A close() between the check above and the queueing would not have seen
    // this request: it would wait the whole time for a window that is gone.
    if (!m_enabled.load()) {
        std::lock_guard lock(m_pending_lock);
        if (m_pending.erase(id) != 0)
            return failure(STOPPED);
    }
    answer.wait_for(m_timeout);
    {
        std::lock_guard lock(m_pending_lock);
        m_pending.erase(id);
    }
    // An answer may have come between the end of the wait and the removal;
    // it is still the window's answer. A promise dropped unanswered reads
    // as a time-out.
    if (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return failure(TIMED_OUT);
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return failure(TIMED_OUT);
    }
}

std::optional<Json> AppBridge::next_command()
{
    std::lock_guard commands(m_commands_lock);
    while (!m_commands.empty()) {
        Waiting& turn = m_commands.front();
        auto [id, command] = std::move(turn.commands.front());
        turn.commands.pop_front();
        // This client's next command waits for every other client's turn.
        if (turn.commands.empty())
            m_commands.pop_front();
        else
            m_commands.splice(m_commands.end(), m_commands, m_commands.begin());
        bool waiting;
        {
            std::lock_guard pending(m_pending_lock);
            waiting = m_pending.contains(id);
        }
        if (waiting) {
            Json record = Json::object();
            record["id"] = id;
            record["command"] = std::move(command);
            return record;
        }
    }
    return std::nullopt;
}

std::size_t AppBridge::queued() const
{
    std::lock_guard lock(m_commands_lock);
    std::size_t count = 0;
    for (const Waiting& entry : m_commands)
        count += entry.commands.size();
    return count;
}

void AppBridge::respond(std::uint64_t id, const Json& answer)
{
    std::lock_guard lock(m_pending_lock);
    auto entry = m_pending.find(id);
    if (entry == m_pending.end())
        return;
    auto error = answer.is_object() ? answer.find("error") : answer.end();
    if (answer.is_object() && error != answer.end() && error->is_string())
        entry->second.set_value(failure(error->get_ref<const std::string&>()));
    else
        entry->second.set_value(answer);
    m_pending.erase(entry);
}

void AppBridge::close()
{
    m_enabled.store(false);
    {
        std::lock_guard lock(m_pending_lock);
        for (auto& [id, promise] : m_pending)
            promise.set_value(failure(STOPPED));
        m_pending.clear();
    }
    std::lock_guard lock(m_commands_lock);
    m_commands.clear();
}

} // namespace tavrik_core::ai::bridge
