/*
 * Decides whether a task passes a saved filter, and also names, compares and converts such filters
 * to and from JSON. A query string is split by `terms`, each piece becomes a `QueryTerm` through
 * `read_term`, and `PreparedQuery` holds the resulting list so that it can be tested against many
 * tasks without being read again. The other criteria are plain fields checked by `criteria_match`,
 * which runs before the query. Field tests from the query and from the property list both end in
 * `PropertyCondition::matches`. Word searches share a `QueryText`, which caches one task's
 * lowercased text and so must not be carried over to another task.
 */
#include "tavrik_markdown/task_filters.h"

#include "detail/json_fields.h"

#include "tavrik_common/unicode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace tavrik_markdown::task_filters {

namespace unicode = tavrik_common::unicode;
using namespace std::string_view_literals;
using tavrik_common::ErrorKind;
using tavrik_common::make_error;

namespace {

// ----- Field conditions

enum class Order { Less, Equal, Greater };

// Needs only `<`, so the same code orders numbers, booleans and strings. Values where neither is
// less than the other count as equal.
template<typename T>
Order order_of(const T& a, const T& b)
{
    return a < b ? Order::Less : b < a ? Order::Greater : Order::Equal;
}

// Reads a decimal floating-point number the way users type it in a field
// condition: an optional sign, digits with an optional fraction and exponent.
// Nothing when the text is not such a number or the number is not finite.
std::optional<double> read_decimal(std::string_view text)
{
    std::string_view digits = text;
    // `from_chars` does not accept a leading plus, so it is dropped here. The second check keeps
    // "+-5" from being read as -5 once the plus is gone.
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
        if (digits.starts_with('+') || digits.starts_with('-'))
            return std::nullopt;
    }
    if (digits.empty())
        return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be consumed, so "12kg" is refused. This check can come before the range
    // check because `from_chars` also reports the end of the number when the value is out of
    // range.
    if (end != digits.data() + digits.size())
        return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        // Overflow is infinite (refused); underflow reads as zero or a
        // subnormal value, which strtod in the C locale gives exactly.
        static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        // `strtod_l` needs a terminated string, which a view does not promise.
        const std::string copy(digits);
        value = strtod_l(copy.c_str(), nullptr, c_locale);
    } else if (error != std::errc()) {
        return std::nullopt;
    }
    // `from_chars` also reads words such as "inf" and "nan", and the fallback above turns "1e400"
    // into infinity. All of these are refused here, while "1e-400" passes as zero.
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

// The caller must lowercase the word first. English and Polish words are accepted whatever the
// interface language, and any other word gives nothing, which makes the condition fail rather than
// count as false.
std::optional<bool> checkbox_word(std::string_view lowered)
{
    if (lowered == "yes"sv || lowered == "tak"sv || lowered == "true"sv)
        return true;
    if (lowered == "no"sv || lowered == "nie"sv || lowered == "false"sv)
        return false;
    return std::nullopt;
}

// Only null and blank strings are empty. The number 0 and an unticked checkbox (false) are real
// values, so a "set" test holds for them.
bool is_empty_value(const Json& value)
{
    return value.is_null() || (value.is_string() && unicode::is_blank(value.get_ref<const std::string&>()));
}

// Strings come back without JSON quotes, so they compare directly with what the user typed; other
// values use their JSON spelling, such as `2.5` or `true`.
std::string value_text(const Json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    return tavrik_common::write_compact(value);
}

// ----- Query

constexpr std::string_view FIELD_OPERATORS[][2] = {
    { "!=", "ne" }, { ">=", "ge" }, { "<=", "le" }, { "=", "eq" }, { ">", "gt" }, { "<", "lt" },
};

// The lowercased text that plain query words are looked for in: title,
// location, notes and the property texts, joined by single blanks. It is
// lowered one part at a time, only as far as a search needs: lowering never
// looks across a blank, so the parts lower as the whole text would.
class Haystack {
public:
    // The text and the part count are references into the caller's `QueryText`, so a later
    // haystack for the same task carries on where an earlier one stopped. Passing a `QueryText`
    // already filled from another task would search that task's words.
    Haystack(const TaskFacts& task, QueryText& text) : m_task(task), m_text(text.lowered), m_parts(text.parts) {}

