// The saved task filter of the task board: the record and its JSON form, the
// test of one task against it, the small query language of its `query`, a
// suggested name and a comparison of criteria.
//
// Pure functions: no file access and no clock of their own (the caller passes
// a FilterClock), callable from any thread. "White space" is the Unicode
// White_Space property; lowercasing is the full Unicode mapping in the root
// locale.
#pragma once

#include "tavrik_common/json.h"
#include "tavrik_common/result.h"
#include "tavrik_markdown/task_file.h"

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_markdown::task_filters {

using tavrik_common::Json;
using tavrik_common::Result;
using task_file::PropertyKind;
using task_file::TaskProperty;

// The task as a filter sees it; the caller fills it from its task listing.
struct TaskFacts {
    std::optional<std::int64_t> due; // deadline, Unix seconds
    std::string title;               // plain title
    std::string location;            // "<notebook folder name>/<document path>"
    std::string root;                // the notebook's root folder path
    std::string document;            // notebook-relative path of the holding note
    std::string notes;               // the task's description
    std::vector<TaskProperty> properties;
    bool completed = false;
    bool subtask = false;
};

// Instants in Unix seconds, computed by the caller once per listing from the
// local calendar, so the library needs no time zone.
struct FilterClock {
    std::int64_t now = 0;
    std::int64_t today_start = 0;
    std::int64_t tomorrow_start = 0;
    std::int64_t day_after_start = 0;
    std::int64_t next_monday_start = 0; // 7 days ahead on a Monday
    std::int64_t week_ahead_start = 0;  // today + 7 days
};

// A condition on one custom field.
struct PropertyCondition {
    std::string field;               // matched against property names, case-insensitively
    std::optional<PropertyKind> kind; // when given, only a property of this kind qualifies
    std::string op;                  // JSON "operator": eq ne gt ge lt le contains not_contains set empty
    std::string value;               // as typed

    bool matches(const std::vector<TaskProperty>& properties) const;

    // Keys "field", "kind", "operator", "value", always, in this order.
    Json to_json() const;
    // Missing keys are empty, unknown keys ignored; a wrong type or an unknown
    // kind is InvalidData.
    static Result<PropertyCondition> from_json(const Json& value);

    // By field (bytes), kind (none first), operator, value.
    friend std::strong_ordering operator<=>(const PropertyCondition&, const PropertyCondition&) = default;
    friend bool operator==(const PropertyCondition&, const PropertyCondition&) = default;
};

struct TaskFilter {
    std::string query;
    std::string status;      // "open", "completed"
    std::string deadline;    // "today", "tomorrow", "week", "next7", "overdue", "scheduled", "none"
    std::string context;     // the notebook's root folder path
    std::string document;    // notebook-relative path
    std::string kind;        // "main", "subtask"
    std::string description; // "yes", "no"
    std::optional<std::int64_t> from;  // earliest deadline, inclusive
    std::optional<std::int64_t> until; // deadline limit, exclusive
    bool any_property = false; // at least one condition instead of all
    std::vector<PropertyCondition> properties;

    // Whether the task passes every criterion. Empty fields, and values other
    // than the ones listed, impose nothing.
    bool matches(const TaskFacts& task, const FilterClock& clock) const;

    // A short name for the filter in English, or in Polish when `language`
    // begins with "pl"; never empty.
    std::string suggested_name(std::string_view language, std::string_view notebook_label,
        std::string_view document_label) const;

    // Whether two filters select the same tasks although written differently:
    // query terms in another case, order or number, conditions reordered or
    // repeated.
    static bool same_criteria(const TaskFilter& a, const TaskFilter& b);

    // All eleven keys, always, in declaration order.
    Json to_json() const;
    // Missing keys are empty, unknown keys ignored; a wrong type, a non-integer
    // `from` or `until`, or an unknown condition kind is InvalidData.
    static Result<TaskFilter> from_json(const Json& value);
    // Reads JSON text; additionally refuses a key given twice in one object
    // (`duplicate key "<key>"`).
    static Result<TaskFilter> from_json_text(std::string_view text);

    friend bool operator==(const TaskFilter&, const TaskFilter&) = default;
};

// Whether `text` is a calendar date YYYY-MM-DD.
bool valid_date(std::string_view text);

// The terms of a query: split at white space, with quotes that open at the
// start of a term or after ":", "<", "=" or ">" keeping blanks inside.
std::vector<std::string> terms(std::string_view query);

// The query test of TaskFilter::matches: every term must hold; "-" negates a
// term, and a term that is empty once its "-" is removed is ignored. Reads the
// query on every call; to test many tasks, prepare it once (PreparedQuery).
bool query_matches(std::string_view query, const TaskFacts& task, const FilterClock& clock);

// The lowered text a query's words are looked for in (the title, location,
// notes and fields of one task), made only as far as the words looked for
// so far needed it. A caller that tests one task against one query after
// another keeps it beside the task while the task's facts stay as they were;
// a new one is empty.
struct QueryText {
    // The parts made so far, joined by single blanks, and how many (of four).
    std::string lowered;
    int parts = 0;
};

// A query read once, to test many tasks with: `matches(task, clock)` is
// `query_matches(query, task, clock)`. Copies share the read terms, which
// never change.
class PreparedQuery {
public:
    explicit PreparedQuery(std::string_view query);

    // Whether some term looks words up (in the title, location, notes and
    // fields), tests the description, or tests a field.
    bool looks_up_words() const;
    bool tests_description() const;
    bool tests_fields() const;

    bool matches(const TaskFacts& task, const FilterClock& clock) const;
    // The same, looking words up in `text`, which it extends as far as they
    // need; `text` must be empty or have been made of these very facts.
    bool matches(const TaskFacts& task, const FilterClock& clock, QueryText& text) const;

private:
    struct Terms;
    std::shared_ptr<const Terms> m_terms;
};

// A filter with its query read once, to test many tasks with: `matches` is
// TaskFilter::matches of the filter as it was given (a copy is kept).
class PreparedFilter {
public:
    explicit PreparedFilter(TaskFilter filter);

    bool matches(const TaskFacts& task, const FilterClock& clock) const;
    // The same with the task's query text kept by the caller (PreparedQuery).
    bool matches(const TaskFacts& task, const FilterClock& clock, QueryText& text) const;

    // The facts the verdicts read beside the deadline and the completion
    // and subtask flags: a caller filling TaskFacts for many tasks may leave
    // the others empty, and the verdicts stay the same.
    struct Reads {
        bool title = false;
        bool location = false;
        bool root = false;
        bool document = false;
        bool notes = false;
        bool properties = false;
    };
    const Reads& reads() const { return m_reads; }

private:
    TaskFilter m_filter;
    PreparedQuery m_query;
    Reads m_reads;
};

} // namespace tavrik_markdown::task_filters
