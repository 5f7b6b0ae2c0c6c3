/*
 * Pins down the editing rules with tables of inputs and expected results. The cases build fields
 * through new_field or select_field, apply one rule and compare the whole outcome, including the
 * parts that must stay as they were. Default names are expected in Polish, so the one case that
 * switches the shared language setting has to switch it back before others run.
 */
#include "tavrik_desktop/workspace/task_fields/rules.h"

#include "tavrik_desktop/locale/detail/tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrik_desktop::workspace::task_fields {
namespace {

using tavrik_common::Json;
using Strings = std::vector<std::string>;

// Takes value and options separately and does not check them against each other, so cases can
// build a select whose value is not among its options.
TaskProperty select_field(Json value, Strings options)
{
    TaskProperty field;
    field.id = "prop_s";
    field.name = "Stage";
    field.kind = PropertyKind::Select;
    field.value = std::move(value);
    field.options = std::move(options);
    return field;
}

TEST(FieldRules, OptionsAreSplitTrimmedAndKeptInOrder)
{
    // Covers text with no usable piece, a repeated option that must survive in its place, and
    // letters outside ASCII, which the trim must leave whole.
    const std::pair<const char*, Strings> cases[] = {
        { "", {} },
        { " , ,", {} },
        { " b, , a , b", { "b", "a", "b" } },
        { "a,,b ,,", { "a", "b" } },
        { "jeden", { "jeden" } },
        { " zażółć ,gęślą", { "zażółć", "gęślą" } },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parse_options(text), expected) << text;
}

TEST(FieldRules, NewFieldsTakeTheirKindsDefaults)
{
    struct Case {
        PropertyKind kind;
        std::string name;
        Strings options;
        Json value;
        Strings kept;
        std::string shown_name;
    };
    // The first two rows hand over an option to kinds that have none and expect it to be left out.
    // The last row repeats "b" and expects both copies kept, with the first taken as the value.
    const Case cases[] = {
        { PropertyKind::Text, "", { "x" }, "", {}, "Nowe pole" },
        { PropertyKind::Number, "Points", { "x" }, nullptr, {}, "Points" },
        { PropertyKind::Date, "When", {}, "", {}, "When" },
        { PropertyKind::Checkbox, "Done", {}, false, {}, "Done" },
        { PropertyKind::Select, "Stage", {}, "Opcja 1", { "Opcja 1" }, "Stage" },
        { PropertyKind::Select, "Stage", { "b", "a", "b" }, "b", { "b", "a", "b" }, "Stage" },
    };
    for (const auto& c : cases) {
        // The badge flag is passed as false, the opposite of FieldChange's default, so a rule that
        // ignored it would fail.
        const TaskProperty field = new_field({ c.name, c.options, c.kind, false }, "prop_1");
        EXPECT_EQ(field.id, "prop_1");
        EXPECT_EQ(field.name, c.shown_name);
        EXPECT_EQ(field.kind, c.kind);
        EXPECT_EQ(field.value, c.value) << field.name;
        EXPECT_EQ(field.options, c.kept) << field.name;
        EXPECT_FALSE(field.show_badge);
    }
}

TEST(FieldRules, EnglishDefaultsAreTranslated)
{
    locale::detail::store_english(true);
    const TaskProperty field = new_field({ "", {}, PropertyKind::Select, true }, "prop_1");
    // The language can be put back before the checks because the new field already holds its own
    // translated strings.
    locale::detail::store_english(false);
    EXPECT_EQ(field.name, "New field");
    EXPECT_EQ(field.options, Strings { "Option 1" });
    EXPECT_EQ(field.value, "Option 1");
}

TEST(FieldRules, EditingASelectKeepsAValueAmongTheNewOptions)
{
    struct Case {
        Strings options;
        Json value;
    };
    // Each row starts from value "x" with options x and y: "x" stays although it is now second, a
    // list without it falls to its first entry "a", and an empty list gives null.
    const Case cases[] = {
        { { "a", "x" }, "x" },
        { { "a", "b" }, "a" },
        { {}, nullptr },
    };
    for (const auto& c : cases) {
        TaskProperty field = select_field("x", { "x", "y" });
        // The change carries the kind Text on purpose, to show that a select stays a select and
        // still takes the options.
        edit_field(field, { "", c.options, PropertyKind::Text, false });
        EXPECT_EQ(field.options, c.options);
        EXPECT_EQ(field.value, c.value);
        EXPECT_EQ(field.kind, PropertyKind::Select) << "the kind never changes";
        EXPECT_EQ(field.name, "Stage") << "an empty name keeps the old one";
        EXPECT_FALSE(field.show_badge);
    }
}

TEST(FieldRules, EditingOtherKindsDropsTheOptionsAndKeepsTheValue)
{
    TaskProperty field;
    field.kind = PropertyKind::Number;
    field.name = "Points";
    field.value = 12;
    // The change claims to be a select with an option; the number field must take just the name
    // and the badge flag from it.
    edit_field(field, { "Score", { "a" }, PropertyKind::Select, true });
    EXPECT_EQ(field.name, "Score");
    EXPECT_EQ(field.kind, PropertyKind::Number);
    EXPECT_EQ(field.value, 12);
    EXPECT_TRUE(field.options.empty());
}

TEST(FieldRules, MovesLandBeforeOrAfterTheTarget)
{
    // Rows A, B, C: (dragged, target, before) and the order that results.
    struct Case {
        std::size_t from, target;
        bool before;
        std::string order;
    };
    // Two pairs share a result from different drags: A dropped above C and B dropped above A both
    // give "BAC", once with the index shifted and once without.
    const Case cases[] = {
        { 0, 2, false, "BCA" },
        { 0, 2, true, "BAC" },
        { 2, 0, true, "CAB" },
        { 2, 0, false, "ACB" },
        { 1, 0, true, "BAC" },
        { 1, 2, false, "ACB" },
    };
    for (const auto& c : cases) {
        std::string order = "ABC";
        const char moved = order[c.from];
        order.erase(c.from, 1);
        // The row is erased before the insert, since moved_index counts positions in the shortened
        // list. For A dropped below C, "BC" remains, the index is 2 and the result is "BCA".
        order.insert(moved_index(c.from, c.target, c.before), 1, moved);
        EXPECT_EQ(order, c.order) << c.from << " on " << c.target << (c.before ? " above" : " below");
    }
}

TEST(FieldRules, ASelectReadsItsValueOnlyWhenItIsAnOption)
{
    EXPECT_EQ(select_text(select_field("a", { "a", "b" })), "a");
    EXPECT_EQ(select_text(select_field("z", { "a", "b" })), std::nullopt);
    EXPECT_EQ(select_text(select_field(nullptr, {})), std::nullopt);
    // A number is not matched to an option with the same digits, so the button shows no choice.
    EXPECT_EQ(select_text(select_field(1, { "1" })), std::nullopt);
}

} // namespace
} // namespace tavrik_desktop::workspace::task_fields
