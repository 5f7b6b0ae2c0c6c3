/*
 * Checks how a message posted in numbered parts is put together again, and when it is given up.
 * The tests write parts as the page would post them and feed them one by one to a MessageParts,
 * which remembers the unfinished message between calls. The order of the texts is therefore what
 * each case is about. The results are the messages given out and the lines that report a drop.
 */
#include "tavrik_desktop/workspace/web_editor/message_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrik_desktop::workspace::web_editor {
namespace {

// The header holds the message's id, the part's index counted from 0 and the number of parts, with
// single spaces between them and a line break at the end. All after that break is the stretch, so
// the last of three parts has index 2.
std::string part_text(std::uint64_t id, std::uint64_t index, std::uint64_t count, std::string_view stretch)
{
    return std::string(MESSAGE_PART_PREFIX) + std::to_string(id) + " " + std::to_string(index) + " "
        + std::to_string(count) + "\n" + std::string(stretch);
}

// Every posted text in turn: the messages given out, joined, and whether
// anything was dropped on the way.
struct FedParts {
    std::vector<std::string> messages;
    std::vector<std::string> dropped;
};

FedParts feed_parts(MessageParts& parts, const std::vector<std::string>& texts)
{
    FedParts fed;
    for (const std::string& text : texts) {
        if (!is_message_part(text)) {
            // An empty line means nothing was waiting, so a whole message that comes at a quiet
            // time adds no drop.
            if (std::string line = parts.interrupt("a whole message came"); !line.empty())
                fed.dropped.push_back(line);
            fed.messages.push_back(text);
            continue;
        }
        // One part can do both things at once, so both fields are looked at: when message 1 still
        // waits and the only part of message 2 comes, the answer reports the drop of 1 and also
        // gives out 2.
        MessageParts::Taken taken = parts.take(text);
        if (!taken.dropped.empty())
            fed.dropped.push_back(taken.dropped);
        if (taken.stretches)
            fed.messages.push_back(join_stretches(std::move(*taken.stretches)));
    }
    return fed;
}

TEST(MessageParts, JoinsAMessageWhosePartsComeInOrder)
{
    MessageParts parts;
    // Stretches cut anywhere, also inside an escape: only the whole is read.
    const FedParts fed = feed_parts(parts, { R"({"type":"outline"})", part_text(1, 0, 3, R"({"type":"save","text":"a\)"),
        part_text(1, 1, 3, R"(nb")"), part_text(1, 2, 3, R"(,"generation":4})"), part_text(2, 0, 1, R"({"type":"x"})"), "{}" });
    EXPECT_EQ(fed.messages, (std::vector<std::string> { R"({"type":"outline"})", R"({"type":"save","text":"a\nb","generation":4})",
                                R"({"type":"x"})", "{}" }));
    EXPECT_TRUE(fed.dropped.empty());
    EXPECT_FALSE(parts.waiting());
}

// What comes between the parts of one message, or a part that cannot be
// placed: the unfinished message is dropped with a line saying so, never
// given out half, and the messages after it come as they are.
TEST(MessageParts, DropsAMessageThatCannotComeWhole)
{
    // The last field counts report lines, not lost messages. With a part given twice, the repeat
    // drops the message (one line), and the part after it finds nothing to join and is reported
    // itself (a second line).
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        std::vector<std::string> messages;
        std::size_t dropped;
    };
    const std::vector<Case> cases = {
        { "a missing part", { part_text(1, 0, 3, "ab"), part_text(1, 2, 3, "cd"), "{}" }, { "{}" }, 1 },
        { "a part given twice", { part_text(1, 0, 3, "ab"), part_text(1, 1, 3, "cd"), part_text(1, 1, 3, "cd"), part_text(1, 2, 3, "e") }, {}, 2 },
        { "a whole message between parts", { part_text(1, 0, 2, "ab"), "{\"type\":\"keys\"}", part_text(1, 1, 2, "cd") },
            { "{\"type\":\"keys\"}" }, 2 },
        { "parts of two messages interleaved", { part_text(1, 0, 2, "a"), part_text(2, 0, 2, "b"), part_text(1, 1, 2, "c"), part_text(2, 1, 2, "d"), "{}" },
            { "{}" }, 3 },
        { "a later part of another message", { part_text(1, 0, 2, "a"), part_text(2, 1, 2, "b"), part_text(3, 0, 2, "c"), part_text(3, 1, 2, "d") },
            { "cd" }, 1 },
        { "a count that changes", { part_text(1, 0, 2, "a"), part_text(1, 1, 3, "b") }, {}, 1 },
        { "the last parts never come", { part_text(1, 0, 4, "a"), part_text(1, 1, 4, "b"), part_text(2, 0, 1, "{}") }, { "{}" }, 1 },
        { "a stray last part", { part_text(7, 1, 2, "b") }, {}, 1 },
    };
    for (const Case& c : cases) {
        // A new object for each case, or a message left waiting by one case would show up as a
        // drop in the next.
        MessageParts parts;
        const FedParts fed = feed_parts(parts, c.texts);
        EXPECT_EQ(fed.messages, c.messages) << c.name;
        EXPECT_EQ(fed.dropped.size(), c.dropped) << c.name;
        for (const std::string& line : fed.dropped)
            EXPECT_NE(line.find("message"), std::string::npos) << c.name << ": " << line;
    }
}

TEST(MessageParts, RefusesAnUnreadableHeaderAndDropsWhatWasComing)
{
    // Each text begins with the prefix, so it counts as a part, but its header fails in one way: a
    // word for a number, no line break, an index equal to the count, a count of 0, a minus sign, a
    // number past 64 bits, two spaces, or nothing at all.
    for (const std::string header : { "tavrik-part x 0 2\nab", "tavrik-part 1 0 2ab", "tavrik-part 1 2 2\nab", "tavrik-part 1 0 0\n",
             "tavrik-part 1 -1 2\nab", "tavrik-part 1 0 99999999999999999999999\nab", "tavrik-part 1  0 2\nab", "tavrik-part " }) {
        MessageParts parts;
        ASSERT_TRUE(is_message_part(header));
        // A good first part goes in beforehand, so that the bad header has an unfinished message
        // to drop and the report must tell of both.
        EXPECT_FALSE(parts.take(part_text(1, 0, 2, "a")).stretches);
        const MessageParts::Taken taken = parts.take(header);
        EXPECT_FALSE(taken.stretches) << header;
        EXPECT_NE(taken.dropped.find("header"), std::string::npos) << header;
        EXPECT_NE(taken.dropped.find("after 1 of its 2 parts"), std::string::npos) << taken.dropped;
        EXPECT_FALSE(parts.waiting()) << header;
    }
    // The prefix counts only at the very start of a text and only when complete.
    EXPECT_FALSE(is_message_part("{\"type\":\"tavrik-part \"}"));
    EXPECT_FALSE(is_message_part("tavrik-par"));
}

TEST(MessageParts, AnInterruptionDropsOnlyAMessageStillComing)
{
    MessageParts parts;
    EXPECT_EQ(parts.interrupt("the page was loaded anew"), "");
    EXPECT_FALSE(parts.take(part_text(4, 0, 2, "a")).stretches);
    EXPECT_TRUE(parts.waiting());
    EXPECT_EQ(parts.interrupt("the page was loaded anew"), "message 4 after 1 of its 2 parts: the page was loaded anew");
    EXPECT_FALSE(parts.waiting());
    // Its last part, late, finds nothing to finish.
    EXPECT_FALSE(parts.take(part_text(4, 1, 2, "b")).stretches);
}

} // namespace
} // namespace tavrik_desktop::workspace::web_editor