    // Searches what has been lowered so far and adds one part at a time until the needle is found
    // or the parts run out. A needle with a blank in it may match across two parts, for instance
    // the end of the title and the start of the location.
    bool contains(std::string_view needle)
    {
        std::size_t from = 0;
        while (true) {
            if (m_text.find(needle, from) != std::string::npos)
                return true;
            // The count goes from 0 to 4: title, location, notes, properties. At 4 the whole text
            // has been searched.
            if (m_parts == 4)
                return false;
            // Only a match that ends in the part about to be added is new.
            from = m_text.size() >= needle.size() ? m_text.size() - needle.size() + 1 : 0;
            add_next_part();
        }
    }

private:
    void add_next_part()
    {
        // The reservation is a rough guess to save reallocations; the string still grows if the
        // properties turn out longer.
        if (m_parts == 0)
            m_text.reserve(m_task.title.size() + m_task.location.size() + m_task.notes.size()
                + 24 * m_task.properties.size() + 8);
        else
            m_text += ' ';
        // The switch sees the old count while the stored one already includes the part being
        // added, so a part is never appended twice.
        switch (m_parts++) {
        case 0:
            unicode::append_lower(m_text, m_task.title);
            break;
        case 1:
            unicode::append_lower(m_text, m_task.location);
            break;
        case 2:
            unicode::append_lower(m_text, m_task.notes);
            break;
        default: {
            std::string properties;
            for (std::size_t k = 0; k < m_task.properties.size(); ++k) {
                if (k)
                    properties += ' ';
                properties += m_task.properties[k].name;
                properties += '=';
                // Values are written as JSON, so a text property appears with its quotes, for
                // example `stage="open"` after lowering.
                properties += tavrik_common::write_compact(m_task.properties[k].value);
            }
            unicode::append_lower(m_text, properties);
            break;
        }
        }
    }

    const TaskFacts& m_task;
    std::string& m_text;
    int& m_parts;
};

// The day is a half-open range: a task due exactly at `tomorrow_start` belongs to tomorrow.
// Completed tasks count too.
bool due_today(const TaskFacts& task, const FilterClock& clock)
{
    return task.due && clock.today_start <= *task.due && *task.due < clock.tomorrow_start;
}

// Measured against the current moment, not the start of the day, so an open task due earlier today
// is both due today and overdue.
bool overdue(const TaskFacts& task, const FilterClock& clock)
{
    return !task.completed && task.due && *task.due < clock.now;
}

// One query term, read once per query: a keyword, a field test or a word to
// look for.
struct QueryTerm {
    enum class Test {
        HasDue,
        IsMain,
        IsSubtask,
        DueNone,
        DueToday,
        DueOverdue,
        CompletedTrue,
        CompletedFalse,
        HasDescription,
        Field,
        Substring,
    };
    Test test = Test::Substring;
    bool negated = false;
    std::string text; // lowercased, without the "-"
    PropertyCondition condition; // for a field test
};

// Strips one leading "-", lowercases the rest, then tries an exact keyword, then a field operator,
// and falls back to a word search. Nothing is returned for a term that should be ignored.
std::optional<QueryTerm> read_term(std::string_view term)
{
    QueryTerm out;
    out.negated = term.starts_with('-');
    const std::string_view rest = out.negated ? term.substr(1) : term;
    // A lone "-" would match every haystack and, negated, hide every task.
    if (rest.empty())
        return std::nullopt;
    out.text = unicode::to_lower(rest);
    // A view into `out.text`, so that string must not change while the view is in use. The
    // condition below gets its own copies.
    const std::string_view t = out.text;

    static constexpr std::pair<std::string_view, QueryTerm::Test> KEYWORDS[] = {
        { "has:due", QueryTerm::Test::HasDue },
        { "is:main", QueryTerm::Test::IsMain },
        { "is:subtask", QueryTerm::Test::IsSubtask },
        { "due:none", QueryTerm::Test::DueNone },
        { "due:today", QueryTerm::Test::DueToday },
        { "due:overdue", QueryTerm::Test::DueOverdue },
        { "completed:true", QueryTerm::Test::CompletedTrue },
        { "completed:false", QueryTerm::Test::CompletedFalse },
        { "has:description", QueryTerm::Test::HasDescription },
    };
    for (const auto& [word, test] : KEYWORDS) {
        // The whole term must equal the keyword. "due:todays" is therefore an ordinary word to
        // search for.
        if (t == word) {
            out.test = test;
            return out;
        }
    }

    // The first operator of the list that occurs anywhere, at its first
    // occurrence: ">=" wins over a later "=".
    for (const auto& entry : FIELD_OPERATORS) {
        // List order decides, not position in the term. "price>=10" is found under ">=" and splits
        // into "price", "ge" and "10"; if "=" or ">" came first in the list, the other character
        // would end up in the field name or the value.
        const std::size_t at = t.find(entry[0]);
        if (at == std::string_view::npos)
            continue;
        out.test = QueryTerm::Test::Field;
        // The condition's `kind` stays unset, so a field test in a query accepts a property of any
        // kind with that name.
        out.condition.field.assign(t.substr(0, at));
        out.condition.op.assign(entry[1]);
        out.condition.value.assign(t.substr(at + entry[0].size()));
        return out;
    }
    out.test = QueryTerm::Test::Substring;
    return out;
}

