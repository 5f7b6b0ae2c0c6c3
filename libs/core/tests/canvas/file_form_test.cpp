/*
 * Checks how a canvas Board turns into text and back. Boards built in code are encoded and
 * compared with fixture files byte for byte, then decoded and compared with the board they came
 * from, so both directions are tied to the same text. The remaining tests take one aspect at a
 * time: number spelling, the written version, what the reader tolerates, what it refuses, and the
 * rules that validate, encode, decode and validate_cards share. Refusals are told apart by
 * message: text that can't be read must not produce the "Invalid Canvas" wording that broken rules
 * do.
 */
#include "tavrik_core/canvas/board.h"

#include "helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace canvas_test;
using tavrik_common::ErrorKind;

namespace {

// Matches example.canvas byte for byte, so changing a value here means changing the fixture too.
// The group and the lock on the first card make the encoder write version 3, although the board
// itself holds 2.
Board example_board()
{
    Node a = locked(grouped(card("a"), "g"));
    Node b = card("b", 240.5f, -16.25f, 184, 72);
    b.kind = NodeKind::Text;
    // Quotes and a line break have to be escaped in JSON, while the slash and the accented letter
    // may stand as they are; the fixture pins down which form is written.
    b.text = "Hello \"world\"\n/é";
    b.color = Color::Blue;
    return board_of({ a, b }, { { "a", "b" } }, { stroke(Brush::Pen, { { 10, 20.5f } }) });
}

// Goes with plain.canvas. Without groups or locks the text keeps version 2. The cards cover the
// kinds missing from the example board, and the numbers sit at the edges of the float notation and
// of the validation limits, such as 1000000 for a width and 1 for the smallest size.
Board plain_board()
{
    Node image = card("img-1", 0.1f, 0.000001f, 1000000, 123456.79f);
    image.kind = NodeKind::Image;
    // Control characters with a short JSON escape stand beside one without, \x1f. The backslash
    // after it also ends the hex escape, which would otherwise swallow any hex digits that follow.
    image.text = "line\r\nnext\ttab\b\f\x1f\\";
    image.color = Color::Pink;
    image.rich = false;
    image.image = ".tavrik/images/photo 1.png";
    Node task = card("t", 5e-7f, 1.5e-7f, 184, 72);
    task.kind = NodeKind::Task;
    task.color = Color::Orange;
    task.rich = false;
    // A task card without a task id, or with one that lacks the "tsk_" prefix, fails validation,
    // and encode would then refuse the whole board.
    task.task_id = "tsk_abc123";
    Node topic = card("top", -999999.94f, 72.5f, 1, 1.5f);
    topic.kind = NodeKind::Topic;
    topic.text = "Ünïcödé 🙂";
    topic.color = Color::Green;
    // Two arrows between the same cards are allowed because they run in opposite directions. The
    // marker stroke uses the highest colour the rules accept and holds a negative zero, whose sign
    // must survive in the text.
    return board_of({ image, task, topic }, { { "t", "img-1" }, { "img-1", "t" } },
        { stroke(Brush::Marker, { { 0.1f, -0.0f }, { 0.025f, 1000000 } }, 0xFFFFFF),
            stroke(Brush::Pencil, { { -3, 7.75f } }, 4660) });
}

// A one-card board text with `members` spliced into the card object.
std::string card_text(const std::string& members)
{
    return R"({"version":2,"nodes":[{"id":"c","kind":"sticky","x":0,"y":0,"width":10,"height":10,"text":"","color":"yellow")"
        + members + "}],\"edges\":[]}";
}

// Returns a marker text on success, so a board that decodes unexpectedly fails the comparison with
// a readable value instead of asking a successful result for its error.
std::string error_of(const Result<Board>& result) { return result ? "(decoded)" : result.error().message; }

} // namespace

