/*
 * Checks how a board is kept in an Automerge document and read back. capture() compares the board
 * with a baseline held under "canvas:base" and writes each difference as a root entry, under
 * "canvas:field:" or, for groups and locks, "canvas:organization:". render() and fields() start
 * from that baseline and lay the entries over it, so a document without one is refused. Most tests
 * capture a board, look at the raw entries by key and then compare render() with Board::encode(),
 * which serves as the expected text. The merge test puts two copies of one saved document through
 * this path.
 */
#include "tavrik_sync/canvas_replica.h"

#include "tavrik_automerge/automerge.h"
#include "tavrik_core/canvas/board.h"

#include <gtest/gtest.h>

#include <set>

namespace canvas_replica = tavrik_sync::canvas_replica;
using tavrik_automerge::Document;
using tavrik_automerge::ValueKind;
using tavrik_common::Json;
using tavrik_core::canvas::Board;
using tavrik_core::canvas::Color;
using tavrik_core::canvas::Edge;
using tavrik_core::canvas::Node;
using tavrik_core::canvas::NodeKind;

namespace {

// The caller chooses the id, so a test can look the card up by name and two boards built alike
// encode to the same text.
Node card(std::string id, std::string text, float x = 0)
{
    Node node = Node::make(NodeKind::Sticky, x, 0);
    node.id = std::move(id);
    node.text = std::move(text);
    return node;
}

// Each call gives the same ids, positions and edge, so a fresh call can stand for the expected
// board, as the last test of the refusals does.
Board two_cards()
{
    Board board;
    board.nodes.push_back(card("a", "first", 0));
    board.nodes.push_back(card("b", "second", 300));
    board.edges.push_back(Edge { "a", "b" });
    return board;
}

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves this helper, not the
// calling test, which goes on with the document as it is. With a null base, a first capture takes
// an empty board as the baseline.
void capture(Document& doc, const Board& board, const Board* base = nullptr)
{
    auto captured = canvas_replica::capture(doc, board, base);
    ASSERT_TRUE(captured) << captured.error();
}

// A failure becomes ordinary text, so a comparison with the expected board prints the message
// instead of reading a result that holds no value.
std::string rendered(const Document& doc)
{
    auto text = canvas_replica::render(doc);
    return text ? *text : "error: " + text.error().message;
}

// The prefix is cut off, which leaves keys that compare directly with those of Board::fields().
std::set<std::string> keys_with_prefix(const Document& doc, std::string_view prefix)
{
    std::set<std::string> found;
    for (const std::string& key : doc.keys())
        if (key.starts_with(prefix))
            found.insert(key.substr(prefix.size()));
    return found;
}

// The root key of a card's field; ids are written in URL-safe base64.
std::string card_key(const Board& board, std::string_view id, std::string_view field)
{
    for (const auto& [key, value] : board.fields().value())
        if (key.starts_with("node/") && key.ends_with(std::string("/") + std::string(field))) {
            // For the key "node/YQ/text" and the field "text" the prefix is "node/YQ/". The entry
            // "node/YQ/id" then tells whose card it is, so the base64 part needs no decoding here.
            const std::string prefix = key.substr(0, key.size() - field.size());
            if (board.fields().value().at(prefix + "id") == id)
                return key;
        }
    return "<none>";
}

} // namespace