// Gives the plain result of the test and ignores `negated`, which `PreparedQuery::matches`
// applies. The haystack is touched only for word searches, so keyword and field terms never cause
// any lowering.
bool term_holds(const QueryTerm& term, const TaskFacts& task, const FilterClock& clock, Haystack& haystack)
{
    using Test = QueryTerm::Test;
    switch (term.test) {
    case Test::HasDue:
        return task.due.has_value();
    case Test::IsMain:
        return !task.subtask;
    case Test::IsSubtask:
        return task.subtask;
    case Test::DueNone:
        return !task.due.has_value();
    case Test::DueToday:
        return due_today(task, clock);
    case Test::DueOverdue:
        return overdue(task, clock);
    case Test::CompletedTrue:
        return task.completed;
    case Test::CompletedFalse:
        return !task.completed;
    case Test::HasDescription:
        return !unicode::is_blank(task.notes);
    case Test::Field:
        return term.condition.matches(task.properties);
    case Test::Substring:
        break;
    }
    return haystack.contains(term.text);
}

// ----- Names

struct Phrases {
    std::string_view all, subtask, main, open, completed, range, without_description, with_description, and_word,
        or_word;
    // Both arrays are indexed by the position of the deadline in `DEADLINES`. `deadline` continues
    // a phrase, while `headline` stands alone for open tasks of no particular kind.
    std::string_view deadline[7];
    std::string_view headline[7];
    std::string_view contains, not_contains, set, empty;
};

// The order here must match the `deadline` and `headline` arrays of both languages; a new entry
// needs a phrase in all four and a larger array size.
constexpr std::string_view DEADLINES[7] = { "today", "tomorrow", "week", "next7", "overdue", "scheduled", "none" };

// Filled by position, so the strings must follow the declaration order of `Phrases` exactly. The
// words for "and" and "or" carry their own blanks because they are appended directly between
// conditions.
constexpr Phrases ENGLISH {
    "All", "Subtasks", "Main", "to do", "completed", "selected date range", "without description",
    "with description", " and ", " or ",
    { "due today", "due tomorrow", "due this week", "due in the next 7 days", "past deadline", "with a deadline",
        "without a deadline" },
    { "To do today", "Tomorrow's plan", "To do this week", "To do in the next 7 days", "Overdue",
        "Scheduled to do", "To do without a deadline" },
    "contains", "does not contain", "has a value", "is empty",
};

constexpr Phrases POLISH {
    "Wszystkie", "Podzadania", "Główne", "do zrobienia", "zakończone", "wybrany zakres dat", "bez opisu",
    "z opisem", " i ", " lub ",
    { "z terminem na dziś", "z terminem na jutro", "z terminem w tym tygodniu", "z terminem w najbliższe 7 dni",
        "po terminie", "z terminem", "bez terminu" },
    { "Dzisiaj do zrobienia", "Plan na jutro", "Do zrobienia w tym tygodniu", "Do zrobienia w najbliższe 7 dni",
        "Zaległe", "Zaplanowane do zrobienia", "Do zrobienia bez terminu" },
    "zawiera", "nie zawiera", "ma wartość", "jest puste",
};

// An empty or unknown deadline gives nothing, and the name then leaves the deadline out.
std::optional<std::size_t> deadline_index(std::string_view deadline)
{
    for (std::size_t k = 0; k < std::size(DEADLINES); ++k)
        if (DEADLINES[k] == deadline)
            return k;
    return std::nullopt;
}

std::string_view operator_label(std::string_view op, const Phrases& phrases)
{
    if (op == "ne"sv)
        return "≠";
    if (op == "gt"sv)
        return ">";
    if (op == "ge"sv)
        return "≥";
    if (op == "lt"sv)
        return "<";
    if (op == "le"sv)
        return "≤";
    if (op == "contains"sv)
        return phrases.contains;
    if (op == "not_contains"sv)
        return phrases.not_contains;
    if (op == "set"sv)
        return phrases.set;
    if (op == "empty"sv)
        return phrases.empty;
    // Covers "eq" and any unrecognised operator, in line with `PropertyCondition::matches`, which
    // falls back to equality as well.
    return "=";
}

std::string capitalized(std::string_view text)
{
    if (text.empty())
        return {};
    // The first character may take several bytes in UTF-8, so the cut is made after a whole code
    // point and not after one byte.
    std::size_t first = 0;
    unicode::next_code_point(text, first);
    std::string out = unicode::to_upper(text.substr(0, first));
    out += text.substr(first);
    return out;
}

// ----- Criteria comparison

