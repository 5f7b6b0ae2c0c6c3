/*
 * Checks how a board is flattened into a map of single fields, rebuilt from it, and merged from
 * three encoded texts: a base, a local and a remote version. Cards are keyed by their id and split
 * into one entry per member, while an arrow or stroke keeps its content in one value under a key
 * derived from that content. Positions in the lists are separate order entries. The merge tests
 * show the effect: edits to different values combine, clashing ones give an empty result, and
 * unreadable input gives an error. The last test covers writing lists of arrows and strokes as
 * JSON.
 */
#include "tavrik_core/canvas/changes.h"

#include "helpers.h"

#include <gtest/gtest.h>

#include <functional>

using namespace canvas_test;
using tavrik_common::ErrorKind;
using tavrik_common::json_equal;
using tavrik_common::parse_json;
namespace changes = tavrik_core::canvas::changes;

namespace {

Json json(std::string_view text) { return parse_json(text).value(); }

// On failure this records the error and returns an empty map rather than reading a missing value,
// so the calling test goes on to its own checks.
FieldMap fields_of(const Board& board)
{
    auto map = board.fields();
    EXPECT_TRUE(map) << map.error();
    return map ? *map : FieldMap {};
}

// The keys come out in the map's own order, which the tests below rely on when they index into the
// list or compare two lists.
std::vector<std::string> keys_of(const FieldMap& map)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : map)
        keys.push_back(key);
    return keys;
}

std::vector<std::string> ids(const Board& board)
{
    std::vector<std::string> out;
    for (const auto& node : board.nodes)
        out.push_back(node.id);
    return out;
}

} // namespace

TEST(CanvasFields, KeysAndValues)
{
    Node c1 = card("c1", 0.1f, -0.0f, 184, 72);
    // Turning rich off means that no rich entry is expected for this card. Members that are off or
    // unset, such as locked and group, are likewise absent from its fields.
    c1.rich = false;
    c1.text = "hi";
    Node c2 = grouped(locked(card("c2")), "g");
    Board board = board_of({ c1, c2 }, { { "c1", "c2" } },
        { stroke(Brush::Pen, { { 10, 20.5f } }),
            stroke(Brush::Marker, { { 0.1f, -0.0f }, { 1.5e-7f, 1000000 } }, 0xFFFFFF) });
    FieldMap map = fields_of(board);

    // Arrow and stroke keys are a prefix, 64 hex digits and a counter. The digits are spelled out,
    // so a change in how content is turned into a key fails here.
    const std::string edge = "edge/3f2b4df2a24bfd99cd4284d63809655aee85b8739c45c518d4264a9ada222d95-0";
    const std::string pen = "stroke/0637035a0e5c490388e36eb88e747fc0a6ee9402fc5beda874364fe2f5d35283-0";
    const std::string marker = "stroke/270f5cdeef35671ec9ae0c2ab06e4c9b11189777e46080989593266386e2637c-0";
    // Listed in key order, because the loop below walks the map and this table side by side. The
    // middle part of a card's key is its id in base64url, so "c1" becomes "YzE". Coordinates show
    // the float's exact value widened to double, which is why 0.1 appears as 0.10000000149011612.
    const std::pair<std::string, Json> expected[] = {
        { edge + "/order", json("0") },
        { edge + "/value", json(R"({"from":"c1","to":"c2"})") },
        { "node/YzE/color", json(R"("yellow")") },
        { "node/YzE/height", json("72.0") },
        { "node/YzE/id", json(R"("c1")") },
        { "node/YzE/kind", json(R"("sticky")") },
        { "node/YzE/order", json("0") },
        { "node/YzE/text", json(R"("hi")") },
        { "node/YzE/width", json("184.0") },
        { "node/YzE/x", json("0.10000000149011612") },
        { "node/YzE/y", json("-0.0") },
        { "node/YzI/color", json(R"("yellow")") },
        { "node/YzI/group", json(R"("g")") },
        { "node/YzI/height", json("124.0") },
        { "node/YzI/id", json(R"("c2")") },
        { "node/YzI/kind", json(R"("sticky")") },
        { "node/YzI/locked", json("true") },
        { "node/YzI/order", json("1") },
        { "node/YzI/rich", json("true") },
        { "node/YzI/text", json(R"("")") },
        { "node/YzI/width", json("184.0") },
        { "node/YzI/x", json("0.0") },
        { "node/YzI/y", json("0.0") },
        { pen + "/order", json("0") },
        { pen + "/value", json(R"({"brush":"pen","color":0,"points":[[10.0,20.5]]})") },
        { marker + "/order", json("1") },
        { marker + "/value",
            json(R"({"brush":"marker","color":16777215,"points":[[0.10000000149011612,-0.0],[1.500000053056283e-7,1000000.0]]})") },
    };
    // Stops the test when the sizes differ; otherwise the iterator could run past the end of the
    // map.
    ASSERT_EQ(map.size(), std::size(expected)) << testing::PrintToString(keys_of(map));
    auto it = map.begin();
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(it->first, key);
        EXPECT_TRUE(json_equal(it->second, value)) << key << ": " << it->second.dump() << " vs " << value.dump();
        ++it;
    }
    // Since -0.0 and 0.0 compare equal as numbers, the sign is read directly to show that it
    // survives.
    EXPECT_TRUE(std::signbit(map["node/YzE/y"].get<double>()));
}