// The extension counts at the end of the whole path and in any case, so a folder called
// "dir.canvas" does not make its note a board. Below ".tavrik/" even a proper extension gives
// false.
TEST(CanvasReplica, CanvasPathsAreBoardsOutsideThePrivateFolderInAnyCase)
{
    const std::vector<std::pair<const char*, bool>> cases {
        { "b.canvas", true },
        { "b.CaNvAs", true },
        { "f/g/Plan.CANVAS", true },
        { "x.y.canvas", true },
        { ".tavrik/x/y.canvas", false },
        { ".tavrik/attachments/a.canvas", false },
        { "canvas", false },
        { "b.canvas.md", false },
        { "b.canva", false },
        { "dir.canvas/note.md", false },
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(canvas_replica::path_is_canvas(path), expected) << path;
}

TEST(CanvasReplica, FirstCaptureWritesTheBaselineThePlaceholderAndEveryField)
{
    Document doc;
    EXPECT_FALSE(canvas_replica::supported(doc).value());
    const Board board = two_cards();
    capture(doc, board);
    EXPECT_TRUE(canvas_replica::supported(doc).value());

    const std::string base = doc.get("canvas:base")->string;
    const Board baseline = Board::decode(base).value();
    // No base was given, so the baseline is an empty board. Every field of the two cards and the
    // edge therefore differs from it and needs an entry, which the comparison of key sets below
    // relies on.
    EXPECT_TRUE(baseline.nodes.empty() && baseline.edges.empty() && baseline.strokes.empty());
    EXPECT_NE(base.find("\"version\": 2"), std::string::npos) << base;
    EXPECT_EQ(doc.get("kind")->string, "text");

    // "text" holds a complete board of its own with one card asking for an update. render() leaves
    // it aside: the rendered text further down is the real board with two cards.
    ASSERT_EQ(doc.get("text")->kind, ValueKind::Text);
    const Board placeholder = Board::decode(doc.text("text").value()).value();
    ASSERT_EQ(placeholder.nodes.size(), 1u);
    const Node& shown = placeholder.nodes[0];
    EXPECT_EQ(shown.id, "tavrik-canvas-update");
    EXPECT_EQ(shown.kind, NodeKind::Text);
    EXPECT_EQ(shown.width, 360);
    EXPECT_EQ(shown.height, 72);
    EXPECT_FALSE(shown.rich);
    EXPECT_EQ(shown.color, Color::Yellow);
    EXPECT_EQ(shown.text, "Update Tavrik to open this synchronized Canvas.");
    EXPECT_TRUE(placeholder.edges.empty() && placeholder.strokes.empty());

    std::set<std::string> expected;
    for (const auto& [key, value] : board.fields().value())
        expected.insert(key);
    // two_cards() sets no group and no lock, so all its keys belong under this one prefix.
    EXPECT_EQ(keys_with_prefix(doc, "canvas:field:"), expected);
    // A new card's text is a Text value, which merges character by character. The test of two
    // devices editing one text depends on this.
    for (const char* id : { "a", "b" })
        EXPECT_EQ(doc.get("canvas:field:" + card_key(board, id, "text"))->kind, ValueKind::Text) << id;
    EXPECT_EQ(rendered(doc), board.encode().value());

    // The same board again writes nothing.
    const auto heads = doc.heads();
    capture(doc, board);
    EXPECT_TRUE(doc.changes_since(heads).value().empty());
}

TEST(CanvasReplica, RemovedCardsBecomeNullAndOrganisationKeysStayApart)
{
    Document doc;
    Board board = two_cards();
    // The base differs from the board in one group and one lock only. The stored baseline drops
    // both, so nothing remains to be written as a field.
    Board base = board.clone();
    base.nodes[0].group = "g0";
    base.nodes[1].locked = true;
    capture(doc, board, &base);
    // The baseline holds the base board without groups and locks.
    const Board baseline = Board::decode(doc.get("canvas:base")->string).value();
    ASSERT_EQ(baseline.nodes.size(), 2u);
    EXPECT_FALSE(baseline.nodes[0].group);
    EXPECT_FALSE(baseline.nodes[1].locked);
    // Equal to the baseline: no field entries at all.
    EXPECT_TRUE(keys_with_prefix(doc, "canvas:field:").empty());

    board.nodes[0].group = "together";
    board.nodes[1].locked = true;
    // No base is passed this time. The document already has its baseline, and the differences are
    // still measured against that one, as the empty set of field entries shows.
    capture(doc, board);
    const std::set<std::string> organisation { card_key(board, "a", "group"), card_key(board, "b", "locked") };
    EXPECT_EQ(keys_with_prefix(doc, "canvas:organization:"), organisation);
    EXPECT_TRUE(keys_with_prefix(doc, "canvas:field:").empty());
    // Values are stored as JSON text, so the quotation marks belong to the string.
    EXPECT_EQ(doc.get("canvas:organization:" + card_key(board, "a", "group"))->string, "\"together\"");
    EXPECT_EQ(rendered(doc), board.encode().value());

    // Once the card is gone, the board's fields no longer name its keys, so a copy taken before
    // the removal supplies the list to check.
    const Board with_both = board.clone();
    board.remove("b");
    capture(doc, board);
    std::size_t nulls = 0;
    for (const auto& [key, value] : with_both.fields().value()) {
        if (board.fields().value().contains(key))
            continue;
        const std::string root = (canvas_replica::is_organization_key(key) ? "canvas:organization:" : "canvas:field:") + key;
        // The baseline still contains card "b". Deleting or omitting entries would let it show
        // through again, so each of its keys must say "null", the lock that already had an entry
        // included.
        EXPECT_EQ(doc.get(root)->string, "null") << key;
        ++nulls;
    }
    // Keeps the loop from passing because it found no removed keys.
    EXPECT_GT(nulls, 5u);
    EXPECT_EQ(rendered(doc), board.encode().value());
    EXPECT_EQ(Board::decode(rendered(doc)).value().nodes.size(), 1u);
}

TEST(CanvasReplica, BaselineTextsStayJsonOverridesAndNewCardTextsMerge)
{
    Document doc;
    Board board = two_cards();
    const Board base = board.clone();
    capture(doc, board, &base);
    board.nodes[0].text = "first, edited";
    board.nodes.push_back(card("c", "third", 600));
    capture(doc, board);
    // Card "a" is part of the baseline, so its changed text is written whole, as a JSON string.
    // Card "c" is not, and its text becomes a Text value.
    EXPECT_EQ(doc.get("canvas:field:" + card_key(board, "a", "text"))->kind, ValueKind::String);
    EXPECT_EQ(doc.get("canvas:field:" + card_key(board, "a", "text"))->string, "\"first, edited\"");
    EXPECT_EQ(doc.get("canvas:field:" + card_key(board, "c", "text"))->kind, ValueKind::Text);
    EXPECT_EQ(rendered(doc), board.encode().value());
}

TEST(CanvasReplica, TwoDevicesEditingDifferentCardsKeepBothEdits)
{
    // The edits address cards by index, which works because every board here is a clone of the
    // same one and keeps its order.
    struct Case {
        const char* name;
        void (*left)(Board&);
        void (*right)(Board&);
    };
    const std::vector<Case> cases {
        { "texts of two cards", [](Board& b) { b.nodes[0].text = "first, left"; },
            [](Board& b) { b.nodes[1].text = "second, right"; } },
        { "position and colour", [](Board& b) { b.nodes[0].x = 120; },
            [](Board& b) { b.nodes[1].color = Color::Blue; } },
        { "one text twice", [](Board& b) { b.nodes[0].text = "left first"; },
            [](Board& b) { b.nodes[0].text = "first right"; } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document origin;
        const Board board = two_cards();
        capture(origin, board);
        // Both devices load the same saved document, so their edits are concurrent changes on a
        // shared history and not two unrelated boards.
        Document left = Document::load(origin.save()).value();
        Document right = Document::load(origin.save()).value();
        Board mine = board.clone();
        c.left(mine);
        Board theirs = board.clone();
        c.right(theirs);
        capture(left, mine);
        capture(right, theirs);
        ASSERT_TRUE(left.apply_changes(right.changes_since({}).value()));
        const Board merged = Board::decode(rendered(left)).value();
        Board expected = board.clone();
        c.left(expected);
        c.right(expected);
        // Applying both edits in turn would leave "first right", the second assignment. The merge
        // keeps both insertions around the shared word: "left " before "first" and " right" after
        // it.
        if (std::string(c.name) == "one text twice")
            expected.nodes[0].text = "left first right";
        EXPECT_EQ(merged.encode().value(), expected.encode().value());
    }
}

TEST(CanvasReplica, DocumentsWithoutABaselineOrWithBrokenFieldsAreRefused)
{
    Document empty;
    for (const auto& result : { canvas_replica::render(empty).error().message,
             canvas_replica::fields(empty).error().message })
        EXPECT_EQ(result, "Missing Canvas baseline");

    Document doc;
    capture(doc, two_cards());
    // The key is a proper field key and only its value cannot be parsed, which is enough to fail
    // the whole read.
    ASSERT_TRUE(doc.put_str("canvas:field:node/YQ/x", "{not json"));
    EXPECT_FALSE(canvas_replica::fields(doc));
    // A key that is no organisation key is ignored under that prefix.
    Document other;
    capture(other, two_cards());
    // "x" is a position, which belongs under "canvas:field:", and "canvas:other" has neither
    // prefix. Their broken values are therefore not parsed, and the board renders as before.
    ASSERT_TRUE(other.put_str("canvas:organization:node/YQ/x", "{not json"));
    ASSERT_TRUE(other.put_str("canvas:other", "{not json"));
    EXPECT_EQ(rendered(other), two_cards().encode().value());
}
