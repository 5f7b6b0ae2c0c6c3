// A long page message in parts. The web channel reads each message it
// carries whole on the host's UI thread, in time that grows with its
// length, so the page posts a long message as parts, each a text of its own:
//
//     tavrik-part <id> <index> <count>\n<the next stretch of the message>
//
// The id counts the page's parted messages, the index runs from 0 to
// count - 1, and the stretches put together give the message's text. The
// page posts a message's parts back to back, and the channel keeps their
// order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_desktop::workspace::web_editor {

inline constexpr std::string_view MESSAGE_PART_PREFIX = "tavrik-part ";

// Whether a posted text is a part; no message (a JSON object or array)
// starts as one does.
bool is_message_part(std::string_view text);

// Puts the parts of the page's long messages together, one message at a
// time. Since a message's parts come back to back, anything else that comes
// between them (another message, a part of another, a part out of order)
// means the message will never come whole: what came of it is dropped, with
// a line for the log. Nothing half is ever given out. One thread at a time.
class MessageParts {
public:
    // What one posted text did.
    struct Taken {
        // The message's stretches, in order, once the text was its last part.
        std::optional<std::vector<std::string>> stretches;
        // What was dropped and why, one line; empty when nothing was.
        std::string dropped;
    };

    // Takes one posted text that is a part (is_message_part).
    Taken take(std::string_view part);

    // Something other than a part came from the page, or the page is gone or
    // loaded anew (`why`): a message whose parts were coming is dropped.
    // What was dropped, one line; empty when nothing was waiting.
    std::string interrupt(std::string_view why);

    // Whether a message has parts still to come.
    bool waiting() const { return m_id.has_value(); }

private:
    std::string drop(std::string_view why);

    std::optional<std::uint64_t> m_id;
    std::uint64_t m_count = 0;
    std::vector<std::string> m_stretches;
};

// The text of a message from its stretches. Any thread.
std::string join_stretches(std::vector<std::string> stretches);

} // namespace tavrik_desktop::workspace::web_editor
