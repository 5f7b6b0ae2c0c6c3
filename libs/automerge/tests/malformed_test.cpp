// Malformed and inconsistent input: always an error with a message, never a
// crash, and never a half-applied change.
#include "tavrik_automerge/automerge.h"
#include "test_util.h"

#include <gtest/gtest.h>

namespace tavrik_automerge {
namespace {

using tavrik_common::ErrorKind;
using test::chunk;
using test::ChangeSpec;
using test::root_put;
using test::sleb;
using test::uleb;
using test::unhex;

// Takes the spec by value, so callers can pass root_put() or a shared spec unharmed. If the column
// exists its bytes are replaced in place. Otherwise it is added and the list sorted by column
// number, so that the case trips over its intended fault and not over the column order check.
std::string with_column(ChangeSpec change, std::uint32_t column, std::string data)
{
    for (auto& [id, bytes] : change.columns)
        if (id == column) {
            bytes = std::move(data);
            return change.bytes();
        }
    change.columns.emplace_back(column, std::move(data));
    std::sort(change.columns.begin(), change.columns.end());
    return change.bytes();
}

// XOR with 1 turns over the lowest bit, so the byte is sure to change whatever it held. The index
// must lie inside the string. Length and all other bytes stay as they were.
std::string flipped(std::string bytes, std::size_t at)
{
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
}

// An empty message matches any error text, because find("") returns 0. Cases use it where only the
// refusal and its kind are pinned, not the wording.
struct Case {
    const char* name;
    std::string bytes;
    const char* message; // a part of the error message
};

std::vector<Case> malformed_changes()
{
    const std::string good = root_put().bytes();
    std::vector<Case> cases;
    // A chunk starts with four magic bytes and then four checksum bytes, so index 0 damages the
    // magic and index 5 the checksum. Cutting the input to 6 bytes ends it in the middle of the
    // checksum.
    cases.push_back({ "bad magic", flipped(good, 0), "magic" });
    cases.push_back({ "bad checksum", flipped(good, 5), "checksum" });
    // The body is damaged before chunk() wraps it, so the checksum covers the damaged bytes and
    // the error has to come from reading the body.
    cases.push_back({ "bad body under a good checksum", chunk(1, flipped(root_put().body(), 23)), "" });
    cases.push_back({ "truncated chunk", good.substr(0, good.size() - 1), "truncated" });
    cases.push_back({ "truncated header", good.substr(0, 6), "truncated" });
    cases.push_back({ "empty input", "", "truncated" });
    {
        auto body = root_put().body();
        std::string length = uleb(body.size());
        // Sets the continuation bit on the length, and the zero byte appended below ends it: 0x30
        // becomes b0 00, the same number in one byte more than needed. This works only while the
        // body is shorter than 128 bytes, when its length is a single byte.
        length[0] = static_cast<char>(length[0] | 0x80);
        cases.push_back({ "overlong LEB128 chunk length", chunk(1, body, length + std::string(1, '\0')), "overlong" });
    }
    {
        ChangeSpec change = root_put();
        // Nine bytes of ff carry 63 bits and leave room for one more in 64, but the tenth byte,
        // 7f, brings seven. The next value, 81 00, is the number 1 written in two bytes.
        change.seq = unhex("ffffffffffffffffff7f");
        cases.push_back({ "overflowing sequence number", change.bytes(), "overflows" });
        change.seq = unhex("8100");
        cases.push_back({ "overlong sequence number", change.bytes(), "overlong" });
        change.seq = uleb(0);
        cases.push_back({ "sequence number zero", change.bytes(), "zero" });
    }
    {
        ChangeSpec change = root_put();
        change.actor = uleb(0);
        cases.push_back({ "empty actor", change.bytes(), "empty actor" });
        change = root_put();
        // The actor field includes its length prefix, so it can be appended whole as the single
        // entry of the list of other actors.
        change.others = uleb(1) + change.actor;
        cases.push_back({ "author listed again", change.bytes(), "twice" });
        change = root_put();
        // Three hashes of 32 bytes need 96 bytes. The 40 given here and what is left of the body
        // after them do not reach that far.
        change.deps = uleb(3) + std::string(40, 'x');
        cases.push_back({ "dependencies past the end", change.bytes(), "dependency" });
        change = root_put();
        // c3 opens a two-byte UTF-8 sequence, but 28 is not a continuation byte. The length prefix
        // of 2 is right, so only the encoding is at fault.
        change.message = uleb(2) + "\xc3\x28";
        cases.push_back({ "message not UTF-8", change.bytes(), "UTF-8" });
    }
    // Most columns are run-length encoded with a signed LEB128 count in front. A positive count
    // repeats the one value after it, a negative count is followed by that many separate values,
    // and zero is followed by a number of nulls. So 7f08 is count -1 and the single value 8, while
    // 0001 in the next case is one null.
    cases.push_back({ "unknown action", with_column(root_put(), 0x42, unhex("7f08")), "unknown operation action 8" });
    cases.push_back({ "action column with a null", with_column(root_put(), 0x42, unhex("0001")), "without an action" });
    {
        ChangeSpec change = root_put();
        // The object id takes two columns, 0x01 for the actor index and 0x02 for the counter. They
        // go to the front because their numbers are below those of the other columns. The change
        // lists no actor but its author, so index 0 is the only valid one and 5 is out of range.
        change.columns.insert(change.columns.begin(), { { 0x01, unhex("7f05") }, { 0x02, unhex("7f01") } });
        cases.push_back({ "object actor index out of range", change.bytes(), "actor index out of range" });
    }
    {
        ChangeSpec change = root_put();
        change.columns.insert(change.columns.begin(), { { 0x01, unhex("7f00") } });
        cases.push_back({ "object id without a counter", change.bytes(), "only one of actor and counter" });
    }
    {
        ChangeSpec change = root_put();
        change.columns.push_back({ 0x71, unhex("7f03") });
        change.columns.push_back({ 0x73, unhex("7f01") });
        // The columns of root_put() stand in the order 0x15, 0x34, 0x42, 0x56, 0x57, 0x70, so
        // index 5 is the predecessor count and the two just added are 6 and 7. The three cases
        // here build on one another: first a bad actor index, then a valid actor with counter 0,
        // then a count of 1 with no member columns.
        change.columns[5].second = unhex("7f01"); // one predecessor
        cases.push_back({ "predecessor actor out of range", change.bytes(), "actor index out of range" });
        change.columns[6].second = unhex("7f00");
        change.columns[7].second = unhex("7f00");
        cases.push_back({ "predecessor with counter zero", change.bytes(), "predecessor" });
        change.columns.pop_back();
        change.columns.pop_back();
        cases.push_back({ "predecessor group without members", change.bytes(), "predecessor" });
    }
    // 0201 is a run of two actions, while the other columns still describe one operation.
    cases.push_back({ "columns of different lengths", with_column(root_put(), 0x42, unhex("0201")), "different lengths" });
    // Value metadata holds the byte length times 16 plus the type. 0x26 is a string (type 6) of 2
    // bytes, but the raw column holds just the one byte "v". The next case turns this around: the
    // metadata claims 1 byte and two are there.
    cases.push_back({ "value past its column", with_column(root_put(), 0x56, unhex("7f26")), "past the end" });
    cases.push_back({ "raw value data left over", with_column(root_put(), 0x57, "vv"), "different lengths" });
    cases.push_back({ "string value not UTF-8", with_column(root_put(), 0x57, "\xff"), "UTF-8" });
    cases.push_back({ "key not UTF-8", with_column(root_put(), 0x15, unhex("7f01ff")), "UTF-8" });
    // 0x12 is type 2, true, with a length of 1. A boolean is told by its type alone and may have
    // no raw bytes.
    cases.push_back({ "boolean with content", with_column(root_put(), 0x56, unhex("7f12")), "boolean" });
    {
        ChangeSpec change = root_put();
        // 0x35 is 3 * 16 + 5, type 5 being a float. The raw column gets three bytes to match, so
        // the lengths agree and only the size of the float is wrong.
        change.columns[3].second = unhex("7f35"); // a float of 3 bytes
        change.columns[4].second = "abc";
        cases.push_back({ "float of 3 bytes", change.bytes(), "8 bytes" });
    }
    // Column 0x13 is the counter of an element id and 0x15 a map key, and an operation may have
    // one of them only.
    cases.push_back({ "key of both kinds", with_column(root_put(), 0x13, unhex("7f05")), "both a map key" });
    cases.push_back({ "operation without a key", with_column(root_put(), 0x15, unhex("0001")), "without a key" });
    {
        ChangeSpec change = root_put();
        change.columns[0] = { 0x13, unhex("7f00") }; // key: the head of a sequence
        // Boolean columns hold the lengths of alternating runs, beginning with false. 0001 is no
        // false and one true, an insertion; 01 is one false, an update. With no object columns the
        // operation acts on the root, which is a map and has no sequence to insert into.
        change.columns[1].second = unhex("0001"); // an insertion
        cases.push_back({ "root insertion", change.bytes(), "root operation" });
        change.columns[1].second = unhex("01");
        cases.push_back({ "update of the head", change.bytes(), "head of a sequence" });
    }
    cases.push_back({ "insertion with a map key", with_column(root_put(), 0x34, unhex("0001")), "insertion with a map key" });
    {
        ChangeSpec change = root_put();
        std::swap(change.columns[0], change.columns[1]);
        cases.push_back({ "columns out of order", change.bytes(), "out of order" });
        change = root_put();
        change.columns.push_back({ 0x42, unhex("7f01") });
        cases.push_back({ "column given twice", change.bytes(), "out of order" });
    }
    {
        // The reference library orders columns by the low byte of a column's word
        // (without the DEFLATE bit): an id from 16 on can sort before a
        // smaller one.
        ChangeSpec change = root_put();
        // The low byte of 0x105 is 0x05, which sorts before the 0x70 already there. In the next
        // case 0x195 and 0x185 have the low bytes 0x95 and 0x85, so both may follow 0x70 but not
        // in this order.
        change.columns.push_back({ 0x105, "" });
        cases.push_back({ "column of id 16 after the predecessors", change.bytes(), "out of order" });
        change = root_put();
        change.columns.push_back({ 0x195, "" });
        change.columns.push_back({ 0x185, "" });
        cases.push_back({ "later columns out of their low-byte order", change.bytes(), "out of order" });
    }
    {
        // A group's columns are the ones after it that share its id; the
        // predecessor group holds none or an actor and a delta counter.
        auto with_pred = [](std::vector<std::pair<std::uint32_t, std::string>> group) {
            ChangeSpec change = root_put();
            // The predecessor count is the last column of root_put(), so this removes it and the
            // given group takes its place. The groups below have a count of 0 and empty members,
            // so the row counts agree and only the kinds of columns can be at fault.
            change.columns.pop_back();
            change.columns.insert(change.columns.end(), group.begin(), group.end());
            return change.bytes();
        };
        cases.push_back({ "predecessor group with a string column",
            with_pred({ { 0x70, unhex("7f00") }, { 0x75, "" } }), "predecessor group" });
        cases.push_back({ "predecessor group with a value column",
            with_pred({ { 0x70, unhex("7f00") }, { 0x76, "" } }), "predecessor group" });
        cases.push_back({ "predecessor group with an actor column only",
            with_pred({ { 0x70, unhex("7f00") }, { 0x71, "" } }), "predecessor group" });
        cases.push_back({ "predecessor group with a third column",
            with_pred({ { 0x70, unhex("7f00") }, { 0x71, "" }, { 0x73, "" }, { 0x74, "" } }), "predecessor group" });
        ChangeSpec change = root_put();
        // The low three bits of a column number are its type and the bits from 4 up its id. 0x10
        // is a group (type 0) of id 1 and so takes in the key column 0x15, which leaves the
        // operation without a key. In the same way 0x30 takes in the insert column 0x34.
        change.columns.insert(change.columns.begin(), { 0x10, unhex("7f00") });
        cases.push_back({ "key column inside a group of its id", change.bytes(), "without a key" });
        change = root_put();
        change.columns.insert(change.columns.begin() + 1, { 0x30, unhex("7f00") });
        cases.push_back({ "insert column inside a group of its id", change.bytes(), "insert column" });
    }
    {
        std::string body = root_put().body();
        // chunk() writes a length and checksum that fit the shortened body, so the chunk itself is
        // in order. The last column still declares its full length and runs over the end.
        cases.push_back({ "column past the end", chunk(1, body.substr(0, body.size() - 2)), "past the end" });
    }
    {
        // Every peer refuses compression inside a change chunk, known column or not.
        ChangeSpec change = root_put();
        // 8 is the DEFLATE bit, so 0x42 becomes 0x4a. The data would not inflate, yet the expected
        // message is about the compressed column: it must be refused for its flag.
        change.columns[2] = { 0x42 | 8, "garbage" }; // the action column, marked compressed
        cases.push_back({ "compressed column", change.bytes(), "compressed column" });
        change = root_put();
        change.columns.push_back({ 0xf5 | 8, unhex("2b2d0100") });
        cases.push_back({ "compressed column of a later version", change.bytes(), "compressed column" });
    }
    {
        // A missing column is not a column of defaults: every peer refuses it.
        auto without = [](std::uint32_t column) {
            ChangeSpec change = root_put();
            std::erase_if(change.columns, [&](const auto& c) { return c.first == column; });
            return change.bytes();
        };
        cases.push_back({ "missing insert column", without(0x34), "insert column" });
        cases.push_back({ "missing predecessor column", without(0x70), "predecessor column" });
        ChangeSpec change = root_put();
        std::erase_if(change.columns, [](const auto& c) { return c.first == 0x56 || c.first == 0x57; });
        cases.push_back({ "missing value columns", change.bytes(), "value metadata column" });
        cases.push_back({ "raw values without their metadata", without(0x56), "without its metadata column" });
        // A raw value column stands only right after the metadata column of
        // its own id, whatever it holds and whether or not the id is known.
        change.columns = { { 0x57, "" } };
        cases.push_back({ "empty raw values without metadata, no operations", change.bytes(), "without its metadata column" });
        change = root_put();
        // 0xb7 and 0xb6 are the raw values and the metadata of id 11, and 0xc7 the raw values of
        // id 12. So in the next case 0xc7 does follow a metadata column, but that of another id.
        change.columns.push_back({ 0xb7, "zz" });
        cases.push_back({ "raw values of a later version without metadata", change.bytes(), "without its metadata column" });
        change = root_put();
        change.columns.push_back({ 0xb6, unhex("7f16") });
        change.columns.push_back({ 0xc7, "x" });
        cases.push_back({ "raw values after another id's metadata", change.bytes(), "without its metadata column" });
        cases.push_back({ "value metadata with a null", with_column(root_put(), 0x56, unhex("0001")), "null" });
        cases.push_back({ "predecessor count with a null", with_column(root_put(), 0x70, unhex("0001")), "null" });
    }
    cases.push_back({ "mark name not UTF-8", with_column(root_put(), 0xa5, unhex("7f01ff")), "mark name" });
    // Action 5 is an increment. The value is still the string "v", which cannot be added to a
    // counter.
    cases.push_back({ "increment by a string", with_column(root_put(), 0x42, unhex("7f05")), "increment" });
    {
        ChangeSpec change = root_put();
        change.start_op = uleb(std::uint64_t(1) << 32);
        cases.push_back({ "start counter beyond 32 bits", change.bytes(), "counter too large" });
        change = root_put();
        // Two operations, setting "k" and "j" (7e is count -2). Starting at 0xffffffff, the first
        // counter just fits in 32 bits and the second does not, so looking at the start counter
        // alone would miss it.
        change.columns = { { 0x15, unhex("7e016b016a") }, { 0x34, unhex("02") }, { 0x42, unhex("0201") },
            { 0x56, unhex("0216") }, { 0x57, "vw" }, { 0x70, unhex("0200") } };
        change.start_op = uleb(0xffffffff);
        cases.push_back({ "last counter beyond 32 bits", change.bytes(), "counter too large" });
    }
    {
        ChangeSpec change = root_put();
        // The second actor is well formed, two bytes of bb, but every operation belongs to index
        // 0.
        change.others = uleb(1) + uleb(2) + "\xbb\xbb";
        cases.push_back({ "an actor no operation names", change.bytes(), "no operation refers to" });
    }
    {
        // An update of element 1@author in object 1@author by a mark.
        ChangeSpec change;
        change.columns = { { 0x01, unhex("7f00") }, { 0x02, unhex("7f01") }, { 0x11, unhex("7f00") },
            { 0x13, unhex("7f01") }, { 0x34, unhex("01") }, { 0x42, unhex("7f07") }, { 0x56, unhex("7f00") },
            { 0x70, unhex("7f00") } };
        cases.push_back({ "a mark that is not an insertion", change.bytes(), "mark that is not an insertion" });
    }
    {
        // Runs claiming far more rows than any real change, in a few bytes.
        ChangeSpec change = root_put();
        // All columns claim the same INT64_MAX rows, so comparing their lengths finds nothing
        // wrong. A limit on the number of operations has to stop the change before its rows are
        // expanded.
        change.columns = { { 0x15, sleb(INT64_MAX) + "\x01k" }, { 0x34, uleb(INT64_MAX) },
            { 0x42, sleb(INT64_MAX) + "\x01" }, { 0x56, sleb(INT64_MAX) + uleb(0) }, { 0x70, sleb(INT64_MAX) + uleb(0) } };
        cases.push_back({ "run-length bomb", change.bytes(), "too many operations" });
        // INT64_MIN announces a literal run whose length, the negated count, does not fit in a
        // signed 64-bit integer. One byte of data follows it.
        change.columns = { { 0x42, sleb(INT64_MIN) + "\x01" } };
        cases.push_back({ "literal run past the data", change.bytes(), "" });
    }
    cases.push_back({ "compressed change that does not inflate", chunk(2, "not deflate data"), "inflate" });
    cases.push_back({ "chunk of unknown type", chunk(7, root_put().body()), "" });
    cases.push_back({ "data after the chunk", good + "x", "" });
    return cases;
}

// Runs each case through Change::parse and Document::load, since both take raw bytes and must
// refuse them with the same error kind. The text is compared for parse only. An ASSERT that fails
// ends the test, so later cases are then not reached; SCOPED_TRACE names the one at fault.
TEST(Malformed, EveryCaseIsAnErrorForParseAndLoad)
{
    for (const auto& [name, bytes, message] : malformed_changes()) {
        SCOPED_TRACE(name);
        auto change = Change::parse(bytes);
        ASSERT_FALSE(change);
        EXPECT_EQ(change.error().kind, ErrorKind::InvalidData);
        EXPECT_NE(change.error().message.find(message), std::string::npos) << change.error().message;
        // Empty input is an error for parse only; nothing is asked of load here.
        if (!bytes.empty()) {
            auto doc = Document::load(bytes);
            ASSERT_FALSE(doc);
            EXPECT_EQ(doc.error().kind, ErrorKind::InvalidData);
        }
    }
}

TEST(Malformed, DocumentLoadRefusesWhatItCannotRead)
{
    std::string good = root_put().bytes();
    EXPECT_TRUE(Document::load(good + good)); // the same change twice is fine
    // These are the first two bytes of the magic, so a second chunk begins and breaks off at once.
    // A good first chunk does not excuse what follows it.
    EXPECT_FALSE(Document::load(good + "\x85\x6f"));
    EXPECT_FALSE(Document::load(good + chunk(9, "")));
    auto garbage = Document::load(chunk(0, "anything"));
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().kind, ErrorKind::InvalidData);
    EXPECT_NE(garbage.error().message.find("Invalid Automerge document"), std::string::npos);
}

// Document chunks that no peer could have written: each is refused, with a
// message that names the fault.
TEST(Malformed, DocumentChunksThatDoNotHoldTogether)
{
    Change change = Change::parse(root_put().bytes()).value();
    const std::string head(change.hash().bytes.begin(), change.hash().bytes.end());
    const test::DocSpec good = test::root_put_document(head);
    {
        // The unchanged document has to load first, and give back the change byte for byte. Only
        // then does a refusal below show the effect of the one edit made and not a fault in the
        // fixture.
        auto loaded = Document::load(good.bytes());
        ASSERT_TRUE(loaded) << loaded.error().message;
        EXPECT_EQ(loaded->get("k"), (Value { ValueKind::String, "v" }));
        EXPECT_EQ(loaded->changes_since({}).value().at(0).bytes(), change.bytes());
    }
    // Returns a copy of the document with one column replaced, or dropped when data is nullopt.
    // Calls can be nested for several edits, and the sort keeps the columns in order after each.
    auto set = [](test::DocSpec doc, bool ops, std::uint32_t column, std::optional<std::string> data) {
        auto& columns = ops ? doc.op_columns : doc.change_columns;
        std::erase_if(columns, [&](const auto& c) { return c.first == column; });
        if (data)
            columns.emplace_back(column, *data);
        std::sort(columns.begin(), columns.end());
        return doc;
    };
    // A text "ab" in object 1@author: its insertion of "b" after "a" stored
    // before "a" itself.
    test::DocSpec text = good;
    // Raises the last operation counter of the change to 3, so that it covers the makeText and
    // both insertions.
    text.change_columns = set(good, false, 0x13, unhex("7f03")).change_columns;
    // Three rows. The id counters in 0x23 are deltas, +1, +2, -1, giving operations 1, 3 and 2.
    // The key counters in 0x13 are null, +2, -2, so operation 3 ("b") follows element 2 and
    // operation 2 ("a") follows the head, 0. The raw values "ba" are in row order, not in text
    // order.
    text.op_columns = {
        { 0x01, unhex("00010200") }, { 0x02, unhex("00010201") }, { 0x11, unhex("00017f000001") },
        { 0x13, unhex("00017e027e") }, { 0x15, unhex("7f01740002") }, { 0x21, unhex("0300") },
        { 0x23, unhex("7d01027f") }, { 0x34, unhex("0102") }, { 0x42, unhex("7f040201") },
        { 0x56, unhex("7f000216") }, { 0x57, "ba" }, { 0x80, unhex("0300") },
    };

    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    std::vector<Case> cases;
    cases.push_back({ "bad checksum", flipped(good.bytes(), 5), "checksum" });
    {
        test::DocSpec doc = good;
        doc.heads = { std::string(32, 'x') };
        cases.push_back({ "heads that do not match the changes", doc.bytes(), "heads do not match" });
        doc = good;
        // The document has one change, so 0 is the only valid index.
        doc.heads_index = uleb(5);
        cases.push_back({ "a heads index past the changes", doc.bytes(), "heads index" });
        doc = good;
        doc.heads_index += '\0';
        cases.push_back({ "data after the heads index", doc.bytes(), "after the heads index" });
        doc = good;
        doc.actors = { std::string(16, '\xbb'), std::string(16, '\xaa') };
        cases.push_back({ "actors out of order", doc.bytes(), "actors out of order" });
    }
    cases.push_back({ "a deletion stored as an operation", set(good, true, 0x42, unhex("7f03")).bytes(), "deletion kept" });
    cases.push_back({ "raw operation values of a later version without metadata", set(good, true, 0xb7, "zz").bytes(),
        "without its metadata column" });
    cases.push_back({ "raw change values of a later version without metadata", set(good, false, 0xb7, "").bytes(),
        "without its metadata column" });
    // The change now claims operations up to 2, but only operation 1 is stored. The next case is
    // the reverse: the operation has counter 5, which no change covers.
    cases.push_back({ "a change whose operations are missing", set(good, false, 0x13, unhex("7f02")).bytes(),
        "operations are missing" });
    cases.push_back({ "an operation outside every change", set(good, true, 0x23, unhex("7f05")).bytes(),
        "outside every change" });
    cases.push_back({ "a first change numbered 2", set(good, false, 0x03, unhex("7f02")).bytes(), "out of sequence" });
    // 0x40 is the number of dependencies and 0x43 their indexes among the changes. Index 0 is the
    // change itself, and a change may depend only on those before it.
    cases.push_back({ "a dependency on itself",
        set(set(good, false, 0x40, unhex("7f01")), false, 0x43, unhex("7f00")).bytes(), "dependency on a later change" });
    cases.push_back({ "operations without an insert column", set(good, true, 0x34, std::nullopt).bytes(), "insert" });
    // A count of 2, the actor 0 twice, and the deltas +2 and 0: both successors come out as
    // operation 2 of the same actor.
    cases.push_back({ "a successor listed twice",
        set(set(set(good, true, 0x80, unhex("7f02")), true, 0x81, unhex("0200")), true, 0x83, unhex("7e0200")).bytes(),
        "successor listed twice" });
    cases.push_back({ "an element stored before the one it follows", text.bytes(), "elements out of order" });
    {
        test::DocSpec doc = text;
        // The same rows with the object's id naming nothing.
        doc.op_columns[1].second = unhex("00010209");
        // Both insertions now name object 9 of the author, while the makeText is operation 1.
        cases.push_back({ "an operation on an object never made", doc.bytes(), "unknown object" });
    }
    for (const auto& [name, bytes, message] : cases) {
        SCOPED_TRACE(name);
        auto loaded = Document::load(bytes);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().kind, ErrorKind::InvalidData);
        EXPECT_NE(loaded.error().message.find(message), std::string::npos) << loaded.error().message;
    }
}