// A copy of the filter with its query moved into a sorted, deduplicated list
// of lowercased terms and its conditions in one canonical order.
std::pair<TaskFilter, std::vector<std::string>> normalized(const TaskFilter& filter)
{
    TaskFilter copy = filter;
    // All query terms must hold, so neither their order nor repeats change the result: "milk Buy
    // milk" and "buy milk" give the same list.
    std::vector<std::string> query_terms = terms(unicode::to_lower(copy.query));
    std::sort(query_terms.begin(), query_terms.end());
    query_terms.erase(std::unique(query_terms.begin(), query_terms.end()), query_terms.end());
    copy.query.clear();

    for (auto& condition : copy.properties) {
        condition.field = unicode::to_lower(condition.field);
        // These two operators never look at the value, so a leftover one must not make two filters
        // differ.
        if (condition.op == "set"sv || condition.op == "empty"sv)
            condition.value.clear();
        else
            condition.value = unicode::to_lower(unicode::trim(condition.value));
    }
    // `std::unique` removes only neighbouring duplicates, so the sort has to come first, and both
    // have to come after the lowercasing that makes equal conditions identical.
    std::stable_sort(copy.properties.begin(), copy.properties.end());
    copy.properties.erase(std::unique(copy.properties.begin(), copy.properties.end()), copy.properties.end());
    // With no condition or just one, "any" and "all" mean the same. The test follows
    // deduplication, so two conditions that differ only in case also count as one.
    if (copy.properties.size() < 2)
        copy.any_property = false;
    return { std::move(copy), std::move(query_terms) };
}

// ----- JSON

tavrik_common::Error type_error(std::string_view key, std::string_view expected)
{
    return make_error(ErrorKind::InvalidData,
        "task filter: \"" + std::string(key) + "\" must be " + std::string(expected));
}

// A missing key reads as an empty string, but an explicit null is an error, unlike in
// `read_instant`.
Result<std::string> read_text(const Json& object, std::string_view key)
{
    auto it = object.find(key);
    if (it == object.end())
        return std::string();
    if (!it->is_string())
        return type_error(key, "a string");
    return it->get<std::string>();
}

Result<std::optional<std::int64_t>> read_instant(const Json& object, std::string_view key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::optional<std::int64_t>();
    // Unsigned numbers are handled first because the JSON type also reports them as integers.
    // Values above the signed 64-bit maximum are refused, as the cast would otherwise turn them
    // negative.
    if (it->is_number_unsigned()) {
        if (it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return type_error(key, "a 64-bit integer or null");
        return std::optional<std::int64_t>(static_cast<std::int64_t>(it->get<std::uint64_t>()));
    }
    // Refuses fractions as well as other types: 5.0 is stored as a floating-point number and does
    // not count as an integer. What passes is a signed value.
    if (!it->is_number_integer())
        return type_error(key, "an integer or null");
    return std::optional<std::int64_t>(it->get<std::int64_t>());
}

} // namespace

// ----- PropertyCondition

bool PropertyCondition::matches(const std::vector<TaskProperty>& properties) const
{
    // Names are compared without regard to case, and the first property that fits in name and, if
    // given, kind is the one tested. Later properties of the same name are not considered.
    const std::string wanted = unicode::to_lower(field);
    const TaskProperty* found = nullptr;
    for (const auto& property : properties) {
        if ((!kind || property.kind == *kind) && unicode::to_lower(property.name) == wanted) {
            found = &property;
            break;
        }
    }
    const bool empty = !found || is_empty_value(found->value);
    // These two operators must be answered before the next check, since "empty" is the one test
    // that can hold when the property is missing or blank.
    if (op == "set"sv)
        return !empty;
    if (op == "empty"sv)
        return empty;
    // A missing or blank property fails every remaining operator, including "ne" and
    // "not_contains". After this line `found` is known to be non-null.
    if (empty)
        return false;

    const std::string_view v = unicode::trim(value);
    const Json& held = found->value;
    const bool substring = op == "contains"sv || op == "not_contains"sv;
    // The property's text; a number or checkbox needs it only for a substring test.
    const bool needs_text = substring || found->kind == PropertyKind::Date || found->kind == PropertyKind::Text
        || found->kind == PropertyKind::Select;
    const std::string p = needs_text ? value_text(held) : std::string();

    Order order = Order::Equal;
    // The type checks run for every operator. A "contains" test on a number therefore still needs
    // a value that reads as a number: 125 contains "2", but a test for "x" fails, and so does
    // "not_contains".
    switch (found->kind) {
    case PropertyKind::Number: {
        if (!held.is_number())
            return false;
        std::string typed(v);
        // Allows a decimal comma: "2,5" becomes "2.5". A value with both marks, such as "1,234.5",
        // turns into "1.234.5" and is refused because it is not consumed to the end.
        std::replace(typed.begin(), typed.end(), ',', '.');
        auto number = read_decimal(typed);
        if (!number)
            return false;
        order = order_of(held.get<double>(), *number);
        break;
    }
    case PropertyKind::Date:
        if (!valid_date(p) || !valid_date(v))
            return false;
        // Text order works for dates because the pieces have fixed widths and run from year to
        // day: "2024-09-30" sorts before "2024-10-01".
        order = order_of(std::string_view(p), v);
        break;
    case PropertyKind::Checkbox: {
        if (!held.is_boolean())
            return false;
        auto word = checkbox_word(unicode::to_lower(v));
        if (!word)
            return false;
        // False orders before true, so "gt" with the value "no" holds for a ticked box.
        order = order_of(held.get<bool>(), *word);
        break;
    }
    case PropertyKind::Text:
    case PropertyKind::Select:
        order = order_of(unicode::to_lower(p), unicode::to_lower(v));
        break;
    }

    if (op == "ne"sv)
        return order != Order::Equal;
    if (op == "gt"sv)
        return order == Order::Greater;
    if (op == "ge"sv)
        return order != Order::Less;
    if (op == "lt"sv)
        return order == Order::Less;
    if (op == "le"sv)
        return order != Order::Greater;
    if (substring) {
        // `p` was filled for every kind whenever a substring operator is used, so it can be relied
        // on here.
        const bool contained = unicode::to_lower(p).find(unicode::to_lower(v)) != std::string::npos;
        return op == "contains"sv ? contained : !contained;
    }
    // Reached by "eq" and by any operator name not handled above.
    return order == Order::Equal;
}

