/*
 * Checks which arrangement commands a selection allows, the order of the panel tables and the
 * modes of the options panel. The facts about a selection are computed first, then turned into one
 * flag per command. A small fixed board serves the hand-written cases, and a generated one
 * compares the count of movable units with the board's own.
 */
#include "tavrik_desktop/workspace/canvas/panels.h"

#include <gtest/gtest.h>

namespace tavrik_desktop::workspace::canvas {
namespace {

Node panel_card(std::string id, std::optional<std::string> group = std::nullopt, bool locked = false)
{
    Node node;
    node.id = std::move(id);
    node.width = 100;
    node.height = 50;
    node.group = std::move(group);
    node.locked = locked;
    return node;
}

// Groups g1 (a, b, c) and g2 (d, e), the loose f, the locked loose l and
// the locked m of group g3 (m, n).
Board board()
{
    Board b;
    b.nodes = { panel_card("a", "g1"), panel_card("b", "g1"), panel_card("c", "g1"), panel_card("d", "g2"),
        panel_card("e", "g2"), panel_card("f"), panel_card("l", std::nullopt, true), panel_card("m", "g3", true),
        panel_card("n", "g3") };
    return b;
}

TEST(CanvasPanels, ArrangementRulesFollowTheSelection)
{
    // Group, ungroup, lock, unlock, then one flag for the six alignments.
    struct Case {
        const char* name;
        Selection selection;
        bool editable;
        // A group counts as one unit even if only one of its cards is selected. A locked card
        // holds its whole group back, so selecting n alone gives 0 because m is locked.
        std::size_t units;
        std::array<bool, 5> enabled;
    };
    const Case cases[] = {
        { "nothing", {}, true, 0, { false, false, false, false, false } },
        { "one card of a group of three", { "a" }, true, 1, { false, true, true, false, false } },
        { "two groups and a loose card", { "a", "d", "f" }, true, 3, { true, true, true, false, true } },
        { "two loose cards, one locked", { "f", "l" }, true, 1, { false, false, true, true, false } },
        { "a locked card's group and two cards", { "m", "a", "f" }, true, 2, { false, true, true, true, true } },
        { "a locked grouped card alone", { "m" }, true, 0, { false, true, false, true, false } },
        { "the unlocked card of a group with a locked one", { "n" }, true, 0, { false, true, true, false, false } },
        { "two groups and a loose card, read-only", { "a", "d", "f" }, false, 3,
            { false, false, false, false, false } },
        { "unknown ids", { "zz", "yy" }, true, 0, { false, false, false, false, false } },
    };
    const Board b = board();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ArrangementFacts facts = arrangement_facts(b, c.selection);
        EXPECT_EQ(facts.units, c.units);
        // The board's own count is the second reference, so the two ways of counting cannot drift
        // apart unnoticed.
        EXPECT_EQ(facts.units, b.movable_unit_count(c.selection));
        const auto enabled = arrangement_enabled(facts, c.editable);
        // The first four commands have a flag each; the remaining six share the fifth, which turns
        // on from two units.
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(enabled[i], c.enabled[i]) << ARRANGEMENTS[i].text;
        for (std::size_t i = 4; i < 10; ++i)
            EXPECT_EQ(enabled[i], c.enabled[4]) << ARRANGEMENTS[i].text;
    }
}

TEST(CanvasPanels, LargeSelectionsCountAsTheBoardDoes)
{
    // 120 cards: groups of three, every fourth group holding a locked card,
    // and every fifth card loose (some of them locked too).
    Board b;
    for (int i = 0; i < 120; ++i) {
        const bool loose = i % 5 == 0;
        // The first lock rule picks 1, 13, 25 and so on, mostly inside groups; the second picks 0,
        // 35, 70 and 105, which are multiples of five and therefore loose.
        Node node = panel_card("card-" + std::to_string(i),
            loose ? std::nullopt : std::optional<std::string>("g" + std::to_string(i / 3)), i % 12 == 1 || i % 35 == 0);
        b.nodes.push_back(std::move(node));
    }
    Selection all;
    Selection every_other;
    for (std::size_t i = 0; i < b.nodes.size(); ++i) {
        all.insert(b.nodes[i].id);
        if (i % 2 == 0)
            every_other.insert(b.nodes[i].id);
    }
    // The even half selects groups only in part, so a locked card outside the selection still has
    // to hold back its group. The only locked cards it contains itself are 0 and 70.
    for (const Selection* selection : { &all, &every_other }) {
        const ArrangementFacts facts = arrangement_facts(b, *selection);
        EXPECT_EQ(facts.units, b.movable_unit_count(*selection));
        // Rules out that both counts agree merely by being zero.
        EXPECT_GT(facts.units, 2u);
        EXPECT_TRUE(facts.grouped && facts.some_locked && facts.some_unlocked);
    }
}

// The flags are matched to ARRANGEMENTS by index, so moving an entry would attach a flag to the
// wrong command.
TEST(CanvasPanels, TablesKeepTheirOrder)
{
    EXPECT_EQ(ARRANGEMENTS[7].arrangement, Arrangement::Top);
    EXPECT_EQ(ARRANGEMENTS[9].text, "Wyrównaj do dołu");
    EXPECT_EQ(SWATCHES[3].color, Color::Pink);
    EXPECT_EQ(BRUSHES[2].brush, Brush::Marker);
    EXPECT_EQ(FORMATS[3].command, "inlineCode");
}

// Either the eraser or a brush alone means drawing. The done button depends on an edited card: it
// is absent with only a brush and appears once editing is set.
TEST(CanvasPanels, OptionsModeFollowsTheTools)
{
    CanvasState state;
    EXPECT_FALSE(options_drawing(state));
    state.eraser = true;
    EXPECT_TRUE(options_drawing(state));
    state.eraser = false;
    state.ink = Brush::Pencil;
    EXPECT_TRUE(options_drawing(state));
    EXPECT_FALSE(options_done_shown(state));
    state.editing = CanvasEditing { "a", std::nullopt };
    EXPECT_TRUE(options_done_shown(state));
}

} // namespace
} // namespace tavrik_desktop::workspace::canvas
