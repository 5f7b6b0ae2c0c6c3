/*
 * Checks how a board resolves a selection of card ids and then arranges, moves or removes the
 * cards it names. Most tests build a small board, run one or more commands on it and compare
 * coordinates, flags or the whole board with the expected outcome. Arrange commands first widen
 * the selection to whole groups, then work on units, a unit being one loose card or one complete
 * group. Locked cards hold back grouping, alignment, moving and removal, while lock, unlock and
 * ungroup still reach them. Cards are checked by index, so the node order in each board matters.
 */
#include "tavrik_core/canvas/board.h"

#include "helpers.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>

using namespace canvas_test;
using tavrik_core::canvas::arrange::Arrangement;
namespace arrange = tavrik_core::canvas::arrange;

namespace {

// Holds every command the tests loop over. A command missing here would escape both the word round
// trip and the check that an empty selection changes nothing.
constexpr Arrangement ALL[] = { Arrangement::Group, Arrangement::Ungroup, Arrangement::Lock, Arrangement::Unlock,
    Arrangement::Left, Arrangement::Center, Arrangement::Right, Arrangement::Top, Arrangement::Middle,
    Arrangement::Bottom };

// Collects the x values in node order, so one comparison covers the cards that moved and those
// that had to stay.
std::vector<float> xs(const Board& board)
{
    std::vector<float> out;
    for (const auto& node : board.nodes)
        out.push_back(node.x);
    return out;
}

// Three cards of group "g" (a1..a3), two loose cards and a locked one.
Board sample()
{
    // Node indices follow this order: a1, a2 and a3 are 0 to 2, b is 3, c is 4 and the locked l is
    // 5. Later tests index by these numbers and also rely on a1 and its arrow to b being first in
    // their lists.
    return board_of({ grouped(card("a1", 300), "g"), grouped(card("a2", 500), "g"), grouped(card("a3", 700, 40), "g"),
                        card("b", 100, 10), card("c", 900, 20), locked(card("l", -50, 30)) },
        { { "a1", "b" }, { "b", "c" }, { "l", "b" } });
}

} // namespace

TEST(CanvasArrange, CommandWords)
{
    for (auto arrangement : ALL) {
        auto word = arrange::to_string(arrangement);
        // Each command's word must lead back to the same command. The failed lookups below show
        // that matching is case-sensitive and accepts no other spelling or empty word.
        EXPECT_EQ(arrange::from_command(word), arrangement) << word;
    }
    EXPECT_FALSE(arrange::from_command("Group"));
    EXPECT_FALSE(arrange::from_command("centre"));
    EXPECT_FALSE(arrange::from_command(""));
    // The two numbers are the low and high edge of the extents: for 10 and 30 the anchors are 10
    // at the start, (10 + 30) / 2 = 20 in the middle and 30 at the end.
    EXPECT_EQ(arrange::anchor(Arrangement::Left, 10, 30), 10);
    EXPECT_EQ(arrange::anchor(Arrangement::Middle, 10, 30), 20);
    EXPECT_EQ(arrange::anchor(Arrangement::Bottom, 10, 30), 30);
    EXPECT_DEATH((void)arrange::anchor(Arrangement::Group, 0, 1), "only alignment commands have an anchor");
}

TEST(CanvasArrange, SelectionsOfNothingChangeNothing)
{
    // An empty selection and one whose ids match no card must behave alike. The same board goes
    // through all commands in turn, so a stray change by one of them would also show up in the
    // checks that follow.
    for (const Selection& selection : { Selection {}, Selection { "nope", "" } }) {
        Board board = sample();
        EXPECT_EQ(board.movable_unit_count(selection), 0u);
        EXPECT_TRUE(board.expanded_selection(selection).empty());
        for (auto arrangement : ALL) {
            board.arrange(selection, arrangement);
            EXPECT_EQ(board, sample()) << arrange::to_string(arrangement);
        }
        board.move_cards(selection, 10, 10);
        board.remove_cards(selection);
        EXPECT_EQ(board, sample());
    }
}

TEST(CanvasArrange, SelectionWidensToGroups)
{
    Board board = sample();
    EXPECT_EQ(board.expanded_selection({ "a2", "b" }), (Selection { "a1", "a2", "a3", "b" }));
    EXPECT_EQ(board.cards_in_group("a3"), (Selection { "a1", "a2", "a3" }));
    EXPECT_EQ(board.cards_in_group("b"), (Selection { "b" }));
    EXPECT_TRUE(board.cards_in_group("zz").empty());

    // Units: one per loose card, one per group; locked cards and any group
    // that holds a locked card do not move.
    EXPECT_EQ(board.movable_units({ "a1", "b", "l" }), (std::vector<arrange::Unit> { { 0, 1, 2 }, { 3 } }));
    // Card a2 is not in the selection, yet locking it takes the whole group out, because the check
    // runs on the widened group. Just index 3, card b, is left.
    board.nodes[1].locked = true;
    EXPECT_EQ(board.movable_units({ "a1", "b", "l" }), (std::vector<arrange::Unit> { { 3 } }));
}