Json PropertyCondition::to_json() const
{
    Json out = Json::object();
    out["field"] = field;
    // Null stands for a condition that accepts any kind, and `from_json` reads it back as unset.
    out["kind"] = kind ? Json(std::string(task_file::to_string(*kind))) : Json(nullptr);
    out["operator"] = op;
    out["value"] = value;
    return out;
}

// Keys that are missing leave their defaults. The operator's name is not checked here; one that is
// absent or unknown later compares for equality.
Result<PropertyCondition> PropertyCondition::from_json(const Json& value)
{
    if (!value.is_object())
        return make_error(ErrorKind::InvalidData, "task filter: a property condition must be an object");
    PropertyCondition condition;
    condition.field = TAVRIK_TRY(read_text(value, "field"));
    condition.op = TAVRIK_TRY(read_text(value, "operator"));
    condition.value = TAVRIK_TRY(read_text(value, "value"));
    if (auto it = value.find("kind"); it != value.end() && !it->is_null()) {
        if (!it->is_string())
            return type_error("kind", "a field kind or null");
        condition.kind = task_file::property_kind_from_string(it->get_ref<const std::string&>());
        // An unknown kind has to be an error: left unset, it would quietly widen the condition to
        // properties of any kind.
        if (!condition.kind)
            return make_error(ErrorKind::InvalidData,
                "task filter: unknown field kind " + tavrik_common::json_string(it->get_ref<const std::string&>()));
    }
    return condition;
}

// ----- TaskFilter

namespace {

// Every criterion of TaskFilter::matches but the query.
bool criteria_match(const TaskFilter& filter, const TaskFacts& task, const FilterClock& clock)
{
    // Each text criterion restricts only when it holds one of the words tested here; an empty or
    // unknown word lets every task through.
    if (filter.status == "completed"sv && !task.completed)
        return false;
    if (filter.status == "open"sv && task.completed)
        return false;

    const auto& d = task.due;
    // Starts as true so that an unknown deadline word restricts nothing. The ranges include their
    // start and exclude their end, and "week" begins today, so days of this week already past are
    // left out.
    bool deadline_ok = true;
    if (filter.deadline == "today"sv)
        deadline_ok = due_today(task, clock);
    else if (filter.deadline == "tomorrow"sv)
        deadline_ok = d && clock.tomorrow_start <= *d && *d < clock.day_after_start;
    else if (filter.deadline == "week"sv)
        deadline_ok = d && clock.today_start <= *d && *d < clock.next_monday_start;
    else if (filter.deadline == "next7"sv)
        deadline_ok = d && clock.today_start <= *d && *d < clock.week_ahead_start;
    else if (filter.deadline == "overdue"sv)
        deadline_ok = overdue(task, clock);
    else if (filter.deadline == "scheduled"sv)
        deadline_ok = d.has_value();
    else if (filter.deadline == "none"sv)
        deadline_ok = !d.has_value();
    if (!deadline_ok)
        return false;

    // `from` is included and `until` is excluded. Setting either one rules out tasks without a
    // deadline.
    if (filter.from && (!d || *d < *filter.from))
        return false;
    if (filter.until && (!d || *d >= *filter.until))
        return false;

    if (filter.kind == "main"sv && task.subtask)
        return false;
    if (filter.kind == "subtask"sv && !task.subtask)
        return false;

    if (filter.description == "no"sv && !unicode::is_blank(task.notes))
        return false;
    if (filter.description == "yes"sv && unicode::is_blank(task.notes))
        return false;

    // The guard matters for `any_property`: `any_of` over an empty list is false and would reject
    // every task.
    if (!filter.properties.empty()) {
        auto holds = [&](const PropertyCondition& condition) { return condition.matches(task.properties); };
        const auto& conditions = filter.properties;
        const bool passed = filter.any_property ? std::any_of(conditions.begin(), conditions.end(), holds)
                                                : std::all_of(conditions.begin(), conditions.end(), holds);
        if (!passed)
            return false;
    }

    if (!filter.context.empty() && filter.context != task.root)
        return false;
    if (!filter.document.empty() && filter.document != task.document)
        return false;
    return true;
}

} // namespace

