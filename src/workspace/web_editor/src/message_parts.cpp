/*
 * Puts a message that came as numbered parts back together, one call of `take` for each part. A
 * part's header line gives the message id, the part's index and the count, and its text waits in
 * m_stretches until the last part hands the whole list out. While m_id is set, a message is
 * waiting; a new beginning, a stray part or an unreadable header drops it and is told to the
 * caller as a line of text. `join_stretches` then makes one text of the list.
 */
#include "tavrik_desktop/workspace/web_editor/message_parts.h"

#include <charconv>

namespace tavrik_desktop::workspace::web_editor {

namespace {

struct MessagePartHeader {
    std::uint64_t id = 0;
    std::uint64_t index = 0;
    std::uint64_t count = 0;
    // Where the stretch starts, after the header's line.
    std::size_t stretch = 0;
};

// One decimal number and the one character after it, which must be `end`.
bool read_message_part_number(std::string_view text, std::size_t& at, char end, std::uint64_t& value)
{
    const char* first = text.data() + at;
    const char* last = text.data() + text.size();
    auto [next, error] = std::from_chars(first, last, value);
    // from_chars refuses a sign, a leading space and a number too large for 64 bits. `next ==
    // last` is tested before `*next`, so nothing is read past the text.
    if (error != std::errc() || next == first || next == last || *next != end)
        return false;
    at = static_cast<std::size_t>(next - text.data()) + 1;
    return true;
}

std::optional<MessagePartHeader> read_message_part_header(std::string_view text)
{
    if (!is_message_part(text))
        return std::nullopt;
    MessagePartHeader header;
    std::size_t at = MESSAGE_PART_PREFIX.size();
    // After the prefix, "3 0 2\n" reads as id 3, index 0, count 2. The index test also refuses a
    // count of 0.
    if (!read_message_part_number(text, at, ' ', header.id) || !read_message_part_number(text, at, ' ', header.index)
        || !read_message_part_number(text, at, '\n', header.count) || header.index >= header.count)
        return std::nullopt;
    header.stretch = at;
    return header;
}

} // namespace

bool is_message_part(std::string_view text)
{
    return text.substr(0, MESSAGE_PART_PREFIX.size()) == MESSAGE_PART_PREFIX;
}

MessageParts::Taken MessageParts::take(std::string_view part)
{
    Taken taken;
    const std::optional<MessagePartHeader> header = read_message_part_header(part);
    if (!header) {
        taken.dropped = "a part without a readable header";
        if (std::string waiting = interrupt("a part without a readable header came"); !waiting.empty())
            taken.dropped += "; " + waiting;
        return taken;
    }
    // Index 0 begins afresh even under the id that is already waiting.
    if (header->index == 0) {
        taken.dropped = interrupt("another message began");
        m_id = header->id;
        m_count = header->count;
    } else if (!m_id || *m_id != header->id || m_stretches.size() != header->index || m_count != header->count) {
        const std::string stray = "part " + std::to_string(header->index + 1) + " of " + std::to_string(header->count)
            + " of message " + std::to_string(header->id) + " without the parts before it";
        taken.dropped = stray;
        if (std::string waiting = interrupt(stray + " came"); !waiting.empty())
            taken.dropped += "; " + waiting;
        return taken;
    }
    m_stretches.emplace_back(part.substr(header->stretch));
    if (m_stretches.size() == m_count) {
        taken.stretches = std::move(m_stretches);
        // A moved-from vector has no promised content, so the next message gets a new, empty one.
        m_stretches = {};
        m_id.reset();
    }
    return taken;
}

std::string MessageParts::interrupt(std::string_view why)
{
    if (!m_id)
        return {};
    return drop(why);
}

// Needs m_id to be set. The line is built first, from the id and the number of stretches that are
// then cleared.
std::string MessageParts::drop(std::string_view why)
{
    std::string line = "message " + std::to_string(*m_id) + " after " + std::to_string(m_stretches.size()) + " of its "
        + std::to_string(m_count) + " parts: " + std::string(why);
    m_id.reset();
    m_stretches = {};
    return line;
}

std::string join_stretches(std::vector<std::string> stretches)
{
    if (stretches.size() == 1)
        return std::move(stretches.front());
    std::size_t size = 0;
    for (const std::string& stretch : stretches)
        size += stretch.size();
    std::string text;
    text.reserve(size);
    for (const std::string& stretch : stretches)
        text += stretch;
    return text;
}

} // namespace tavrik_desktop::workspace::web_editor
