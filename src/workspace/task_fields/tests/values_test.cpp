/*
 * Checks the display texts from single values up to the whole badge row, then the identity of
 * tasks. Most expectations are Polish strings; cases that need English hold an English object,
 * which sets the shared language setting and puts it back at scope end. Deadlines are checked in a
 * named zone and in a default one, so the results do not hang on the machine's own zone. The badge
 * row case joins the parts: deadline, trimming, hidden and blank fields, and order.
 */
#include "tavrik_desktop/workspace/task_fields/values.h"

#include "tavrik_common/local_time.h"
#include "tavrik_core/task_service.h"
#include "tavrik_desktop/locale/detail/tables.h"
#include "tavrik_desktop/locale/locale.h"

#include <gtest/gtest.h>

namespace tavrik_desktop::workspace::task_fields {
namespace {

using tavrik_common::local_time::Zone;

Zone warsaw() { return *Zone::named("Europe/Warsaw"); }

TaskProperty field(std::string id, std::string name, PropertyKind kind, Json value, bool badge = true)
{
    TaskProperty p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.kind = kind;
    p.value = std::move(value);
    p.show_badge = badge;
    return p;
}

// The destructor sets Polish rather than the earlier language, so nesting two of these would end
// English early. Declare it after the Polish checks of a case, since it works from its declaration
// to the end of the scope.
struct English {
    explicit English(bool on) { locale::detail::store_english(on); }
    ~English() { locale::detail::store_english(false); }
};

TEST(TaskFieldValues, ValueTexts)
{
    struct Case {
        Json value;
        const char* text;
    };
    // 2.0 and -7.0 are stored as floating numbers while -7 is an integer, so both number paths are
    // covered. 1e21 and 1.5e-7 must come out without an exponent, the padded string must keep its
    // spaces, and the object must keep b before a.
    const Case cases[] = {
        { nullptr, "" },
        { true, "Tak" },
        { false, "Nie" },
        { 2.0, "2" },
        { 2.5, "2.5" },
        { 2.50, "2.5" },
        { -7, "-7" },
        { -7.0, "-7" },
        { 1e21, "1000000000000000000000" },
        { 1.5e-7, "0.00000015" },
        { 12345678901234567890u, "12345678901234567890" },
        { "  padded  ", "  padded  " },
        { Json::parse(R"([1,"a"])"), R"([1,"a"])" },
        { Json::parse(R"({"b": 1, "a": [true]})"), R"({"b":1,"a":[true]})" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(value_text(c.value), c.text) << c.value.dump();
    English english(true);
    EXPECT_EQ(value_text(true), "Yes");
    EXPECT_EQ(value_text(false), "No");
}

TEST(TaskFieldValues, KindsHaveLabelsAndIcons)
{
    // Both arrays follow the order of FIELD_KINDS and are read by the same index, so a kind added
    // or moved there needs the same change here.
    const char* icons[] = { "icons/type.svg", "icons/hash.svg", "icons/calendar.svg", "icons/check.svg",
        "icons/list.svg" };
    const char* labels[] = { "Tekst", "Liczba", "Data", "Pole wyboru", "Wybór z listy" };
    for (std::size_t i = 0; i < std::size(FIELD_KINDS); ++i) {
        EXPECT_EQ(kind_icon(FIELD_KINDS[i]), icons[i]);
        EXPECT_EQ(kind_label(FIELD_KINDS[i]), labels[i]);
    }
    English english(true);
    EXPECT_EQ(kind_label(PropertyKind::Number), "Number");
}

TEST(TaskFieldValues, FirstOption)
{
    EXPECT_TRUE(first_option({}).is_null());
    EXPECT_EQ(first_option({ "Low", "High" }), Json("Low"));
}

TEST(TaskFieldValues, BadgeValues)
{
    struct Case {
        TaskProperty field;
        std::optional<std::string> value;
    };
    // The rows switch off one condition at a time: the flag, the name, then the value. The last
    // shows that false is a value with a text, "Nie", and so still earns a badge, unlike null or
    // spaces.
    const Case cases[] = {
        { field("f", "Size", PropertyKind::Number, 3.0), "3" },
        { field("f", "Size", PropertyKind::Number, 3.0, false), std::nullopt },
        { field("f", "   ", PropertyKind::Text, "x"), std::nullopt },
        { field("f", "", PropertyKind::Text, "x"), std::nullopt },
        { field("f", "Note", PropertyKind::Text, nullptr), std::nullopt },
        { field("f", "Note", PropertyKind::Text, ""), std::nullopt },
        { field("f", "Note", PropertyKind::Text, "   "), std::nullopt },
        { field("f", "Note", PropertyKind::Text, "  two words "), "two words" },
        { field("f", "Done", PropertyKind::Checkbox, false), "Nie" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(task_field_value(c.field), c.value) << c.field.name << " " << c.field.value.dump();
}

TEST(TaskFieldValues, DeadlineLabels)
{
    const Zone zone = warsaw();
    EXPECT_EQ(task_deadline_label(std::nullopt, zone), std::nullopt);
    EXPECT_EQ(task_deadline_label(std::string(), zone), std::nullopt);
    // Warsaw is an hour ahead of UTC in early March, so half past eleven at night falls on the
    // next day.
    EXPECT_EQ(task_deadline_label(std::string("2025-03-05T23:30:00Z"), zone), "06.03.2025 00:30");
    EXPECT_EQ(task_deadline_label(std::string("2025-03-05T14:30:00+01:00"), zone), "05.03.2025 14:30");
    // The default Zone keeps the UTC hour, so the same instant stays on 5 March.
    EXPECT_EQ(task_deadline_label(std::string("2025-03-05T23:30:00Z"), Zone()), "05.03.2025 23:30");
    EXPECT_EQ(task_deadline_label(std::string("2025-03-05"), zone), "05.03.2025");
    // Single-digit month and day are accepted and padded to two digits.
    EXPECT_EQ(task_deadline_label(std::string("2030-3-1"), zone), "01.03.2030");
    // February has no 30th, so the text is no date and comes back as it was written, like free
    // text.
    EXPECT_EQ(task_deadline_label(std::string("2030-02-30"), zone), "2030-02-30");
    EXPECT_EQ(task_deadline_label(std::string("next week"), zone), "next week");
}

TEST(TaskFieldValues, BadgeRow)
{
    TaskReference task;
    task.root = "/n/Work";
    task.id = "tsk_1";
    EXPECT_TRUE(badges(task, warsaw()).empty());
    // A task whose one field has its badge off must give the same empty row as a task without
    // fields.
    task.properties = { field("hidden", "Hidden", PropertyKind::Text, "x", false) };
    EXPECT_TRUE(badges(task, warsaw()).empty());

    task.due = "2025-03-05T23:30:00Z";
    task.properties = {
        field("p1", "  Size ", PropertyKind::Number, 2.5),
        field("p2", "Blank", PropertyKind::Text, "  "),
        field("p3", "Done", PropertyKind::Checkbox, false),
    };
    // The blank p2 leaves no gap: p3 follows p1 directly. Opacities are compared exactly, which
    // holds because these literals are the same as those of the constants.
    const std::vector<Badge> expected {
        { "deadline-badge", "icons/calendar.svg", "06.03.2025 00:30", 0.18 },
        { "field-badge-p1", "icons/hash.svg", "Size: 2.5", 0.11 },
        { "field-badge-p3", "icons/check.svg", "Done: Nie", 0.11 },
    };
    EXPECT_EQ(badges(task, warsaw()), expected);
}

TEST(TaskFieldValues, TaskKeys)
{
    TaskReference task;
    task.root = "/n/Work";
    task.id = "tsk_abc";
    const TaskKey key = TaskKey::from(task);
    EXPECT_EQ(key, (TaskKey { "/n/Work", "tsk_abc" }));
    EXPECT_TRUE(key.matches(task));
    // A doubled or trailing slash does not make another root, but a change of letter case does, in
    // the path as in the id.
    task.root = "/n//Work/";
    EXPECT_TRUE(key.matches(task));
    task.root = "/n/Home";
    EXPECT_FALSE(key.matches(task));
    task.root = "/n/Work";
    task.id = "tsk_ABC";
    EXPECT_FALSE(key.matches(task));
    task.root = "/n/work";
    task.id = "tsk_abc";
    EXPECT_FALSE(key.matches(task));
}

} // namespace
} // namespace tavrik_desktop::workspace::task_fields