// Each board is checked in both directions, since an encoder and a decoder sharing the same
// mistake would still pass a plain round trip.
TEST(CanvasFile, GoldenFiles)
{
    struct Case {
        const char* file;
        Board board;
    };
    const Case cases[] = {
        { "empty.canvas", Board {} },
        { "example.canvas", example_board() },
        { "plain.canvas", plain_board() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string text = fixture(c.file);
        EXPECT_EQ(encoded(c.board), text);
        auto decoded = Board::decode(text);
        // Stops the test here because the next lines dereference the result; the trace names the
        // fixture that failed.
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(*decoded, c.board);
        // Holds for example.canvas as well, whose text says version 3: the number in the file is
        // not carried into the decoded board.
        EXPECT_EQ(decoded->version, 2u);
    }
}

// Floats are written with the few digits that identify them as a float, and whole numbers keep a
// ".0". For example -999999.94f is really stored as -999999.9375 but is written as -999999.94.
// Plain notation reaches down to 0.000001, and the smaller 5e-7 switches to an exponent.
TEST(CanvasFile, FloatForms)
{
    struct Case {
        float value;
        const char* text;
    };
    const Case cases[] = {
        { 184, "184.0" },
        { 0, "0.0" },
        { -0.0f, "-0.0" },
        { 0.1f, "0.1" },
        { 72.5f, "72.5" },
        { 0.25f, "0.25" },
        { 0.025f, "0.025" },
        { 0.000001f, "0.000001" },
        { 5e-7f, "5e-7" },
        { 1.5e-7f, "1.5e-7" },
        { 1e-7f, "1e-7" },
        { -3.3f, "-3.3" },
        { 1000000, "1000000.0" },
        { -999999.94f, "-999999.94" },
    };
    for (const auto& c : cases) {
        Board board = board_of({ card("a", 0, 0, 184, 124) });
        board.nodes[0].y = c.value;
        std::string text = encoded(board);
        // The line break, the indentation and the trailing comma enclose the number, so a longer
        // spelling such as 0.10 can't pass for 0.1. This also fixes the layout of a card field at
        // six spaces.
        std::string expected = std::string("\n      \"y\": ") + c.text + ",\n";
        EXPECT_NE(text.find(expected), std::string::npos) << c.value << " expected " << c.text << " in\n" << text;
    }
}

// Float fields are read as 64-bit floats, whatever the spelling: "-0" is
// negative zero and is written back as such, in cards and in ink alike.
TEST(CanvasFile, ZeroKeepsItsSignInEverySpelling)
{
    struct Case {
        const char* spelling;
        bool negative;
        const char* written;
    };
    const Case cases[] = {
        { "0", false, "0.0" },
        { "-0", true, "-0.0" },
        { "0.0", false, "0.0" },
        { "-0.0", true, "-0.0" },
        { "-0e3", true, "-0.0" },
        { "0E-2", false, "0.0" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spelling);
        // The same spelling goes into the card's x and into the second coordinate of a stroke
        // point, so one text exercises both places where floats are read.
        std::string text = R"({"version":2,"nodes":[{"id":"c","kind":"sticky","x":)" + std::string(c.spelling)
            + R"(,"y":1,"width":10,"height":10,"text":"","color":"yellow"}],"edges":[],)"
            + R"("strokes":[{"brush":"pen","color":0,"points":[[1,)" + c.spelling + "]]}]}";
        auto board = Board::decode(text);
        ASSERT_TRUE(board) << board.error();
        // Negative zero compares equal to zero, so this line accepts either sign; the signbit
        // checks below are what tell them apart.
        EXPECT_EQ(board->nodes[0].x, 0.0f);
        EXPECT_EQ(std::signbit(board->nodes[0].x), c.negative);
        EXPECT_EQ(std::signbit(board->strokes[0].points[0].y), c.negative);
        std::string written = encoded(*board);
        EXPECT_NE(written.find(std::string("\"x\": ") + c.written + ","), std::string::npos) << written;
        // The point's first coordinate is 1, so the search starts at its "1.0," and reaches the
        // second one on the next line. That value is followed by a line break without a comma
        // because it ends the pair.
        EXPECT_NE(written.find(std::string("1.0,\n          ") + c.written + "\n"), std::string::npos) << written;
    }
}

// A group or a lock raises the written version to 3; otherwise the board's own number is written.
// So version 1 stays 1 on a plain board but becomes 3 once a card is grouped or locked.
TEST(CanvasFile, VersionWritten)
{
    struct Case {
        std::uint32_t version;
        bool group;
        bool lock;
        const char* written;
    };
    const Case cases[] = {
        { 2, false, false, "\"version\": 2," },
        { 1, false, false, "\"version\": 1," },
        { 3, false, false, "\"version\": 3," },
        { 2, true, false, "\"version\": 3," },
        { 2, false, true, "\"version\": 3," },
        { 1, true, true, "\"version\": 3," },
    };
    for (const auto& c : cases) {
        // The flags go on the second card, so an encoder that looked at the first card alone would
        // write the wrong version.
        Board board = board_of({ card("a"), card("b") });
        board.version = c.version;
        if (c.group)
            board.nodes[1].group = "g";
        board.nodes[1].locked = c.lock;
        Board before = board;
        std::string text = encoded(board);
        EXPECT_NE(text.find(c.written), std::string::npos) << text;
        // The raised number belongs to the text alone: after encoding, the board still holds the
        // version it had before.
        EXPECT_EQ(board, before);
    }

    // Whatever version a text names, it decodes as 2, and so is written back
    // as 2 unless groups or locks are in use.
    for (const char* version : { "1", "2", "3" }) {
        std::string text = std::string(R"({"version":)") + version + R"(,"nodes":[],"edges":[]})";
        auto board = Board::decode(text);
        ASSERT_TRUE(board) << board.error();
        EXPECT_EQ(board->version, 2u);
        EXPECT_EQ(encoded(*board), fixture("empty.canvas"));
    }
}

// Reading accepts more forms than writing produces. Whatever the input looked like, the output has
// one form, with false flags and unset options left out.
TEST(CanvasFile, LenientReadingAndCanonicalWriting)
{
    // Keys in any order, integral numbers, absent strokes, false flags and null options.
    auto board = Board::decode(R"( {"edges":[],"nodes":[{"color":"yellow","text":"","height":124,"width":184,
        "y":0,"x":10,"kind":"sticky","id":"a","rich":false,"locked":false,"image":null,"task_id":null,"group":null}],
        "version":2} )");
    ASSERT_TRUE(board) << board.error();
    Node expected = card("a", 10);
    // The card helper turns rich on, so it must be cleared to match the text. Its colour is not
    // set there, which means the comparison also relies on yellow being a node's default.
    expected.rich = false;
    EXPECT_EQ(*board, board_of({ expected }));
    std::string text = encoded(*board);
    EXPECT_NE(text.find("\"x\": 10.0,"), std::string::npos);
    EXPECT_EQ(text.find("rich"), std::string::npos);
    EXPECT_EQ(text.find("locked"), std::string::npos);
    EXPECT_EQ(text.find("null"), std::string::npos);

    // An empty list of strokes and a missing one give the same board, and neither leaves a
    // "strokes" key in the output.
    auto empty_strokes = Board::decode(R"({"version":2,"nodes":[],"edges":[],"strokes":[]})");
    ASSERT_TRUE(empty_strokes);
    EXPECT_EQ(encoded(*empty_strokes), fixture("empty.canvas"));

    // Numbers are read as doubles, then rounded to the nearest float.
    std::string text_01 = card_text("");
    // Replaces the five characters `"x":0`. The long number spells out the double nearest to 0.1,
    // which must then narrow to the same value as 0.1f.
    text_01.replace(text_01.find("\"x\":0"), 5, "\"x\":0.1000000000000000055511151231257827");
    auto rounded = Board::decode(text_01);
    ASSERT_TRUE(rounded) << rounded.error();
    EXPECT_EQ(rounded->nodes[0].x, 0.1f);
}