TEST(CanvasFields, ArrowAndStrokeKeysFollowContent)
{
    Stroke one = stroke(Brush::Pen, { { 1, 1 } });
    Stroke two = stroke(Brush::Pencil, { { 2, 2 } });
    // Two identical strokes have the same digest, so the counter keeps them apart: -0 for the
    // first and -1 for the second. Each gives an order and a value entry, four in all.
    FieldMap same = fields_of(board_of({}, {}, { one, one }));
    auto keys = keys_of(same);
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_TRUE(keys[0].ends_with("-0/order"));
    EXPECT_TRUE(keys[2].ends_with("-1/order"));
    // 71 characters are the 7 of "stroke/" plus the 64 hex digits, everything before the counter.
    EXPECT_EQ(keys[0].substr(0, 71), keys[2].substr(0, 71));

    FieldMap forward = fields_of(board_of({}, {}, { one, two }));
    FieldMap backward = fields_of(board_of({}, {}, { two, one }));
    // Swapping two different strokes leaves their keys and values alone and changes just the order
    // entries, 0 and 1 trading places. A reorder therefore does not look like a deletion and an
    // addition.
    EXPECT_EQ(keys_of(forward), keys_of(backward));
    for (const auto& [key, value] : forward) {
        if (key.ends_with("/value"))
            EXPECT_TRUE(json_equal(value, backward[key]));
        else
            EXPECT_FALSE(json_equal(value, backward[key])) << key;
    }
}

TEST(CanvasFields, RoundTrip)
{
    for (const char* file : { "empty.canvas", "example.canvas", "plain.canvas" }) {
        Board board = Board::decode(fixture(file)).value();
        // The field map does not carry the version, so a board marked 1 comes back as 2. The
        // expected board is then set to 2 so that the final comparison covers everything else.
        board.version = 1;
        auto back = Board::from_fields(fields_of(board));
        ASSERT_TRUE(back) << file << ": " << back.error();
        EXPECT_EQ(back->version, 2u);
        board.version = 2;
        EXPECT_EQ(*back, board) << file;
    }
}

TEST(CanvasFields, FromFieldsOrdersAndIgnores)
{
    // The arrow from b to z has no card at its end. It gets its fields like the other one, but is
    // dropped when the board is rebuilt.
    FieldMap map = fields_of(board_of({ card("a"), card("b"), card("c"), card("d"), card("e"), card("f") },
        { { "a", "b" }, { "b", "z" } }));
    // base64url: a YQ, b Yg, c Yw, d ZA, e ZQ, f Zg.
    map["node/YQ/order"] = 2;
    // Usable orders are whole numbers from 0 up, so c with 0 and a with 2 come first. A missing
    // order, -1, 1.0 and the text "0" do not count; those cards follow in key order: Yg, ZA, ZQ,
    // Zg, which is b, d, e, f.
    map.erase("node/Yg/order");
    map["node/Yw/order"] = 0;
    map["node/ZA/order"] = -1;
    map["node/ZQ/order"] = 1.0;
    map["node/Zg/order"] = "0";
    // Things that cannot be placed are left out.
    map["node/bm9pZA/text"] = "no id";
    // An order without a value describes no arrow, and neither an unknown member, an unknown
    // prefix nor a key without a slash can be matched to an element. These entries are skipped
    // without an error, unlike the malformed ones in the next test.
    map["edge/abc-0/order"] = 5;
    map["stroke/abc-0/other"] = 1;
    map["other/x/value"] = json(R"({"from":"a","to":"b"})");
    map["no slash"] = 1;
    auto board = Board::from_fields(std::move(map));
    ASSERT_TRUE(board) << board.error();
    EXPECT_EQ(ids(*board), (std::vector<std::string> { "c", "a", "b", "d", "e", "f" }));
    EXPECT_EQ(board->edges, (std::vector<Edge> { { "a", "b" } }));
    EXPECT_TRUE(board->strokes.empty());
}

