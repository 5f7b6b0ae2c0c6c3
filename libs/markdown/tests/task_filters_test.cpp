// The saved task filter: matching, the query language, the JSON form,
// suggested names and the comparison of criteria.
#include "tavrik_markdown/task_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace tavrik_markdown::task_filters;
using tavrik_common::Json;

namespace {

constexpr std::int64_t DAY = 86400;
// Serves as the start of a day only because the clocks below say so. It is no multiple of 86400,
// which does no harm: the filters take day limits from the clock and do not work them out from the
// number.
constexpr std::int64_t TODAY = 1'700'000'000;

// Noon of a Wednesday: the week runs until Monday, five days on.
FilterClock wednesday()
{
    // In order: now, the start of today, of tomorrow and of the day after, then the end of the
    // week and of the next seven days. Both ends are exclusive.
    return FilterClock { TODAY + DAY / 2, TODAY, TODAY + DAY, TODAY + 2 * DAY, TODAY + 5 * DAY, TODAY + 7 * DAY };
}

TaskProperty filter_property(std::string name, PropertyKind kind, Json value)
{
    TaskProperty p;
    // The id has to be built before the next line moves the name away.
    p.id = "prop_" + name;
    p.name = std::move(name);
    p.kind = kind;
    p.value = std::move(value);
    return p;
}

// No deadline is set and the task is open and not a subtask, so tests copy it and change what they
// need. The location is what query words look into, while root and document are compared with the
// filter's place.
TaskFacts sample_task()
{
    TaskFacts task;
    task.title = "Order paper";
    task.location = "Office/plans/Supplies.md";
    task.root = "/home/anna/Office";
    task.document = "plans/Supplies.md";
    task.notes = "Ask Zażółć about the A4 stock";
    task.properties = {
        filter_property("Cost", PropertyKind::Number, 12.5),
        filter_property("Owner", PropertyKind::Text, "Anna"),
        filter_property("Paid", PropertyKind::Checkbox, false),
        filter_property("Ordered", PropertyKind::Date, "2024-02-29"),
    };
    return task;
}

} // namespace

// An unset criterion excludes nothing, not even a completed subtask with a deadline long past.
TEST(TaskFilterMatch, EmptyFilterPassesEveryTask)
{
    const TaskFilter filter;
    TaskFacts plain;
    EXPECT_TRUE(filter.matches(plain, wednesday()));
    TaskFacts done = sample_task();
    done.completed = true;
    done.subtask = true;
    done.due = 0;
    EXPECT_TRUE(filter.matches(done, wednesday()));
}

TEST(TaskFilterMatch, StatusAndDeadlineBuckets)
{
    const FilterClock clock = wednesday();
    struct Case {
        std::string status;
        std::string deadline;
        std::optional<std::int64_t> due;
        bool completed;
        bool expected;
    };
    // Day buckets take in their start and leave out their end. "overdue" is measured against now,
    // which is noon, so a deadline at TODAY is both due today and overdue, while one at exactly
    // noon is not yet overdue. A value the filter does not know, such as "Completed" or "soon",
    // acts like an empty one.
    const std::vector<Case> cases = {
        { "open", "", std::nullopt, false, true },
        { "open", "", std::nullopt, true, false },
        { "completed", "", std::nullopt, true, true },
        { "Completed", "", std::nullopt, false, true }, // not a known value: any status
        { "", "today", TODAY, false, true },
        { "", "today", TODAY + DAY - 1, false, true },
        { "", "today", TODAY + DAY, false, false }, // the start of tomorrow is tomorrow
        { "", "today", std::nullopt, false, false },
        { "", "tomorrow", TODAY + DAY, false, true },
        { "", "tomorrow", TODAY + 2 * DAY, false, false },
        { "", "week", TODAY, false, true },
        { "", "week", TODAY + 5 * DAY - 1, false, true },
        { "", "week", TODAY + 5 * DAY, false, false },
        { "", "week", TODAY - 1, false, false },
        { "", "next7", TODAY + 7 * DAY - 1, false, true },
        { "", "next7", TODAY + 7 * DAY, false, false },
        { "", "overdue", TODAY, false, true },
        { "", "overdue", TODAY, true, false }, // a completed task is never overdue
        { "", "overdue", TODAY + DAY / 2, false, false },
        { "", "scheduled", TODAY - 1000 * DAY, true, true },
        { "", "scheduled", std::nullopt, false, false },
        { "", "none", std::nullopt, false, true },
        { "", "none", TODAY, false, false },
        { "", "soon", std::nullopt, false, true },
    };
    for (const auto& c : cases) {
        TaskFilter filter;
        filter.status = c.status;
        filter.deadline = c.deadline;
        TaskFacts task;
        task.due = c.due;
        task.completed = c.completed;
        // The message gives the deadline in seconds from TODAY, which is easier to read than the
        // full number.
        EXPECT_EQ(filter.matches(task, clock), c.expected)
            << c.status << "/" << c.deadline << " due " << (c.due ? std::to_string(*c.due - TODAY) : "none");
    }
}