// Reads the query afresh on each call. `PreparedFilter` gives the same answer and reads it once,
// which suits testing many tasks.
bool TaskFilter::matches(const TaskFacts& task, const FilterClock& clock) const
{
    return criteria_match(*this, task, clock) && query_matches(query, task, clock);
}

// `filter` has been moved from by the time the query is read, so the query comes from `m_filter`.
// Members are initialised in declaration order, so `m_filter` must stay declared before `m_query`.
PreparedFilter::PreparedFilter(TaskFilter filter) : m_filter(std::move(filter)), m_query(m_filter.query)
{
    // As criteria_match and term_holds read them.
    const bool words = m_query.looks_up_words();
    // `m_reads` records which facts about a task matching may look at. It must be kept in step
    // whenever a criterion, query test or haystack part starts reading another fact; a filter with
    // only the query "has:due" needs none of those listed.
    m_reads.title = words;
    m_reads.location = words;
    m_reads.root = !m_filter.context.empty();
    m_reads.document = !m_filter.document.empty();
    m_reads.notes = words || m_query.tests_description() || m_filter.description == "no"sv
        || m_filter.description == "yes"sv;
    m_reads.properties = words || m_query.tests_fields() || !m_filter.properties.empty();
}

bool PreparedFilter::matches(const TaskFacts& task, const FilterClock& clock) const
{
    return criteria_match(m_filter, task, clock) && m_query.matches(task, clock);
}

// Lets several filters tested on the same task share one lowered text. Start with a fresh
// `QueryText` for each task.
bool PreparedFilter::matches(const TaskFacts& task, const FilterClock& clock, QueryText& text) const
{
    return criteria_match(m_filter, task, clock) && m_query.matches(task, clock, text);
}

// Builds the name from up to seven parts: notebook, document, headline, date range, description,
// conditions and query. Parts with nothing to say are left out, and if none remain the name is the
// phrase for all tasks.
std::string TaskFilter::suggested_name(
    std::string_view language, std::string_view notebook_label, std::string_view document_label) const
{
    const Phrases& phrases = language.size() >= 2 && language.starts_with("pl") ? POLISH : ENGLISH;
    std::vector<std::string> parts;

    if (auto notebook = unicode::trim(notebook_label); !notebook.empty())
        parts.emplace_back(notebook);
    // A document labelled the same as its notebook is not repeated. The labels are compared as
    // given, before trimming.
    if (auto doc = unicode::trim(document_label); !doc.empty() && document_label != notebook_label)
        parts.emplace_back(doc);

    const auto deadline_at = deadline_index(deadline);
    std::string headline;
    // Open tasks with a known deadline and no kind get a ready phrase such as "To do today". Other
    // combinations are put together word by word: adding the kind "subtask" gives "Subtasks to do
    // due today".
    if (status == "open"sv && kind.empty() && deadline_at) {
        headline = phrases.headline[*deadline_at];
    } else {
        std::vector<std::string_view> words;
        if (kind == "subtask"sv)
            words.push_back(phrases.subtask);
        else if (kind == "main"sv)
            words.push_back(phrases.main);
        if (status == "open"sv)
            words.push_back(phrases.open);
        else if (status == "completed"sv)
            words.push_back(phrases.completed);
        if (deadline_at)
            words.push_back(phrases.deadline[*deadline_at]);
        for (std::size_t k = 0; k < words.size(); ++k) {
            if (k)
                headline += ' ';
            headline += words[k];
        }
    }
    // Needed for names that start with a status or deadline phrase: "completed due today" becomes
    // "Completed due today".
    if (!headline.empty())
        parts.push_back(capitalized(headline));

    if (from || until)
        parts.emplace_back(phrases.range);
    if (description == "no"sv)
        parts.emplace_back(phrases.without_description);
    else if (description == "yes"sv)
        parts.emplace_back(phrases.with_description);

    if (!properties.empty()) {
        std::string conditions;
        for (std::size_t k = 0; k < properties.size(); ++k) {
            const auto& condition = properties[k];
            if (k)
                conditions += any_property ? phrases.or_word : phrases.and_word;
            conditions += condition.field;
            conditions += ' ';
            conditions += operator_label(condition.op, phrases);
            // "set" and "empty" read as complete phrases and take no value. Two conditions joined
            // by "or" might read "Priority ≥ 2 or Stage is empty".
            if (condition.op != "set"sv && condition.op != "empty"sv) {
                conditions += ' ';
                conditions += condition.value;
            }
        }
        parts.push_back(std::move(conditions));
    }

    if (auto trimmed = unicode::trim(query); !trimmed.empty())
        parts.push_back("\u201C" + std::string(trimmed) + "\u201D");

    if (parts.empty())
        return std::string(phrases.all);
    // For the notebook "Work", open tasks due today and the query "milk", the result is "Work — To
    // do today — “milk”".
    std::string name;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k)
            name += " \u2014 ";
        name += parts[k];
    }
    return name;
}