// Changes that are well formed but do not fit the document they are applied to.
TEST(Malformed, InconsistentChangesLeaveTheDocumentAsItWas)
{
    ChangeSpec on_unknown_object = root_put();
    on_unknown_object.columns.insert(on_unknown_object.columns.begin(),
        { { 0x01, unhex("7f00") }, { 0x02, unhex("7f63") } }); // object 99@author

    // makeText at "t", then an insertion after element 50@author into it.
    ChangeSpec unknown_element;
    // The first operation is valid and the second is not. The makeText would leave a key "t"
    // behind if the change were applied only in part, which the check of keys() below would show.
    unknown_element.columns = {
        { 0x01, unhex("00017f00") }, { 0x02, unhex("00017f01") }, { 0x11, unhex("00017f00") },
        { 0x13, unhex("00017f32") }, { 0x15, unhex("7f0174" "0001") }, { 0x34, unhex("0101") },
        { 0x42, unhex("7e0401") }, { 0x56, unhex("7e0016") }, { 0x57, "x" }, { 0x70, unhex("0200") },
    };

    ChangeSpec second = root_put();
    // Sequence number 2 from an actor of whom the document has no change yet.
    second.seq = uleb(2);
    second.start_op = uleb(2);

    struct Apply {
        const char* name;
        std::string bytes;
        const char* message;
    };
    for (const auto& [name, bytes, message] : std::vector<Apply> {
             { "operation on an unknown object", on_unknown_object.bytes(), "unknown object" },
             { "insertion after an unknown element", unknown_element.bytes(), "unknown element" },
             { "a second change without the first", second.bytes(), "follows change 0" },
         }) {
        SCOPED_TRACE(name);
        auto change = Change::parse(bytes);
        // These changes must parse: what is wrong with them shows only against a document, so the
        // error has to come from apply_changes.
        ASSERT_TRUE(change) << change.error().message;
        Document doc;
        // Gives the document content and a head of its own, so that the comparisons after the
        // failed apply have something to lose.
        ASSERT_TRUE(doc.put_str("mine", "kept"));
        auto heads = doc.heads();
        auto applied = doc.apply_changes(std::vector { *change });
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().kind, ErrorKind::InvalidData);
        EXPECT_NE(applied.error().message.find(message), std::string::npos) << applied.error().message;
        EXPECT_EQ(doc.heads(), heads);
        EXPECT_EQ(doc.keys(), std::vector<std::string> { "mine" });
        EXPECT_FALSE(Document::load(bytes)) << "load applies the change as well";
    }

    // One actor using the same operation counters twice.
    auto first = Change::parse(root_put().bytes()).value();
    ChangeSpec reuse = root_put();
    // The dependency and the sequence number continue correctly from the first change. The start
    // counter is left as in root_put(), so the repeated operation id is the only fault.
    reuse.deps = uleb(1) + std::string(first.hash().bytes.begin(), first.hash().bytes.end());
    reuse.seq = uleb(2);
    auto again = Change::parse(reuse.bytes());
    ASSERT_TRUE(again);
    Document doc;
    ASSERT_TRUE(doc.apply_changes(std::vector { first }));
    auto applied = doc.apply_changes(std::vector { *again });
    ASSERT_FALSE(applied);
    EXPECT_NE(applied.error().message.find("reuses operation counters"), std::string::npos);
    EXPECT_EQ(doc.heads(), std::vector { first.hash() });
}

} // namespace
} // namespace tavrik_automerge