// The end of the week comes from the clock alone. On Monday it lies seven days on, as far as the
// next-seven-days limit; on Sunday it is the start of tomorrow, so a task six days later drops
// out.
TEST(TaskFilterMatch, WeekOnMondayAndSunday)
{
    TaskFilter filter;
    filter.deadline = "week";
    TaskFacts task;
    FilterClock monday { TODAY, TODAY, TODAY + DAY, TODAY + 2 * DAY, TODAY + 7 * DAY, TODAY + 7 * DAY };
    FilterClock sunday { TODAY, TODAY, TODAY + DAY, TODAY + 2 * DAY, TODAY + DAY, TODAY + 7 * DAY };
    task.due = TODAY + 6 * DAY;
    EXPECT_TRUE(filter.matches(task, monday));
    EXPECT_FALSE(filter.matches(task, sunday));
    task.due = TODAY + DAY - 1;
    EXPECT_TRUE(filter.matches(task, sunday));
}

TEST(TaskFilterMatch, RangeKindDescriptionPlace)
{
    const FilterClock clock = wednesday();
    TaskFacts task = sample_task();
    task.due = TODAY;

    // With until one second after from, the range holds a single second, the deadline itself.
    TaskFilter range;
    range.from = TODAY;
    range.until = TODAY + 1;
    EXPECT_TRUE(range.matches(task, clock));
    range.until = TODAY;
    EXPECT_FALSE(range.matches(task, clock)) << "until is exclusive";
    range.until.reset();
    range.from = TODAY + 1;
    EXPECT_FALSE(range.matches(task, clock));
    // A task without a deadline fails as soon as one end of the range is set.
    TaskFacts undated = task;
    undated.due.reset();
    TaskFilter only_until;
    only_until.until = TODAY + DAY;
    EXPECT_FALSE(only_until.matches(undated, clock));

    TaskFilter kind;
    kind.kind = "subtask";
    EXPECT_FALSE(kind.matches(task, clock));
    kind.kind = "main";
    EXPECT_TRUE(kind.matches(task, clock));

    TaskFilter description;
    // The description criterion looks at the notes: "no" wants them blank, "yes" wants some text.
    description.description = "no";
    EXPECT_FALSE(description.matches(task, clock));
    TaskFacts blank_notes = task;
    // The ideographic space U+3000 counts as blank, as tabs and line feeds do.
    blank_notes.notes = " \t\u3000\n";
    EXPECT_TRUE(description.matches(blank_notes, clock));
    description.description = "yes";
    EXPECT_FALSE(description.matches(blank_notes, clock));

    // Context is compared with the task's root and document with its path below that; both must
    // agree.
    TaskFilter place;
    place.context = "/home/anna/Office";
    place.document = "plans/Supplies.md";
    EXPECT_TRUE(place.matches(task, clock));
    place.document = "plans/supplies.md";
    EXPECT_FALSE(place.matches(task, clock)) << "paths compare byte for byte";
}