// Treats filters as equal when they differ only in letter case, order or repeats within the query
// and conditions. Everything else, such as status, context and dates, must be identical.
bool TaskFilter::same_criteria(const TaskFilter& a, const TaskFilter& b)
{
    return normalized(a) == normalized(b);
}

Json TaskFilter::to_json() const
{
    Json out = Json::object();
    out["query"] = query;
    out["status"] = status;
    out["deadline"] = deadline;
    out["context"] = context;
    out["document"] = document;
    out["kind"] = kind;
    out["description"] = description;
    out["from"] = from ? Json(*from) : Json(nullptr);
    out["until"] = until ? Json(*until) : Json(nullptr);
    out["any_property"] = any_property;
    Json conditions = Json::array();
    for (const auto& condition : properties)
        conditions.push_back(condition.to_json());
    out["properties"] = std::move(conditions);
    return out;
}

// A missing key leaves that criterion unrestricted, so an empty object gives a filter that passes
// every task. Types are checked, but words such as the status are not compared with the known
// ones.
Result<TaskFilter> TaskFilter::from_json(const Json& value)
{
    if (!value.is_object())
        return make_error(ErrorKind::InvalidData, "task filter: not a JSON object");
    TaskFilter filter;
    filter.query = TAVRIK_TRY(read_text(value, "query"));
    filter.status = TAVRIK_TRY(read_text(value, "status"));
    filter.deadline = TAVRIK_TRY(read_text(value, "deadline"));
    filter.context = TAVRIK_TRY(read_text(value, "context"));
    filter.document = TAVRIK_TRY(read_text(value, "document"));
    filter.kind = TAVRIK_TRY(read_text(value, "kind"));
    filter.description = TAVRIK_TRY(read_text(value, "description"));
    filter.from = TAVRIK_TRY(read_instant(value, "from"));
    filter.until = TAVRIK_TRY(read_instant(value, "until"));
    // A missing key keeps the default, while null is refused, as it is for `properties` below.
    if (auto it = value.find("any_property"); it != value.end()) {
        if (!it->is_boolean())
            return type_error("any_property", "true or false");
        filter.any_property = it->get<bool>();
    }
    if (auto it = value.find("properties"); it != value.end()) {
        if (!it->is_array())
            return type_error("properties", "an array");
        for (const auto& item : *it)
            filter.properties.push_back(TAVRIK_TRY(PropertyCondition::from_json(item)));
    }
    return filter;
}

Result<TaskFilter> TaskFilter::from_json_text(std::string_view text)
{
    tavrik_common::ParseOptions options;
    // Limits how deeply the text may nest before it is parsed.
    options.max_depth = detail::MAX_JSON_DEPTH;
    auto value = TAVRIK_TRY(tavrik_common::parse_json(text, options));
    return from_json(value);
}

// ----- Free functions