TEST(CanvasArrange, LockAndUnlockWholeGroups)
{
    Board board = sample();
    board.arrange({ "a2" }, Arrangement::Lock);
    for (int i : { 0, 1, 2 })
        EXPECT_TRUE(board.nodes[i].locked);
    EXPECT_FALSE(board.nodes[3].locked);
    // Naming a3 releases all three cards of its group, and l shows that unlocking acts on a card
    // that is locked already.
    board.arrange({ "a3", "l" }, Arrangement::Unlock);
    for (const auto& node : board.nodes)
        EXPECT_FALSE(node.locked) << node.id;
}

TEST(CanvasArrange, Grouping)
{
    // Matches the text form of a random UUID: the third block starts with version digit 4 and the
    // fourth with a variant digit 8, 9, a or b.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    {
        // One unit: a single card, or the cards of one group.
        Board board = sample();
        board.arrange({ "b" }, Arrangement::Group);
        // a1 and a3 widen to the same group "g", which is one unit, so no new group id is made.
        board.arrange({ "a1", "a3" }, Arrangement::Group);
        EXPECT_EQ(board, sample());
    }
    {
        Board board = sample();
        board.arrange({ "b", "c" }, Arrangement::Group);
        ASSERT_TRUE(board.nodes[3].group);
        EXPECT_TRUE(std::regex_match(*board.nodes[3].group, uuid)) << *board.nodes[3].group;
        EXPECT_EQ(board.nodes[4].group, board.nodes[3].group);
        EXPECT_EQ(board.nodes[0].group, "g");
    }
    {
        // A card with one card of a three-card group: all four join the new group.
        Board board = sample();
        board.arrange({ "b", "a2" }, Arrangement::Group);
        auto group = board.nodes[3].group;
        ASSERT_TRUE(group);
        // The merged group gets a new id instead of taking over "g", and the loose card c stays
        // out of it.
        EXPECT_NE(*group, "g");
        for (int i : { 0, 1, 2 })
            EXPECT_EQ(board.nodes[i].group, group);
        EXPECT_FALSE(board.nodes[4].group);
    }
    {
        // Any locked card in the widened selection stops grouping, even with
        // two other units that could move.
        Board board = sample();
        board.arrange({ "b", "c", "l" }, Arrangement::Group);
        EXPECT_EQ(board, sample());
    }
}

TEST(CanvasArrange, UngroupClearsWholeGroupsKeepingLocks)
{
    Board board = sample();
    // Ungrouping differs from grouping here: a locked member does not stop it. Card a3 loses its
    // group but keeps its lock, and group "h", which is not selected, is left alone.
    board.nodes[2].locked = true;
    board.nodes[4].group = "h";
    board.arrange({ "a1" }, Arrangement::Ungroup);
    for (int i : { 0, 1, 2 })
        EXPECT_FALSE(board.nodes[i].group);
    EXPECT_TRUE(board.nodes[2].locked);
    EXPECT_EQ(board.nodes[4].group, "h");
}

TEST(CanvasArrange, Alignment)
{
    {
        Board board = board_of({ card("a", 100, 0, 50, 10), card("b", 300, 5, 80, 10) });
        // The lowest left edge is min(100, 300) = 100, so b moves there. Its y stays 5 because a
        // horizontal alignment leaves the other axis alone.
        board.arrange({ "a", "b" }, Arrangement::Left);
        EXPECT_EQ(xs(board), (std::vector<float> { 100, 100 }));
        EXPECT_EQ(board.nodes[1].y, 5);
    }
    {
        // A group moves as one block.
        Board board = board_of(
            { grouped(card("g1", 300, 0, 50, 10), "g"), grouped(card("g2", 500, 0, 50, 10), "g"), card("c", 100) });
        // Group "g" starts at 300 and the target is 100, so both members shift by -200: 300
        // becomes 100 and 500 becomes 300. Card g2 moves although it was not selected, and the gap
        // of 200 between the two is kept.
        board.arrange({ "g1", "c" }, Arrangement::Left);
        EXPECT_EQ(xs(board), (std::vector<float> { 100, 300, 100 }));
    }
    {
        Board board = board_of({ card("a", 0, 0, 100, 10), card("b", 300, 0, 100, 10) });
        // The extents run from 0 to 400 with their centre at 200. A card 100 wide is centred there
        // when its x is 200 - 50 = 150.
        board.arrange({ "a", "b" }, Arrangement::Center);
        EXPECT_EQ(xs(board), (std::vector<float> { 150, 150 }));
    }
    {
        Board board = board_of({ card("a", 0, 0, 100, 10), card("b", 300, 50, 100, 30) });
        board.arrange({ "a", "b" }, Arrangement::Right);
        EXPECT_EQ(xs(board), (std::vector<float> { 300, 300 }));
        // These steps build on one another. Bottom uses the lowest edge 50 + 30 = 80, which puts
        // the card of height 10 at y 70. Top then brings it to 50. Middle takes the centre of 50
        // to 80, which is 65, giving 65 - 5 = 60 and 65 - 15 = 50.
        board.arrange({ "a", "b" }, Arrangement::Bottom);
        EXPECT_EQ(board.nodes[0].y, 70);
        EXPECT_EQ(board.nodes[1].y, 50);
        board.arrange({ "a", "b" }, Arrangement::Top);
        EXPECT_EQ(board.nodes[0].y, 50);
        board.arrange({ "a", "b" }, Arrangement::Middle);
        EXPECT_EQ(board.nodes[0].y, 60);
        EXPECT_EQ(board.nodes[1].y, 50);
    }
    {
        // A locked card neither moves nor widens the extents.
        Board board = board_of({ locked(card("l", -500)), card("a", 100), card("b", 300) });
        board.arrange({ "l", "a", "b" }, Arrangement::Left);
        EXPECT_EQ(xs(board), (std::vector<float> { -500, 100, 100 }));
        // With one movable unit left, nothing happens.
        Board pair = board_of({ locked(card("l", -500)), card("a", 100) });
        Board before = pair;
        pair.arrange({ "l", "a" }, Arrangement::Left);
        EXPECT_EQ(pair, before);
    }
}