// These texts fail on syntax, keys or value types, before any board rule is reached. Most differ
// from a readable text in a single point, so a decoder that becomes more lenient shows up as one
// named case.
TEST(CanvasFile, UnreadableTexts)
{
    const std::string valid = card_text("");
    // The base text must decode first; otherwise the cases built from card_text could be refused
    // for a reason unrelated to their added member.
    ASSERT_TRUE(Board::decode(valid)) << error_of(Board::decode(valid));
    // The strings with a zero byte are given an explicit length, since a C string would end there:
    // 14 counts the zero byte and the 13 characters after it. The version must be an unsigned
    // 32-bit integer in plain form, so 2.0, 2e0 and 4294967296, one past the largest value, are
    // refused. Null is fine for the optional card strings but not for flags or strokes.
    const std::string cases[] = {
        "",
        "[]",
        "\xEF\xBB\xBF" + fixture("empty.canvas"),
        fixture("empty.canvas") + "x",
        fixture("empty.canvas") + "{}",
        fixture("empty.canvas") + std::string("\0", 1),
        fixture("empty.canvas") + std::string("\0{\"version\":9}", 14),
        R"({"version":2,"nodes":[],"edges":[],"extra":1})",
        R"({"version":2,"version":2,"nodes":[],"edges":[]})",
        R"({"version":2,"nodes":[]})",
        R"({"nodes":[],"edges":[]})",
        R"({"version":2,"nodes":[],"edges":{}})",
        R"({"version":2,"nodes":[],"edges":[],"strokes":null})",
        R"({"version":2.0,"nodes":[],"edges":[]})",
        R"({"version":2e0,"nodes":[],"edges":[]})",
        R"({"version":-1,"nodes":[],"edges":[]})",
        R"({"version":"2","nodes":[],"edges":[]})",
        R"({"version":4294967296,"nodes":[],"edges":[]})",
        card_text(",\"extra\":1"),
        card_text(",\"x\":1"),
        card_text(",\"rich\":null"),
        card_text(",\"rich\":1"),
        card_text(",\"locked\":\"true\""),
        card_text(",\"group\":7"),
        R"({"version":2,"nodes":[{"id":"c","kind":"note","x":0,"y":0,"width":10,"height":10,"text":"","color":"yellow"}],"edges":[]})",
        R"({"version":2,"nodes":[{"id":"c","kind":"sticky","x":0,"y":0,"width":10,"height":10,"text":"","color":"Yellow"}],"edges":[]})",
        R"({"version":2,"nodes":[{"id":"c","kind":"sticky","x":"0","y":0,"width":10,"height":10,"text":"","color":"yellow"}],"edges":[]})",
        R"({"version":2,"nodes":[{"id":"c","kind":"sticky","y":0,"width":10,"height":10,"text":"","color":"yellow"}],"edges":[]})",
        R"({"version":2,"nodes":[{"id":"c","kind":"sticky","x":0,"y":0,"width":10,"height":10,"color":"yellow"}],"edges":[]})",
        R"({"version":2,"nodes":[{"id":1,"kind":"sticky","x":0,"y":0,"width":10,"height":10,"text":"","color":"yellow"}],"edges":[]})",
        R"({"version":2,"nodes":[["c","sticky",0,0,10,10,"","yellow"]],"edges":[]})",
        R"({"version":2,"nodes":[],"edges":[{"from":"a"}]})",
        R"({"version":2,"nodes":[],"edges":[{"from":"a","to":"b","via":"c"}]})",
        R"({"version":2,"nodes":[],"edges":[],"strokes":[{"brush":"brush","color":0,"points":[[0,0]]}]})",
        R"({"version":2,"nodes":[],"edges":[],"strokes":[{"brush":"pen","color":1.0,"points":[[0,0]]}]})",
        R"({"version":2,"nodes":[],"edges":[],"strokes":[{"brush":"pen","color":0,"points":[[0,0,0]]}]})",
        R"({"version":2,"nodes":[],"edges":[],"strokes":[{"brush":"pen","color":0,"points":[[0]]}]})",
        R"({"version":2,"nodes":[],"edges":[],"strokes":[{"brush":"pen","color":0,"points":[{"x":0,"y":0}]}]})",
        R"({"version":2,"nodes":[],"edges":[],"strokes":[{"brush":"pen","color":0}]})",
        "{\"version\":2,\"nodes\":[],\"edges\":[],\"strokes\":[],\"x\":\"\xff\"}",
    };
    for (const auto& text : cases) {
        auto board = Board::decode(text);
        ASSERT_FALSE(board) << text;
        EXPECT_EQ(board.error().kind, ErrorKind::InvalidData) << text;
        // Messages starting this way belong to broken board rules. Seeing one here would mean the
        // text was accepted as readable and only failed later.
        EXPECT_FALSE(board.error().message.starts_with("Invalid Canvas")) << text << ": " << board.error().message;
    }
}