TEST(PropertyConditionMatch, Cases)
{
    const auto properties = sample_task().properties;
    struct Case {
        std::string field;
        std::optional<PropertyKind> kind;
        std::string op;
        std::string value;
        bool expected;
    };
    // The condition's text is read by the kind of the property found. For a number, " 12,5 " is
    // trimmed and its comma taken as a point, and "1.2e1" is 12, which 12.5 exceeds. For a
    // checkbox, "TAK" and "NIE" mean true and false in any letter case, and false sorts before
    // true. Text ignores case, so "anna" follows "andrew" because n comes after d. With no
    // property found, "empty" holds, but the negative operators do not.
    const std::vector<Case> cases = {
        { "cost", std::nullopt, "eq", "12.5", true },
        { "COST", std::nullopt, "", " 12,5 ", true }, // empty operator is "eq"; comma as decimal point
        { "cost", std::nullopt, "gt", "1.2e1", true },
        { "cost", std::nullopt, "le", "+12.5", true },
        { "cost", std::nullopt, "lt", "12.5", false },
        { "cost", std::nullopt, "ne", "twelve", false }, // not a number: false for every operator
        { "cost", std::nullopt, "contains", "2.5", true },
        { "cost", std::nullopt, "contains", "x", false },
        { "cost", std::nullopt, "ge", "1e999", false },   // not finite
        { "cost", std::nullopt, "gt", "1e-400", true },   // underflow reads as zero
        { "cost", std::nullopt, "eq", "12.5x", false },
        { "cost", std::nullopt, "whatever", "12.5", true },
        { "cost", PropertyKind::Text, "set", "", false }, // wrong kind: no property
        { "paid", std::nullopt, "set", "", true },        // false is a value
        { "paid", std::nullopt, "eq", "NIE", true },
        { "paid", std::nullopt, "lt", "TAK", true },
        { "paid", std::nullopt, "eq", "maybe", false },
        { "ordered", std::nullopt, "eq", "2024-02-29", true },
        { "ordered", std::nullopt, "gt", "2023-02-29", false }, // not a date: false
        { "ordered", std::nullopt, "ne", "2023-02-29", false },
        { "ordered", std::nullopt, "gt", "2023-12-31", true },
        { "owner", std::nullopt, "eq", "ANNA", true },
        { "owner", std::nullopt, "contains", "nn", true },
        { "owner", std::nullopt, "not_contains", "nn", false },
        { "owner", std::nullopt, "gt", "andrew", true },
        { "missing", std::nullopt, "empty", "", true },
        { "missing", std::nullopt, "not_contains", "x", false },
        { "missing", std::nullopt, "ne", "x", false },
    };
    for (const auto& c : cases) {
        // The message names field, operator and value, but not the kind, which matters when a case
        // with a fixed kind fails.
        PropertyCondition condition { c.field, c.kind, c.op, c.value };
        EXPECT_EQ(condition.matches(properties), c.expected) << c.field << " " << c.op << " " << c.value;
    }
}

TEST(PropertyConditionMatch, EmptinessAndKindSkipping)
{
    // Two properties share the name "Note". Without a kind the first one answers; with a kind,
    // those of other kinds are passed over.
    const std::vector<TaskProperty> properties = {
        filter_property("Note", PropertyKind::Text, "   "),
        filter_property("Note", PropertyKind::Number, 3),
        filter_property("Tags", PropertyKind::Select, nullptr),
        filter_property("Data", PropertyKind::Text, Json::array()),
    };
    // The inner parentheses keep the commas in the braces from splitting the macro's argument.
    // Text made only of blanks counts as empty, as null does.
    EXPECT_TRUE((PropertyCondition { "note", std::nullopt, "empty", "" }).matches(properties));
    EXPECT_TRUE((PropertyCondition { "note", PropertyKind::Number, "eq", "3" }).matches(properties));
    EXPECT_TRUE((PropertyCondition { "tags", std::nullopt, "empty", "" }).matches(properties));
    // An empty array is still a value, and it is compared through its JSON text "[]".
    EXPECT_TRUE((PropertyCondition { "data", std::nullopt, "set", "" }).matches(properties));
    EXPECT_TRUE((PropertyCondition { "data", std::nullopt, "eq", "[]" }).matches(properties));
}