TEST(CanvasFields, FromFieldsRefusals)
{
    struct Case {
        const char* name;
        std::function<void(FieldMap&)> change;
        const char* message; // nullptr: any reader message
    };
    // Two kinds of refusal are told apart: values that cannot be read into a card, arrow or
    // stroke, and values that read well but break a rule of the finished board. In the repeated id
    // case the keys still differ, so it is the id entry, not the key, that names the card.
    const Case cases[] = {
        { "unknown member", [](FieldMap& m) { m["node/YQ/colour"] = "red"; }, nullptr },
        { "wrong type", [](FieldMap& m) { m["node/YQ/x"] = "0"; }, nullptr },
        { "missing member", [](FieldMap& m) { m.erase("node/YQ/kind"); }, nullptr },
        { "bad arrow", [](FieldMap& m) { m["edge/x-0/value"] = json(R"({"from":"a"})"); }, nullptr },
        { "bad stroke", [](FieldMap& m) { m["stroke/x-0/value"] = json(R"({"brush":"pen","color":0,"points":[[0]]})"); },
            nullptr },
        { "same id twice", [](FieldMap& m) { m["node/YQ/id"] = "b"; }, "Invalid Canvas element" },
        { "broken rule", [](FieldMap& m) { m["node/YQ/width"] = 0.5; }, "Invalid Canvas element" },
        { "empty ink", [](FieldMap& m) { m["stroke/x-0/value"] = json(R"({"brush":"pen","color":0,"points":[]})"); },
            "Invalid Canvas ink" },
    };
    for (const auto& c : cases) {
        // Each case damages a fresh map of two valid cards, so one change cannot influence the
        // next.
        FieldMap map = fields_of(board_of({ card("a"), card("b") }));
        c.change(map);
        auto board = Board::from_fields(std::move(map));
        ASSERT_FALSE(board) << c.name;
        EXPECT_EQ(board.error().kind, ErrorKind::InvalidData) << c.name;
        if (c.message)
            EXPECT_EQ(board.error().message, c.message) << c.name;
        else
            EXPECT_FALSE(board.error().message.starts_with("Invalid Canvas")) << c.name << ": " << board.error().message;
    }
}

TEST(CanvasFields, TextThatIsNotUtf8)
{
    Board board = board_of({ card("a") }, {}, {});
    // The byte 0xff never occurs in UTF-8, so this group name cannot become JSON text. The failure
    // has to come back as an error value.
    board.nodes[0].group = "\xff";
    auto map = board.fields();
    ASSERT_FALSE(map);
    EXPECT_EQ(map.error().kind, ErrorKind::InvalidData);
}

namespace {

// The common start for the merge tests. Card a has three lines of text so that line edits can be
// merged or made to clash, and c has no arrow, so removing it affects nothing but the card itself.
Board rebase_base()
{
    Node a = card("a", 0, 0);
    a.text = "one\ntwo\nthree\n";
    return board_of({ a, card("b", 300), card("c", 600) }, { { "a", "b" } });
}

using Change = std::function<void(Board&)>;


} // namespace

TEST(CanvasRebase, UnchangedSideGivesTheOtherTextByteForByte)
{
    const std::string base = encoded(rebase_base());
    // Same board as the base, written differently.
    const std::string same = R"({"version":1,"edges":[{"to":"b","from":"a"}],"nodes":[)"
                             R"({"id":"a","kind":"sticky","x":0,"y":0,"width":184,"height":124,"text":"one\ntwo\nthree\n","color":"yellow","rich":true},)"
                             R"({"id":"b","kind":"sticky","x":300,"y":0,"width":184,"height":124,"text":"","color":"yellow","rich":true},)"
                             R"({"id":"c","kind":"sticky","x":6e2,"y":0,"width":184,"height":124,"text":"","color":"yellow","rich":true}]})";
    // Differs from the base in content and also from the encoder's layout, for example by having
    // no rich member. If the merge decoded and rewrote it, the text would no longer match.
    const std::string other = R"({"version":2,"nodes":[{"id":"b","kind":"sticky","x":1,"y":0,"width":184,"height":124,"text":"","color":"yellow"}],"edges":[]})";

    // The arguments are base, local and remote. One side equals the base as a board despite its
    // version 1, other member order and 6e2 for 600, so the other side's text must be returned
    // untouched. The second call swaps the sides.
    auto remote_wins = changes::rebase(base, same, other);
    ASSERT_TRUE(remote_wins) << remote_wins.error();
    EXPECT_EQ(*remote_wins, other);
    auto local_wins = changes::rebase(base, other, same);
    ASSERT_TRUE(local_wins) << local_wins.error();
    EXPECT_EQ(*local_wins, other);
}