// One table drives validate, encode and, for single-card boards, validate_cards, so the three
// can't drift apart. A valid case must also survive a decode.
TEST(CanvasFile, ValidationRules)
{
    // Passing nullopt gives an image card without a path, which is how the missing-image case is
    // made.
    auto image = [](std::optional<std::string> path) {
        Node node = card("i");
        node.kind = NodeKind::Image;
        node.image = std::move(path);
        return node;
    };
    auto task = [](std::optional<std::string> id) {
        Node node = card("t");
        node.kind = NodeKind::Task;
        node.task_id = std::move(id);
        return node;
    };
    // Takes the card by value and returns the changed copy, so a case can alter one field inside
    // the table without a named variable.
    auto with = [](Node node, auto change) {
        change(node);
        return node;
    };
    struct Case {
        const char* name;
        Board board;
        const char* message; // nullptr: valid
    };
    // Limits are tested on both sides: sizes from 1 to 1000000, positions up to 1000000 either
    // way, group names of 1 to 128 characters, colours up to 0xFFFFFF. NaN needs its own cases
    // because every ordered comparison with it is false, so a check written as "greater than the
    // limit" would let it through.
    const Case cases[] = {
        { "version 0", [] { Board b; b.version = 0; return b; }(), "Unsupported Canvas version 0" },
        { "version 4", [] { Board b; b.version = 4; return b; }(), "Unsupported Canvas version 4" },
        { "version 1", [] { Board b; b.version = 1; return b; }(), nullptr },
        { "empty id", board_of({ card("") }), "Invalid Canvas element" },
        { "same id", board_of({ card("a"), with(card("a", 500), [](Node& n) { n.kind = NodeKind::Text; }) }),
            "Invalid Canvas element" },
        { "group 128", board_of({ grouped(card("a"), std::string(128, 'g')) }), nullptr },
        { "group 129", board_of({ grouped(card("a"), std::string(129, 'g')) }), "Invalid Canvas element" },
        { "group empty", board_of({ grouped(card("a"), "") }), "Invalid Canvas element" },
        { "width 1", board_of({ card("a", 0, 0, 1, 1) }), nullptr },
        { "width 0.99", board_of({ card("a", 0, 0, 0.99f, 10) }), "Invalid Canvas element" },
        { "height 0.99", board_of({ card("a", 0, 0, 10, 0.99f) }), "Invalid Canvas element" },
        { "x 1000000", board_of({ card("a", 1000000, -1000000) }), nullptr },
        { "x 1000001", board_of({ card("a", 1000001) }), "Invalid Canvas element" },
        { "y -1000001", board_of({ card("a", 0, -1000001) }), "Invalid Canvas element" },
        { "width huge", board_of({ card("a", 0, 0, 1000001) }), "Invalid Canvas element" },
        { "x nan", board_of({ card("a", std::numeric_limits<float>::quiet_NaN()) }), "Invalid Canvas element" },
        { "height nan", board_of({ card("a", 0, 0, 10, std::numeric_limits<float>::quiet_NaN()) }),
            "Invalid Canvas element" },
        { "x inf", board_of({ card("a", std::numeric_limits<float>::infinity()) }), "Invalid Canvas element" },
        { "image ok", board_of({ image(".tavrik/images/p.png") }), nullptr },
        { "image missing", board_of({ image(std::nullopt) }), "Invalid Canvas element" },
        { "image bad", board_of({ image(".tavrik/images/../p.png") }), "Invalid Canvas element" },
        { "image on text", board_of({ with(card("a"), [](Node& n) { n.image = ".tavrik/images/p.png"; }) }),
            "Invalid Canvas element" },
        { "task ok", board_of({ task("tsk_a") }), nullptr },
        { "task missing", board_of({ task(std::nullopt) }), "Invalid Canvas element" },
        { "task bad id", board_of({ task("tsk-a") }), "Invalid Canvas element" },
        { "task prefix only", board_of({ task("tsk_") }), "Invalid Canvas element" },
        { "task id on sticky", board_of({ with(card("a"), [](Node& n) { n.task_id = "tsk_a"; }) }),
            "Invalid Canvas element" },
        { "arrows both ways", board_of({ card("a"), card("b") }, { { "a", "b" }, { "b", "a" } }), nullptr },
        { "arrow to itself", board_of({ card("a") }, { { "a", "a" } }), "Invalid Canvas connection" },
        { "arrow to nothing", board_of({ card("a") }, { { "a", "b" } }), "Invalid Canvas connection" },
        { "arrow without cards", board_of({}, { { "a", "b" } }), "Invalid Canvas connection" },
        { "arrow twice", board_of({ card("a"), card("b") }, { { "a", "b" }, { "a", "b" } }),
            "Invalid Canvas connection" },
        { "ink white", board_of({}, {}, { stroke(Brush::Pen, { { 0, 0 } }, 0xFFFFFF) }), nullptr },
        { "ink colour", board_of({}, {}, { stroke(Brush::Pen, { { 0, 0 } }, 0x1000000) }), "Invalid Canvas ink" },
        { "ink no points", board_of({}, {}, { stroke(Brush::Pen, {}) }), "Invalid Canvas ink" },
        { "ink far", board_of({}, {}, { stroke(Brush::Pen, { { 0, 0 }, { 0, 1000001 } }) }), "Invalid Canvas ink" },
        { "ink nan", board_of({}, {}, { stroke(Brush::Pen, { { std::numeric_limits<float>::quiet_NaN(), 0 } }) }),
            "Invalid Canvas ink" },
        // The first broken rule decides: version, then cards, then arrows, then ink.
        { "version first",
            [] {
                // Breaks a card, an arrow, a stroke and the version at once, so the expected
                // message shows which check comes first.
                Board b = board_of({ card("") }, { { "a", "a" } }, { stroke(Brush::Pen, {}) });
                b.version = 9;
                return b;
            }(),
            "Unsupported Canvas version 9" },
        { "card before arrow", board_of({ card("a"), card("") }, { { "a", "a" } }, { stroke(Brush::Pen, {}) }),
            "Invalid Canvas element" },
        { "arrow before ink", board_of({ card("a") }, { { "a", "a" } }, { stroke(Brush::Pen, {}) }),
            "Invalid Canvas connection" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto valid = c.board.validate();
        auto text = c.board.encode();
        // A drag's check of its one moved card agrees wherever the card decides.
        if (c.board.nodes.size() == 1 && c.board.edges.empty() && c.board.strokes.empty()) {
            // Only boards with a single card and nothing else qualify, since a bad arrow or stroke
            // would make validate fail for something outside the card.
            const std::size_t moved[] = { 0 };
            auto cards = c.board.validate_cards(moved);
            EXPECT_EQ(static_cast<bool>(cards), static_cast<bool>(valid));
            if (!cards && !valid)
                EXPECT_EQ(cards.error().message, valid.error().message);
        }
        // Only the nodes are compared after the round trip. The version 1 board is valid but reads
        // back as version 2, so comparing whole boards would fail.
        if (!c.message) {
            EXPECT_TRUE(valid) << valid.error();
            ASSERT_TRUE(text) << text.error();
            auto back = Board::decode(*text);
            ASSERT_TRUE(back) << back.error();
            EXPECT_EQ(back->nodes, c.board.nodes);
            continue;
        }
        ASSERT_FALSE(valid);
        EXPECT_EQ(valid.error().kind, ErrorKind::InvalidData);
        EXPECT_EQ(valid.error().message, c.message);
        // Encode must refuse an invalid board with the same message as validate, so a board that
        // breaks a rule yields no text at all.
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().message, c.message);
    }
}