TEST(CanvasArrange, MovingIsClampedToTheBound)
{
    Board board = board_of({ card("a", 999990), card("b", 0, 5), locked(card("l", 50)) });
    board.move_cards({ "a" }, 100, 0);
    EXPECT_EQ(board.nodes[0].x, 1000000);

    board = board_of({ card("a", 999990), card("b", 0, 5), locked(card("l", 50)) });
    // One delta is shared by all moving cards. Card a has room for 10 of the 100 asked, so b also
    // moves by 10 and their spacing holds. The locked card stays, and y is limited separately, so
    // b goes from 5 to 2.
    board.move_cards({ "a", "b", "l" }, 100, -3);
    EXPECT_EQ(xs(board), (std::vector<float> { 1000000, 10, 50 }));
    EXPECT_EQ(board.nodes[1].y, 2);

    for (float bad : { std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
             std::numeric_limits<float>::quiet_NaN() }) {
        Board moved = board_of({ card("a", 10, 20) });
        // A delta that is infinite or not a number counts as no movement on its own axis, while
        // the other axis still moves.
        moved.move_cards({ "a" }, bad, 5);
        EXPECT_EQ(moved.nodes[0].x, 10);
        EXPECT_EQ(moved.nodes[0].y, 25);
        moved.move_cards({ "a" }, 5, bad);
        EXPECT_EQ(moved.nodes[0].x, 15);
        EXPECT_EQ(moved.nodes[0].y, 25);
    }
}

TEST(CanvasArrange, MovedCardsStayValidDespiteRounding)
{
    // 1,000,000 - x rounds up for this x, and x plus that rounds past the bound.
    Board board = board_of({ card("a", -48576.0664f, 48576.0664f) });
    // In float, 1048576.0664 rounds to 1048576.125, and adding x gives about 1000000.0625.
    // Limiting the delta alone is therefore not enough: the resulting coordinate has to be held to
    // the bound as well, or validate() would refuse the board.
    board.move_cards({ "a" }, 5000000, -5000000);
    EXPECT_EQ(board.nodes[0].x, 1000000);
    EXPECT_EQ(board.nodes[0].y, -1000000);
    EXPECT_TRUE(board.validate());
}

TEST(CanvasArrange, TranslateWithoutRoomMovesNothing)
{
    // Cards outside the bound on both sides leave no allowed delta.
    Board board = board_of({ card("a", -1500000), card("b", 1500000) });
    // Card a needs a delta of at least 500000 to get back inside and b needs one of at most
    // -500000. No number meets both, so neither card moves.
    board.translate(std::vector<std::size_t> { 0, 1 }, 10, 0);
    EXPECT_EQ(xs(board), (std::vector<float> { -1500000, 1500000 }));
    board.translate(std::vector<std::size_t> {}, 10, 10);
    EXPECT_EQ(xs(board), (std::vector<float> { -1500000, 1500000 }));
}

TEST(CanvasArrange, RemoveCardsSparesLockedAndUnselected)
{
    Board board = sample();
    // Removal does not widen to the group: a1 goes while a2 and a3 stay. The arrow from a1 to b
    // goes with it, but the arrow from the locked l to b remains because l is spared.
    board.remove_cards({ "a1", "l" });
    Board expected = sample();
    expected.nodes.erase(expected.nodes.begin());
    expected.edges.erase(expected.edges.begin());
    EXPECT_EQ(board, expected);
}