bool valid_date(std::string_view text)
{
    std::string_view pieces[3];
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dash = text.find('-', start);
        // Checked before storing, so a fourth piece, as in "2024-01-02-03", is refused instead of
        // being written past the end of the array.
        if (count == 3)
            return false;
        pieces[count++] = text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
        if (dash == std::string_view::npos)
            break;
        start = dash + 1;
    }
    // The widths are exact: "2024-2-9" is refused although its numbers would make a date.
    if (count != 3 || pieces[0].size() != 4 || pieces[1].size() != 2 || pieces[2].size() != 2)
        return false;
    unsigned numbers[3];
    for (std::size_t k = 0; k < 3; ++k) {
        std::string_view piece = pieces[k];
        if (piece.starts_with('+'))
            piece.remove_prefix(1);
        if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        numbers[k] = 0;
        // Cannot overflow, as the width check leaves at most four digits.
        for (char c : piece)
            numbers[k] = numbers[k] * 10 + static_cast<unsigned>(c - '0');
    }
    const unsigned year = numbers[0], month = numbers[1], day = numbers[2];
    // The month must be checked before it is used as an index into `DAYS`.
    if (year < 1 || month < 1 || month > 12 || day < 1)
        return false;
    static constexpr unsigned DAYS[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    // 2024 and 2000 are leap years, 1900 is not, so "1900-02-29" is refused.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const unsigned length = month == 2 && leap ? 29 : DAYS[month - 1];
    return day <= length;
}

// Splits at white space outside quotes and drops the quotes themselves: `list:"a b" c` gives
// `list:a b` and `c`. Case is kept; callers lower it where they need to.
std::vector<std::string> terms(std::string_view query)
{
    std::vector<std::string> out;
    out.reserve(4);
    std::string current;
    char open_quote = 0; // '"' or '\''
    std::size_t offset = 0;
    while (offset < query.size()) {
        const char byte = query[offset];
        // Inside quotes everything up to the matching quote is kept, blanks included. Copying byte
        // by byte is fine here because a quote byte never occurs inside a multi-byte UTF-8
        // character. A closing quote does not end the term, and an unclosed one runs to the end of
        // the query.
        if (open_quote) {
            if (byte == open_quote)
                open_quote = 0;
            else
                current += byte;
            ++offset;
            continue;
        }
        bool space;
        std::size_t length = 1;
        // The cast is needed where `char` is signed, since bytes from 0x80 up would be negative
        // and pass as ASCII.
        if (static_cast<unsigned char>(byte) < 0x80) {
            space = byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
        } else {
            std::size_t next = offset;
            space = unicode::is_white_space(unicode::next_code_point(query, next));
            // The full length of the character, so that it is appended and skipped as a whole.
            length = next - offset;
        }
        if (space) {
            if (!current.empty())
                out.push_back(std::move(current));
            // A moved-from string has no guaranteed content, so it is cleared before the next term
            // starts.
            current.clear();
        } else if ((byte == '"' || byte == '\'')
            && (current.empty() || current.back() == ':' || current.back() == '<' || current.back() == '='
                || current.back() == '>')) {
            open_quote = byte;
        } else {
            current.append(query.substr(offset, length));
        }
        offset += length;
    }
    if (!current.empty())
        out.push_back(std::move(current));
    return out;
}

struct PreparedQuery::Terms {
    std::vector<QueryTerm> list;
};

// Terms that `read_term` ignores are left out, so a query of just "-" ends up with an empty list
// and matches every task, as a blank one does.
PreparedQuery::PreparedQuery(std::string_view query)
{
    auto read_terms = std::make_shared<Terms>();
    if (!unicode::is_blank(query)) {
        for (const auto& term : terms(query))
            if (auto read = read_term(term))
                read_terms->list.push_back(std::move(*read));
    }
    m_terms = std::move(read_terms);
}

namespace {

bool any_term(const std::vector<QueryTerm>& terms, QueryTerm::Test test)
{
    return std::any_of(terms.begin(), terms.end(), [test](const QueryTerm& term) { return term.test == test; });
}

} // namespace

// These three tell `PreparedFilter` which facts the query reads. Negated terms count too, since
// they have to be evaluated just the same.
bool PreparedQuery::looks_up_words() const { return any_term(m_terms->list, QueryTerm::Test::Substring); }

bool PreparedQuery::tests_description() const { return any_term(m_terms->list, QueryTerm::Test::HasDescription); }

bool PreparedQuery::tests_fields() const { return any_term(m_terms->list, QueryTerm::Test::Field); }

bool PreparedQuery::matches(const TaskFacts& task, const FilterClock& clock) const
{
    if (m_terms->list.empty())
        return true;
    // The lowered text lives only for this call; use the overload below to keep it for further
    // queries on the same task.
    QueryText text;
    return matches(task, clock, text);
}

bool PreparedQuery::matches(const TaskFacts& task, const FilterClock& clock, QueryText& text) const
{
    if (m_terms->list.empty())
        return true;
    Haystack haystack(task, text);
    for (const auto& term : m_terms->list)
        if (term_holds(term, task, clock, haystack) == term.negated)
            return false;
    return true;
}

bool query_matches(std::string_view query, const TaskFacts& task, const FilterClock& clock)
{
    if (unicode::is_blank(query))
        return true;
    return PreparedQuery(query).matches(task, clock);
}

} // namespace tavrik_markdown::task_filters