// The check takes positions in the node list, not ids. A broken card goes unnoticed while its
// position isn't given, but the board's version is checked regardless.
TEST(CanvasFile, CardCheckLooksAtTheGivenCardsOnly)
{
    Board board = board_of({ card("a"), card("b"), card("c") });
    board.nodes[1].x = std::numeric_limits<float>::quiet_NaN();
    const std::size_t first_and_last[] = { 0, 2 };
    const std::size_t broken[] = { 0, 1 };
    // The board has three cards, so position 3 is the first one past the end. It must come back as
    // an ordinary refusal rather than a read outside the list.
    const std::size_t past[] = { 3 };
    // Captures the board by reference, so the version change further down is seen by the last
    // call.
    const auto refusal = [&](std::span<const std::size_t> positions) {
        auto checked = board.validate_cards(positions);
        return checked ? std::string("(valid)") : checked.error().message;
    };
    EXPECT_EQ(refusal(first_and_last), "(valid)");
    EXPECT_EQ(refusal(broken), "Invalid Canvas element");
    EXPECT_EQ(refusal(past), "Invalid Canvas element");
    board.version = 4;
    EXPECT_EQ(refusal(first_and_last), "Unsupported Canvas version 4");
}

// Readable text still has to pass the board rules before decode hands out a board, and the rule's
// own message is passed on.
TEST(CanvasFile, DecodeValidates)
{
    EXPECT_EQ(error_of(Board::decode(R"({"version":0,"nodes":[],"edges":[]})")), "Unsupported Canvas version 0");
    EXPECT_EQ(error_of(Board::decode(R"({"version":4,"nodes":[],"edges":[]})")), "Unsupported Canvas version 4");
    EXPECT_EQ(error_of(Board::decode(R"({"version":2,"nodes":[],"edges":[{"from":"a","to":"b"}]})")),
        "Invalid Canvas connection");
    EXPECT_EQ(error_of(Board::decode(R"({"version":2,"nodes":[],"edges":[],"strokes":[{"brush":"pen","color":0,"points":[]}]})")),
        "Invalid Canvas ink");
    // Beyond the float range a number becomes infinite, which no rule accepts.
    for (const char* x : { "1e39", "-1e300", "3.4028235e38" }) {
        std::string text = card_text("");
        text.replace(text.find("\"x\":0"), 5, std::string("\"x\":") + x);
        EXPECT_EQ(error_of(Board::decode(text)), "Invalid Canvas element") << x;
    }
    EXPECT_EQ(error_of(Board::decode(
                  R"({"version":2,"nodes":[],"edges":[],"strokes":[{"brush":"pen","color":0,"points":[[0,1e40]]}]})")),
        "Invalid Canvas ink");
}

// 0xC3 opens a two-byte UTF-8 character, and here the text ends before its second byte. Encode
// reports an error instead of replacing the byte, so the caller learns that nothing was written.
TEST(CanvasFile, TextThatIsNotUtf8IsNotWritten)
{
    Board board = board_of({ card("a") });
    board.nodes[0].text = "caf\xC3";
    auto text = board.encode();
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().kind, ErrorKind::InvalidData);
}