TEST(TaskFilterMatch, AnyOrAllConditions)
{
    TaskFilter filter;
    // The sample costs 12.5, so the first condition fails and the second holds. The result
    // therefore turns on any_property alone.
    filter.properties = { PropertyCondition { "cost", std::nullopt, "gt", "100" },
        PropertyCondition { "owner", std::nullopt, "eq", "anna" } };
    EXPECT_FALSE(filter.matches(sample_task(), wednesday()));
    filter.any_property = true;
    EXPECT_TRUE(filter.matches(sample_task(), wednesday()));
}

TEST(ValidDate, Cases)
{
    // 1900 is divisible by 100 but not by 400, so it is no leap year, while 2000 is one. The text
    // must have ten characters with hyphens in fixed places. "+024-+1-+1" passes because a plus
    // sign may stand before the digits of each part, giving year 24, month 1, day 1; a blank in
    // that place is refused.
    const std::vector<std::pair<std::string, bool>> cases = {
        { "2024-02-29", true }, { "2023-02-29", false }, { "1900-02-29", false }, { "2000-02-29", true },
        { "2024-04-31", false }, { "2024-12-31", true }, { "0000-01-01", false }, { "2024-13-01", false },
        { "2024-00-10", false }, { "2024-1-01", false }, { "24-01-01", false }, { "2024-01-01-", false },
        { "2024/01/01", false }, { "+024-+1-+1", true }, { "2024-0a-01", false }, { "2024-01", false },
        { "", false }, { "2024-01- 1", false },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(valid_date(text), expected) << text;
}

TEST(QueryTerms, Splitting)
{
    using Terms = std::vector<std::string>;
    // A quotation mark opens a phrase at the start of a term or after an operator such as ":" or
    // "=". Elsewhere it is an ordinary character, as in "don't" or after the hyphen in the seventh
    // case, so blanks there still split. The enclosing marks are dropped, text glued to a closing
    // mark joins the term, an unclosed phrase runs to the end, and an empty one gives no term.
    const std::vector<std::pair<std::string, Terms>> cases = {
        { "", {} },
        { "  buy \t milk\u3000now ", { "buy", "milk", "now" } },
        { "owner:\"Anna Nowak\" x", { "owner:Anna Nowak", "x" } },
        { "cost>='1 2' a", { "cost>=1 2", "a" } },
        { "don't stop", { "don't", "stop" } },
        { "\"two words\"glued", { "two wordsglued" } },
        { "\"\" ''", {} },
        { "-\"a b\"", { "-\"a", "b\"" } },
        { "'open quote to end", { "open quote to end" } },
        { "a\"b c\"", { "a\"b", "c\"" } },
    };
    for (const auto& [query, expected] : cases)
        EXPECT_EQ(terms(query), expected) << query;
}

TEST(QueryMatch, Terms)
{
    const FilterClock clock = wednesday();
    TaskFacts dated = sample_task();
    dated.due = TODAY;
    TaskFacts undated = sample_task();
    struct Case {
        std::string query;
        bool dated;
        bool undated;
    };
    // All terms must hold. The dated task is due at TODAY and the clock says noon, so due:today
    // and due:overdue both match it. Plain words are looked up without regard to case in one text
    // where the location follows the title after a blank, which is how "paper office" is found. A
    // word also looks into the JSON form of property values, hence the hit on "anna" with its
    // closing quotation mark. In "qqq - paper" the lone hyphen has no effect, and the unknown word
    // alone makes it fail.
    const std::vector<Case> cases = {
        { "", true, true },
        { "PAPER", true, true },
        { "-has:due paper", false, true },
        { "has:due", true, false },
        { "due:today", true, false },
        { "due:none", false, true },
        { "due:overdue", true, false },
        { "is:main -is:subtask", true, true },
        { "completed:false", true, true },
        { "completed:true", false, false },
        { "has:description", true, true },
        { "zAŻÓŁĆ", true, true },          // notes, any letter case
        { "office/plans", true, true },    // location
        { "'PAPER office'", true, true },  // across title and location
        { "12.5", true, true },            // a property's JSON text
        { "anna\"", true, true },          // a string value keeps its quotation marks
        { "owner=\"anna\"", true, true },  // field test
        { "owner=\"anna\" cost>12", true, true },
        { "cost>=12.5", true, true },
        { "cost>13", false, false },
        { "cost!=12.5", false, false },
        { "paid=tak", false, false },
        { "\"paid=false\"", true, true }, // the quotes are dropped: a field test
        { "cost=12.5", true, true },
        { "ordered<=2024-03-01", true, true },
        { "-paper", false, false },
        { "missing", false, false },
        { "paper - stock", true, true },    // a lone "-" hides nothing
        { "qqq - paper", false, false },
        { "- -", true, true },
        { "\"-\"", true, true },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(query_matches(c.query, dated, clock), c.dated) << c.query;
        EXPECT_EQ(query_matches(c.query, undated, clock), c.undated) << c.query << " (undated)";
    }
}

TEST(QueryMatch, HaystackHoldsPropertyTextsAndOperatorOrder)
{
    TaskFacts task;
    task.title = "x";
    // The value itself begins like an operator, so the queries below show where a term is cut into
    // field, operator and value.
    task.properties = { filter_property("Mode", PropertyKind::Text, ">=5") };
    const FilterClock clock = wednesday();
    // A plain word looks into the property text `mode=">=5"`.
    EXPECT_TRUE(query_matches("mode", task, clock));
    // The marks around the term are dropped before it is examined, so it starts with ">=" and has
    // nothing in front to name a field.
    EXPECT_FALSE(query_matches("\">=5\"", task, clock)) << "an operator makes it a field test";
    // ">=" is tried before "=", wherever each stands: "mode=>=5" asks for a field "mode=".
    EXPECT_FALSE(query_matches("mode=>=5", task, clock));
    // "mode>==5" is field "mode", operator ">=", value "=5"; ">=5" sorts after "=5".
    EXPECT_TRUE(query_matches("mode>==5", task, clock));
    // Here the field is "mode", the operator "<=" and the value "=5". The property's ">=5" sorts
    // after that, as ">" follows "=" in ASCII, so the test fails.
    EXPECT_FALSE(query_matches("mode<==5", task, clock));
}

// Prepared once, a query answers as query_matches does however calls of
// several queries interleave, and a prepared filter keeps the criteria it
// was given.
TEST(QueryMatch, PreparedOnceAnswersAsReadEachTime)
{
    const FilterClock clock = wednesday();
    TaskFacts dated = sample_task();
    dated.due = TODAY;
    const TaskFacts undated = sample_task();
    const std::vector<std::string> queries = { "", "has:due", "-has:due paper", "cost>13", "owner=\"anna\" cost>12" };
    std::vector<PreparedQuery> prepared;
    for (const auto& query : queries)
        prepared.emplace_back(query);
    // The dated task comes again after the undated one, so anything a prepared query kept from the
    // task before would change its answer.
    const TaskFacts* tasks[] = { &dated, &undated, &dated };
    // Tasks are the outer loop, so the queries take turns instead of each finishing on its own.
    for (const TaskFacts* task : tasks)
        for (std::size_t i = 0; i < queries.size(); ++i)
            EXPECT_EQ(prepared[i].matches(*task, clock), query_matches(queries[i], *task, clock)) << queries[i];

    TaskFilter filter;
    filter.query = "has:due";
    filter.status = "open";
    const PreparedFilter kept(filter);
    // The change comes after the preparation and must not reach it. The filter itself uses the new
    // query, so it now refuses the dated task that the prepared one accepts.
    filter.query = "-has:due";
    EXPECT_TRUE(kept.matches(dated, clock));
    EXPECT_FALSE(kept.matches(undated, clock));
    EXPECT_FALSE(filter.matches(dated, clock));
}

// A task's query text kept from one query to the next, in every order of
// the queries of QueryMatch.Terms that look words up, answers as a text made
// afresh for each: a word found in a part made for an earlier query, or in
// a part only this query makes, or in none.
TEST(QueryMatch, KeptQueryTextAnswersAsAFreshOne)
{
    const FilterClock clock = wednesday();
    TaskFacts task = sample_task();
    task.due = TODAY;
    const std::vector<std::string> queries = { "paper", "office/plans", "zAŻÓŁĆ", "12.5", "'PAPER office'",
        "missing", "-paper", "anna\"", "qqq - paper" };
    std::vector<std::size_t> order(queries.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // A fixed seed gives the same orders on each run with the same library, so a failure can be
    // repeated.
    std::mt19937 random(20261221);
    for (int round = 0; round < 200; ++round) {
        // A fresh text for each round, then shared by all its queries. It belongs to one task,
        // since it keeps parts made from that task's facts.
        QueryText kept;
        for (std::size_t i : order)
            ASSERT_EQ(PreparedQuery(queries[i]).matches(task, clock, kept), query_matches(queries[i], task, clock))
                << queries[i] << " after " << kept.parts << " parts";
        // Shuffling at the end of the round means the first round uses the order as listed.
        std::shuffle(order.begin(), order.end(), random);
    }
    // Through a prepared filter too.
    TaskFilter filter;
    filter.query = "plans";
    // One text serves two filters with different queries. The word "plans" is in the location; the
    // second query finds "paper" in the title, then needs the property texts to find "anna", which
    // excludes the task.
    QueryText text;
    EXPECT_TRUE(PreparedFilter(filter).matches(task, clock, text));
    filter.query = "paper -anna";
    EXPECT_FALSE(PreparedFilter(filter).matches(task, clock, text));
    // Counts the parts made by both queries together, so a change in how the text is divided, or
    // in when a part is made, shows up here.
    EXPECT_EQ(text.parts, 4);
}

TEST(TaskFilterJson, WritesEveryKeyInOrder)
{
    TaskFilter filter;
    filter.query = "a--b";
    // A negative moment is a valid limit and must survive the round trip.
    filter.from = -5;
    filter.properties = { PropertyCondition { "Cost", PropertyKind::Number, "ge", "3" },
        PropertyCondition { "x", std::nullopt, "", "" } };
    // Unset criteria are written too, as empty strings or null, unlike in a task file, where
    // absent optionals have no key. The double hyphen stays plain, because this JSON does not
    // stand in a marker comment.
    EXPECT_EQ(tavrik_common::write_compact(filter.to_json()),
        R"({"query":"a--b","status":"","deadline":"","context":"","document":"","kind":"","description":"",)"
        R"("from":-5,"until":null,"any_property":false,"properties":[)"
        R"({"field":"Cost","kind":"number","operator":"ge","value":"3"},)"
        R"({"field":"x","kind":null,"operator":"","value":""}]})");
    auto back = TaskFilter::from_json(filter.to_json());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, filter);
}

TEST(TaskFilterJson, ReadsLeniently)
{
    // Unknown keys are ignored whatever they hold, and a condition without operator and value gets
    // empty strings for them.
    auto filter = TaskFilter::from_json_text(
        R"({"status":"open","until":1700000000,"extra":{"any":1},"properties":[{"field":"a","kind":"date"}]})");
    ASSERT_TRUE(filter) << filter.error();
    TaskFilter expected;
    expected.status = "open";
    expected.until = 1700000000;
    expected.properties = { PropertyCondition { "a", PropertyKind::Date, "", "" } };
    EXPECT_EQ(*filter, expected);
    auto empty = TaskFilter::from_json_text("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, TaskFilter {});
}

TEST(TaskFilterJson, RefusesBadRecords)
{
    struct Case {
        std::string text;
        std::string message_part;
    };
    // Duplicate keys are refused in the filter and inside a condition. 1.0 is no integer although
    // it is whole, and 18446744073709551615 is 2^64 - 1, beyond a signed 64-bit number. The
    // truncated text has an empty message part, which matches any message, so there only the
    // failure and its kind count. In the last case the brackets balance, and the message must name
    // the depth, not the wrong type of "value".
    const std::vector<Case> cases = {
        { R"({"query":"a","query":"b"})", "duplicate key \"query\"" },
        { R"({"properties":[{"field":"a","field":"b"}]})", "duplicate key \"field\"" },
        { R"({"query":null})", "\"query\"" },
        { R"({"from":1.5})", "\"from\"" },
        { R"({"from":1.0})", "\"from\"" },
        { R"({"until":"1"})", "\"until\"" },
        { R"({"until":18446744073709551615})", "\"until\"" },
        { R"({"any_property":1})", "\"any_property\"" },
        { R"({"properties":null})", "\"properties\"" },
        { R"({"properties":[1]})", "condition" },
        { R"({"properties":[{"kind":"Number"}]})", "Number" },
        { R"({"properties":[{"kind":3}]})", "\"kind\"" },
        { R"({"properties":[{"value":false}]})", "\"value\"" },
        { R"([])", "object" },
        { R"({"query":)", "" },
        { R"({"properties":[{"value":)" + std::string(65527, '[') + std::string(65527, ']') + "}]}",
            "nesting too deep" },
    };
    for (const auto& c : cases) {
        auto filter = TaskFilter::from_json_text(c.text);
        ASSERT_FALSE(filter) << c.text;
        EXPECT_EQ(filter.error().kind, tavrik_common::ErrorKind::InvalidData) << c.text;
        EXPECT_NE(filter.error().message.find(c.message_part), std::string::npos)
            << c.text << ": " << filter.error().message;
    }
}

TEST(SuggestedName, Cases)
{
    struct Case {
        std::string language;
        std::string notebook;
        std::string document;
        TaskFilter filter;
        std::string expected;
    };
    auto make = [](std::string status, std::string deadline, std::string kind) {
        TaskFilter f;
        f.status = std::move(status);
        f.deadline = std::move(deadline);
        f.kind = std::move(kind);
        return f;
    };
    // Sets almost all parts of a name at once, so the expected texts show their order: status,
    // date range, description, conditions, then the query in quotation marks.
    TaskFilter everything = make("open", "", "");
    everything.from = 0;
    everything.description = "no";
    // The blanks in " 3 " are kept in the name, which is why the expected text has two blanks
    // after the sign. The "set" operator takes no value, so "ignored" must not appear.
    everything.properties = { PropertyCondition { "Cost", std::nullopt, "ge", " 3 " },
        PropertyCondition { "Paid", PropertyKind::Checkbox, "set", "ignored" } };
    everything.any_property = true;
    everything.query = "  buy milk ";
    // Copied when the rest is complete, so the two filters differ in one flag, which picks "or" or
    // "and" between the conditions.
    TaskFilter all_conditions = everything;
    all_conditions.any_property = false;

    // Polish is chosen by a language starting with lower-case "pl"; "PL" and "p" fall back to
    // English. Notebook and document are shown trimmed but compared as given, so " Work " and
    // "Work" both appear while two equal names appear once. Open tasks due today have a phrase of
    // their own, which a kind replaces with a built-up one. Unknown values add nothing, and a name
    // with no parts becomes "All".
    const std::vector<Case> cases = {
        { "en", "", "", TaskFilter {}, "All" },
        { "pl", "", "", TaskFilter {}, "Wszystkie" },
        { "pl-PL", "", "", TaskFilter {}, "Wszystkie" },
        { "PL", "", "", TaskFilter {}, "All" },
        { "p", "", "", TaskFilter {}, "All" },
        { "en", "", "", make("open", "today", ""), "To do today" },
        { "pl", "", "", make("open", "tomorrow", ""), "Plan na jutro" },
        { "en", "", "", make("open", "today", "main"), "Main to do due today" },
        { "en", "", "", make("completed", "overdue", "subtask"), "Subtasks completed past deadline" },
        { "pl", "", "", make("completed", "overdue", "subtask"), "Podzadania zakończone po terminie" },
        { "en", "", "", make("", "today", ""), "Due today" },
        { "pl", "", "", make("", "today", ""), "Z terminem na dziś" },
        { "pl", "", "", make("", "", "main"), "Główne" },
        { "en", "", "", make("Open", "later", "all"), "All" },
        { "en", " Work ", "Work", TaskFilter {}, "Work — Work" },
        { "en", "Work", "Work", TaskFilter {}, "Work" },
        { "en", "   ", "  ", TaskFilter {}, "All" },
        { "en", "Work", " Plans ", make("", "none", ""), "Work — Plans — Without a deadline" },
        { "en", "", "", everything,
            "To do — selected date range — without description — Cost ≥  3  or Paid has a value — “buy milk”" },
        { "pl", "", "", everything,
            "Do zrobienia — wybrany zakres dat — bez opisu — Cost ≥  3  lub Paid ma wartość — “buy milk”" },
        { "en", "", "", all_conditions,
            "To do — selected date range — without description — Cost ≥  3  and Paid has a value — “buy milk”" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.filter.suggested_name(c.language, c.notebook, c.document), c.expected) << c.expected;
}

TEST(SameCriteria, Cases)
{
    auto with_query = [](std::string query) {
        TaskFilter f;
        f.query = std::move(query);
        return f;
    };
    auto with_conditions = [](std::vector<PropertyCondition> conditions, bool any) {
        TaskFilter f;
        f.properties = std::move(conditions);
        f.any_property = any;
        return f;
    };
    // The conditions form pairs for the table below: owner and owner_same differ in letter case
    // and outer blanks, set_a and set_b in a value that "set" does not use.
    const PropertyCondition cost { "Cost", std::nullopt, "gt", "3" };
    const PropertyCondition owner { "owner", std::nullopt, "eq", " Anna" };
    const PropertyCondition owner_same { "OWNER", std::nullopt, "eq", "anna " };
    const PropertyCondition set_a { "a", std::nullopt, "set", "x" };
    const PropertyCondition set_b { "a", std::nullopt, "set", "y" };

    // Status is compared as written. That fits matching, where "open" selects open tasks and
    // "Open" is an unknown value that selects any.
    TaskFilter status_lower;
    status_lower.status = "open";
    TaskFilter status_upper;
    status_upper.status = "Open";

    struct Case {
        TaskFilter a;
        TaskFilter b;
        bool same;
    };
    // Queries are compared as sets of terms: order, repeats and letter case do not count, but a
    // quoted "a b" is one term and not two. Conditions are compared as sets as well, so a repeated
    // one changes nothing. The any-or-all flag matters with two conditions and not with one, where
    // both readings agree. A condition with a fixed kind differs from one without.
    const std::vector<Case> cases = {
        { with_query("Milk  buy"), with_query(" buy milk milk BUY"), true },
        { with_query("\"a b\""), with_query("a b"), false },
        { with_query("owner:\"a b\""), with_query("owner:'a b'"), true },
        { with_conditions({ cost, owner }, false), with_conditions({ owner_same, cost, cost }, false), true },
        { with_conditions({ cost, owner }, false), with_conditions({ cost, owner }, true), false },
        { with_conditions({ cost }, true), with_conditions({ cost }, false), true },
        { with_conditions({ set_a }, false), with_conditions({ set_b }, false), true },
        { with_conditions({ cost }, false), with_conditions({ PropertyCondition { "cost", PropertyKind::Number, "gt", "3" } }, false), false },
        { status_lower, status_upper, false },
        { TaskFilter {}, TaskFilter {}, true },
    };
    // Both directions are checked, so the answer cannot depend on which filter comes first. The
    // case number is printed because filters have no short text of their own here.
    for (std::size_t k = 0; k < cases.size(); ++k) {
        EXPECT_EQ(TaskFilter::same_criteria(cases[k].a, cases[k].b), cases[k].same) << "case " << k;
        EXPECT_EQ(TaskFilter::same_criteria(cases[k].b, cases[k].a), cases[k].same) << "case " << k;
    }
}