TEST(CanvasRebase, MergesValueByValue)
{
    // Both changes start from their own copy of the base. The expected change is applied to a
    // third copy, so it describes the merged result and not a further edit of either side.
    struct Case {
        const char* name;
        Change local;
        Change remote;
        std::optional<Change> expected; // applied to the base; nothing: a conflict
    };
    // Values merge one by one: x set to 10 here and 20 there is a conflict, while equal values or
    // different members are not. Text is merged by line. List order is the exception, as clashing
    // orders resolve to the local one. Deleting a card that the other side has edited is a
    // conflict too, whichever side deletes.
    const Case cases[] = {
        { "same coordinate, different values", [](Board& b) { b.nodes[0].x = 10; },
            [](Board& b) { b.nodes[0].x = 20; }, std::nullopt },
        { "same coordinate, same value", [](Board& b) { b.nodes[0].x = 10; }, [](Board& b) { b.nodes[0].x = 10; },
            [](Board& b) { b.nodes[0].x = 10; } },
        { "x here, y there", [](Board& b) { b.nodes[0].x = 10; }, [](Board& b) { b.nodes[0].y = 20; },
            [](Board& b) {
                b.nodes[0].x = 10;
                b.nodes[0].y = 20;
            } },
        { "different cards", [](Board& b) { b.nodes[0].x = 10; }, [](Board& b) { b.nodes[2].x = 20; },
            [](Board& b) {
                b.nodes[0].x = 10;
                b.nodes[2].x = 20;
            } },
        { "both reorder: local order wins", [](Board& b) { std::swap(b.nodes[0], b.nodes[1]); },
            [](Board& b) { std::swap(b.nodes[1], b.nodes[2]); }, [](Board& b) { std::swap(b.nodes[0], b.nodes[1]); } },
        { "text on different lines", [](Board& b) { b.nodes[0].text = "ONE\ntwo\nthree\n"; },
            [](Board& b) { b.nodes[0].text = "one\ntwo\nTHREE\n"; },
            [](Board& b) { b.nodes[0].text = "ONE\ntwo\nTHREE\n"; } },
        { "text on the same line", [](Board& b) { b.nodes[0].text = "one\nTWO\nthree\n"; },
            [](Board& b) { b.nodes[0].text = "one\nzwei\nthree\n"; }, std::nullopt },
        { "remote deletes a card edited here", [](Board& b) { b.nodes[0].text = "edited"; },
            [](Board& b) { b.remove("a"); }, std::nullopt },
        { "local deletes a card edited there", [](Board& b) { b.remove("a"); }, [](Board& b) { b.nodes[0].x = 5; },
            std::nullopt },
        { "remote deletes an untouched card",
            [](Board& b) {
                // The local side moves a and draws an arrow from b to c while the remote side
                // removes c. Card c itself is untouched here, so its deletion stands; the new
                // arrow loses its end and is dropped without a conflict, and the move of a is
                // kept.
                b.nodes[0].x = 50;
                b.edges.push_back({ "b", "c" });
            },
            [](Board& b) { b.remove("c"); },
            [](Board& b) {
                b.nodes[0].x = 50;
                b.remove("c");
            } },
        { "remote deletes a card recoloured here", [](Board& b) { b.nodes[2].color = Color::Blue; },
            [](Board& b) { b.remove("c"); }, std::nullopt },
        { "remote deletes a card grouped here", [](Board& b) { b.nodes[2].group = "g"; },
            [](Board& b) { b.remove("c"); }, std::nullopt },
        { "both delete a card", [](Board& b) { b.remove("b"); },
            [](Board& b) {
                b.remove("b");
                // Once b is removed, index 1 is card c, so this moves c from 600 to 7.
                b.nodes[1].x = 7;
            },
            [](Board& b) {
                b.remove("b");
                b.nodes[1].x = 7;
            } },
        { "both add the same arrow", [](Board& b) { b.edges.push_back({ "a", "c" }); },
            [](Board& b) { b.edges.push_back({ "a", "c" }); }, [](Board& b) { b.edges.push_back({ "a", "c" }); } },
        { "cards and ink added on both sides",
            [](Board& b) {
                b.nodes.push_back(card("d", 1, 2));
                b.strokes.push_back(stroke(Brush::Pen, { { 1, 1 } }));
            },
            [](Board& b) {
                b.nodes.push_back(card("e", 3, 4));
                b.strokes.push_back(stroke(Brush::Marker, { { 2, 2 } }));
            },
            [](Board& b) {
                // Both new cards sit at position 3 and both strokes at 0, so
                // their keys decide: "node/ZA" before "node/ZQ", and the
                // marker's digest (2c65...) before the pen's (8c36...).
                b.nodes.push_back(card("d", 1, 2));
                b.nodes.push_back(card("e", 3, 4));
                b.strokes.push_back(stroke(Brush::Marker, { { 2, 2 } }));
                b.strokes.push_back(stroke(Brush::Pen, { { 1, 1 } }));
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Board local = rebase_base();
        c.local(local);
        Board remote = rebase_base();
        c.remote(remote);
        // All three boards go through the encoder, so the merge works on texts as it would on
        // stored boards.
        auto result = changes::rebase(encoded(rebase_base()), encoded(local), encoded(remote));
        ASSERT_TRUE(result) << result.error();
        // There are two layers: the outer result tells whether the texts could be read, the inner
        // one whether a merge exists. A conflict is a success with nothing inside, not an error.
        if (!c.expected) {
            EXPECT_FALSE(*result) << **result;
            continue;
        }
        ASSERT_TRUE(*result);
        Board expected = rebase_base();
        (*c.expected)(expected);
        // Comparing encoded texts also checks the order of cards and strokes and the exact form in
        // which the merged board is written.
        EXPECT_EQ(**result, encoded(expected));
    }
}

TEST(CanvasRebase, Errors)
{
    const std::string good = encoded(rebase_base());
    // Puts the unreadable text in the base, local and remote place in turn. The other two are
    // identical, so the shortcut for an unchanged side must not hide the bad one.
    for (int broken = 0; broken < 3; ++broken) {
        std::string texts[3] = { good, good, good };
        // The board is well formed apart from the unknown member "extra", which is enough to
        // refuse it.
        texts[broken] = R"({"version":2,"nodes":[],"edges":[],"extra":1})";
        auto result = changes::rebase(texts[0], texts[1], texts[2]);
        ASSERT_FALSE(result) << broken;
        EXPECT_EQ(result.error().kind, ErrorKind::InvalidData);
    }
    // Base and local are equal here, yet the remote text is not simply passed through: its version
    // is checked first.
    auto invalid_version = changes::rebase(good, good, R"({"version":7,"nodes":[],"edges":[]})");
    ASSERT_FALSE(invalid_version);
    EXPECT_EQ(invalid_version.error().message, "Unsupported Canvas version 7");
}

TEST(CanvasChanges, SerializeLists)
{
    // The two arrows join the same cards in opposite directions. They stay separate entries and
    // keep the order of the list.
    auto edges = changes::serialize(std::vector<Edge> { { "a", "b" }, { "b", "a" } });
    ASSERT_TRUE(edges);
    EXPECT_EQ(tavrik_common::write_compact(*edges), R"([{"from":"a","to":"b"},{"from":"b","to":"a"}])");
    auto strokes = changes::serialize(std::vector<Stroke> { stroke(Brush::Pencil, { { 0.5f, 2 } }, 255) });
    ASSERT_TRUE(strokes);
    // Point coordinates are written as floating-point numbers, so 2 becomes 2.0, while the color
    // stays an integer.
    EXPECT_EQ(tavrik_common::write_compact(*strokes), R"([{"brush":"pencil","color":255,"points":[[0.5,2.0]]}])");
    // 0xc3 starts a two-byte UTF-8 character whose second byte is absent, so the arrow cannot be
    // written and the call reports failure.
    EXPECT_FALSE(changes::serialize(std::vector<Edge> { { "a", "\xc3" } }));
}
