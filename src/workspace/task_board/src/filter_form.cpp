/*
 * Builds and runs the filter panel of a task board: it copies the board's current view into
 * editable state, turns edits back into a view and stores that. Picks from menus go straight into
 * the working view through choose(), while the search text, dates and rules stay in text inputs
 * until draft() reads them. The edit methods end in touched(), which tells listeners and the
 * workspace to look again. apply() drafts, then apply_view() stores the result and closes the
 * panel. Closing goes through drop_filter_panel(), which leaves the workspace without a panel
 * before the form is destroyed.
 */
#include "tavrik_desktop/workspace/task_board/filter_form.h"
#include "tavrik_desktop/locale/qt_text.h"

#include "tavrik_common/local_time.h"
#include "tavrik_core/task_service.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/task_board/commands.h"
#include "tavrik_desktop/workspace/task_board/evaluation.h"
#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <algorithm>

namespace tavrik_desktop::workspace::task_board {

namespace local_time = tavrik_common::local_time;

namespace {

struct Row {
    const char* value;
    const char* label;
};

// Pairs each stored value with its label in the current language, in the order given, which is the
// order of the menu.
Choices translated(std::initializer_list<Row> rows)
{
    Choices choices;
    choices.reserve(rows.size());
    for (const Row& row : rows)
        choices.push_back({ row.value, std::string(locale::tr(row.label)) });
    return choices;
}

Choices sort_choices()
{
    // Matched to SORTS by index, so this list needs the same order and at least as many entries: a
    // missing one would be read past the end.
    static constexpr const char* LABELS[] = { "Kolejność w plikach", "Termin", "Najpóźniejszy termin", "Tytuł A–Z",
        "Tytuł Z–A", "Otwarte najpierw" };
    Choices choices;
    for (std::size_t i = 0; i < std::size(SORTS); ++i)
        choices.push_back({ std::string(word(SORTS[i])), std::string(locale::tr(LABELS[i])) });
    return choices;
}

Choices group_choices()
{
    // Matched to GROUPS by index, under the same rule as the sort labels.
    static constexpr const char* LABELS[] = { "Status", "Zeszyt", "Dokument" };
    Choices choices;
    for (std::size_t i = 0; i < std::size(GROUPS); ++i)
        choices.push_back({ std::string(word(GROUPS[i])), std::string(locale::tr(LABELS[i])) });
    return choices;
}

// The last component of a root text; empty when it has none.
std::string folder_label(const std::string& root)
{
    std::filesystem::path path(root);
    std::string name = path.filename().string();
    // A trailing slash leaves an empty filename: "/a/b/" gives "" first, then its parent "/a/b"
    // gives "b". A bare "/" has no relative part and stays empty.
    if (name.empty() && path.has_relative_path())
        name = path.parent_path().filename().string();
    return name;
}

// A document path without every trailing ".md".
std::string document_label(std::string path)
{
    while (path.ends_with(".md"))
        path.resize(path.size() - 3);
    return path;
}

std::string trimmed(const QString& text) { return text.trimmed().toStdString(); }

} // namespace

// The label of the first choice with this value. An unknown value gives an empty label, not an
// error.
std::string choice_label(const Choices& choices, std::string_view value)
{
    for (const Choice& choice : choices)
        if (choice.value == value)
            return choice.label;
    return {};
}

// The placeholder is a translation key, not the final text. The caller owns the input.
std::unique_ptr<TextInput> filter_input(std::string_view placeholder, const QString& text)
{
    auto input = std::make_unique<TextInput>(qt(locale::tr(placeholder)));
    input->set_text(text);
    return input;
}

// A new rule starts with "eq" and no field name. draft() skips it until a name is typed, so adding
// a row does not change the filter by itself.
PropertyCondition RuleInputs::blank()
{
    PropertyCondition condition;
    condition.op = "eq";
    return condition;
}

RuleInputs RuleInputs::make(const PropertyCondition& condition)
{
    RuleInputs row;
    // The whole condition is kept because the operator has no text input: set_operator() changes
    // it here. The field and value held in this copy are replaced by the typed text in draft().
    row.condition = condition;
    row.field = filter_input("Nazwa pola", qt(condition.field));
    row.value = filter_input("Wartość pola", qt(condition.value));
    return row;
}

// The inverse of date_bound() when given the opposite offset: an exclusive bound at midnight
// starting 2024-05-11 is shown with -1 as 2024-05-10, and date_bound() adds the day back. A bound
// that cannot be shown gives an empty text, which reads back as no bound.
QString bound_text(std::int64_t seconds, int day_offset, const local_time::Zone& zone)
{
    // Bounds far outside the calendar cannot be shown as a date.
    constexpr std::int64_t LIMIT = std::int64_t(1) << 40;
    if (seconds < -LIMIT || seconds > LIMIT)
        return {};
    // The limit checked above also keeps this product in range: 2^40 seconds times 1000 is about
    // 1.1e15, well within 64 bits.
    const local_time::Date day = local_time::at(seconds * 1000, zone).date.add_days(day_offset);
    // The text has four year digits, and the day offset may have stepped over the edge of that
    // range, so the check comes after it.
    if (day.year < 1 || day.year > 9999)
        return {};
    return QString::asprintf("%04d-%02d-%02d", day.year, day.month, day.day);
}

FilterInputs FilterInputs::make(const TaskView& view, const local_time::Zone& zone)
{
    FilterInputs inputs;
    const TaskFilter& filter = view.filter;
    inputs.search = filter_input("Szukaj zadań", qt(filter.query));
    inputs.from = filter_input("RRRR-MM-DD", filter.from ? bound_text(*filter.from, 0, zone) : QString());
    // "Do" names the last day included: the day before the exclusive bound.
    inputs.until = filter_input("RRRR-MM-DD", filter.until ? bound_text(*filter.until, -1, zone) : QString());
    inputs.rules.reserve(filter.properties.size());
    for (const PropertyCondition& condition : filter.properties)
        inputs.rules.push_back(RuleInputs::make(condition));
    return inputs;
}

// The two levels of optional tell three results apart: an outer nullopt is a text that is no
// usable date, an inner nullopt is an empty text meaning no bound, and otherwise the inner value
// is the instant the day starts in the zone.
std::optional<std::optional<std::int64_t>> date_bound(const QString& text, int day_offset, const local_time::Zone& zone)
{
    const std::string date_text = trimmed(text);
    if (date_text.empty())
        return std::optional<std::int64_t>();
    auto date = local_time::parse_date(date_text);
    if (!date)
        return std::nullopt;
    const local_time::Date day = date->add_days(day_offset);
    if (day.year < 1 || day.year > 9999)
        return std::nullopt;
    // The offset was added to the calendar date, not as 24 hours, so a day made longer or shorter
    // by a clock change still ends at the next local midnight.
    auto instant = local_time::earliest_instant(local_time::WallTime { day, 0, 0, 0 }, zone);
    if (!instant)
        return std::nullopt;
    return std::optional<std::int64_t>(*instant);
}

// Converting paths to text is the costly part, so a run of tasks from one document is converted
// once, and a run from one root converts the root once. Tasks in another order still give the same
// pairs, with more work.
void add_document_pairs(DocumentPairs& pairs, std::span<const TaskReference> tasks)
{
    const std::filesystem::path* last_root = nullptr;
    const tavrik_notebook::NotebookPath* last_document = nullptr;
    DocumentPair pair;
    for (const TaskReference& task : tasks) {
        const bool same_root = last_root && *last_root == task.root;
        if (same_root && last_document && *last_document == task.document)
            continue;
        // pair.first still holds the text of the previous root, so it is rewritten just when the
        // root changes.
        if (!same_root)
            pair.first = root_text(task.root);
        pair.second = document_text(task.document);
        // These point into the caller's span, which must stay unchanged during the loop.
        last_root = &task.root;
        last_document = &task.document;
        pairs.insert(pair);
    }
}

std::string_view control_id(Control control)
{
    switch (control) {
    case Control::Status:
        return "filter-status";
    case Control::Kind:
        return "filter-kind";
    case Control::Description:
        return "filter-desc";
    case Control::Notebook:
        return "filter-notebook";
    case Control::Document:
        return "filter-document";
    case Control::Deadline:
        return "filter-deadline";
    case Control::Match:
        return "filter-match";
    case Control::Sort:
        return "filter-sort";
    case Control::Group:
        return "filter-group";
    }
    return {};
}

Choices operator_choices()
{
    return translated({ { "eq", "=" }, { "ne", "≠" }, { "lt", "<" }, { "le", "≤" }, { "gt", ">" }, { "ge", "≥" },
        { "contains", "Zawiera" }, { "not_contains", "Nie zawiera" }, { "set", "Ma wartość" }, { "empty", "Puste" } });
}

FilterForm::FilterForm(Workspace& owner, std::optional<std::filesystem::path> board_document, TaskView working,
    std::string open_root, DocumentPairs pairs, std::set<std::string> roots)
    : workspace(&owner)
    , document(std::move(board_document))
    , view(std::move(working))
    , inputs(FilterInputs::make(view, owner.ports().local_zone()))
    , notebook(std::move(open_root))
    , documents(std::move(pairs))
    , notebooks(std::move(roots))
{
    // An empty root would clash with the value "" that the menu uses for all notebooks.
    notebooks.erase(std::string());
}

FilterForm::~FilterForm() = default;

// The view the panel stands for now, with nothing stored. It gives nullopt when a date cannot be
// read or the range is empty; the form's own view stays as it was.
std::optional<TaskView> FilterForm::draft(const local_time::Zone& zone) const
{
    auto from = date_bound(inputs.from->text(), 0, zone);
    // The typed day is included, so the exclusive bound is the start of the next day: 2024-05-10
    // becomes midnight starting 2024-05-11.
    auto until = date_bound(inputs.until->text(), 1, zone);
    if (!from || !until)
        return std::nullopt;
    // Checked when both ends are set. The same day twice passes, as its bounds are a day apart; an
    // end one day before the start gives equal bounds and is refused.
    if (*from && *until && **from >= **until)
        return std::nullopt;
    TaskView drafted = view;
    TaskFilter& filter = drafted.filter;
    filter.query = trimmed(inputs.search->text());
    filter.from = *from;
    filter.until = *until;
    // The rules are rebuilt from the rows, so removed rows vanish and the order follows the panel.
    filter.properties.clear();
    for (const RuleInputs& row : inputs.rules) {
        std::string field = trimmed(row.field->text());
        if (field.empty())
            continue;
        PropertyCondition condition = row.condition;
        condition.field = std::move(field);
        // Unlike the field name, the value keeps its outer spaces.
        condition.value = row.value->text().toStdString();
        filter.properties.push_back(std::move(condition));
    }
    return drafted;
}

std::optional<TaskView> FilterForm::draft() const
{
    if (!workspace)
        return draft(local_time::Zone());
    return draft(workspace->ports().local_zone());
}

Choices FilterForm::choices(Control control) const
{
    switch (control) {
    case Control::Status:
        return translated({ { "", "Wszystkie" }, { "open", "Otwarte" }, { "completed", "Ukończone" } });
    case Control::Kind:
        return translated({ { "", "Dowolny" }, { "main", "Główne" }, { "subtask", "Podzadania" } });
    case Control::Description:
        return translated({ { "", "Dowolny" }, { "yes", "Z opisem" }, { "no", "Bez opisu" } });
    case Control::Deadline:
        return translated({ { "", "Dowolny" }, { "today", "Dzisiaj" }, { "tomorrow", "Jutro" },
            { "week", "Ten tydzień" }, { "next7", "7 dni" }, { "overdue", "Po terminie" },
            { "scheduled", "Z terminem" }, { "none", "Bez terminu" } });
    case Control::Match:
        return translated({ { "all", "Wszystkie warunki" }, { "any", "Dowolny warunek" } });
    case Control::Sort:
        return sort_choices();
    case Control::Group:
        return group_choices();
    case Control::Notebook: {
        std::set<std::string> roots = notebooks;
        // The chosen notebook may be absent from the known ones; adding it keeps its entry and
        // label in the menu.
        if (!view.filter.context.empty())
            roots.insert(view.filter.context);
        Choices choices { { "", std::string(locale::tr("Wszystkie zeszyty")) } };
        for (const std::string& root : roots)
            choices.push_back({ root, folder_label(root) });
        return choices;
    }
    case Control::Document: {
        const std::string root = current(Control::Notebook);
        // The set sorts the paths and merges a path found in several notebooks into one entry.
        std::set<std::string> paths;
        for (const auto& [pair_root, path] : documents)
            if (root.empty() || pair_root == root)
                paths.insert(path);
        Choices choices { { "", std::string(locale::tr("Wszystkie dokumenty")) } };
        for (const std::string& path : paths)
            choices.push_back({ path, document_label(path) });
        return choices;
    }
    }
    return {};
}

std::string FilterForm::label(Control control) const
{
    // The document menu of a large notebook has an entry per document: its
    // label is found without making them all.
    if (control == Control::Document) {
        const std::string value = current(Control::Document);
        if (value.empty())
            return std::string(locale::tr("Wszystkie dokumenty"));
        const std::string root = current(Control::Notebook);
        const bool listed = std::any_of(documents.begin(), documents.end(),
            [&](const auto& pair) { return pair.second == value && (root.empty() || pair.first == root); });
        return listed ? document_label(value) : std::string();
    }
    return choice_label(choices(control), current(control));
}

// The value of a menu as choices() lists it, so that label() can look it up.
std::string FilterForm::current(Control control) const
{
    const TaskFilter& filter = view.filter;
    switch (control) {
    case Control::Status:
        return filter.status;
    case Control::Kind:
        return filter.kind;
    case Control::Description:
        return filter.description;
    case Control::Document:
        return filter.document;
    case Control::Deadline:
        return filter.deadline;
    case Control::Match:
        return filter.any_property ? "any" : "all";
    case Control::Sort:
        return std::string(word(view.sort));
    case Control::Group:
        return std::string(word(view.group));
    case Control::Notebook:
        if (!filter.context.empty())
            return filter.context;
        // With no notebook named, the view covers either all of them, shown as "", or the open
        // one, shown by its root.
        return view.all_notebooks ? std::string() : notebook;
    }
    return {};
}

// A board of a single document has no notebook or document to pick, and "all" or "any" makes a
// difference from two rules up.
bool FilterForm::shows(Control control) const
{
    if (control == Control::Notebook || control == Control::Document)
        return !document;
    if (control == Control::Match)
        return inputs.rules.size() >= 2;
    return true;
}

void FilterForm::choose(Control control, const std::string& value)
{
    TaskFilter& filter = view.filter;
    switch (control) {
    case Control::Status:
        filter.status = value;
        break;
    case Control::Kind:
        filter.kind = value;
        break;
    case Control::Description:
        filter.description = value;
        break;
    case Control::Document:
        filter.document = value;
        break;
    case Control::Deadline:
        filter.deadline = value;
        break;
    case Control::Match:
        filter.any_property = value == "any";
        break;
    case Control::Notebook:
        filter.context = value;
        // Without this, picking "" for all notebooks would read back in current() as the open
        // notebook. The document is cleared because it was picked from the previous notebook's
        // list.
        view.all_notebooks = true;
        filter.document.clear();
        break;
    case Control::Sort:
        // A value that matches no known word leaves the sort as it is.
        for (Sort sort : SORTS)
            if (word(sort) == value)
                view.sort = sort;
        break;
    case Control::Group:
        for (Group group : GROUPS)
            if (word(group) == value)
                view.group = group;
        break;
    }
    touched();
}

void FilterForm::set_operator(std::size_t row, const std::string& op)
{
    if (row >= inputs.rules.size())
        return;
    inputs.rules[row].condition.op = op;
    touched();
}

void FilterForm::remove_rule(std::size_t row)
{
    if (row >= inputs.rules.size())
        return;
    inputs.rules.erase(inputs.rules.begin() + static_cast<std::ptrdiff_t>(row));
    touched();
}

void FilterForm::add_rule()
{
    inputs.rules.push_back(RuleInputs::make(RuleInputs::blank()));
    touched();
}

void FilterForm::touched()
{
    emit changed();
    // The sidebar offers to save the view while it is new: it asks again.
    if (workspace)
        workspace->notify();
}

// "set" and "empty" test for presence, so they need no value. Text already typed is kept in the
// row and returns with another operator.
bool FilterForm::shows_value(std::size_t row) const
{
    if (row >= inputs.rules.size())
        return false;
    const std::string& op = inputs.rules[row].condition.op;
    return op != "set" && op != "empty";
}

void FilterForm::apply()
{
    auto drafted = draft();
    if (!drafted) {
        error = std::string(locale::tr("Sprawdź zakres dat."));
        emit changed();
        return;
    }
    apply_view(std::move(*drafted));
}

void FilterForm::apply_view(TaskView applied)
{
    if (!workspace)
        return;
    Workspace& w = *workspace;
    // Edits are made on a copy, which is handed over whole to be stored. On failure the panel
    // stays open with the message and the user's input.
    TaskBoard board = w.task_board;
    FilterSet& set = board.filters_mut(document);
    set.current = std::move(applied);
    // The view applied is no longer one picked by its saved name.
    set.active_saved.reset();
    if (auto stored = store_task_board(w, std::move(board)); !stored) {
        error = stored.error().message;
        emit changed();
        return;
    }
    // Closes the panel if it is still this form, so a newer one is left alone. The form outlives
    // this call, as its deletion is deferred.
    if (w.filter_form.get() == this) {
        drop_filter_panel(w);
        w.notify();
    }
}

void FilterForm::close()
{
    if (!workspace)
        return;
    Workspace& w = *workspace;
    if (w.filter_form.get() == this) {
        drop_filter_panel(w);
        w.notify();
    }
}

// Callers notify the workspace themselves afterwards. With no panel open this does nothing.
void drop_filter_panel(Workspace& workspace)
{
    QObject* form = workspace.filter_form.release();
    if (!form)
        return;
    // A pair per document of the notebook: freeing 50,000 was 10 ms of the
    // UI thread as the panel closed. The job touches nothing else.
    if (auto* filters = qobject_cast<FilterForm*>(form); filters && !filters->documents.empty()) {
        // Shared ownership lets the job be copied without copying the pairs.
        auto doomed = std::make_shared<DocumentPairs>(std::move(filters->documents));
        filters->documents.clear();
        workspace.ports().run_in_background([doomed = std::move(doomed)]() mutable -> std::function<void()> {
            doomed.reset();
            return {};
        });
    }
    // Callers include methods of the form itself, so deleting it at once would destroy the object
    // they are still running in.
    form->deleteLater();
}

} // namespace tavrik_desktop::workspace::task_board

#include "tavrik_desktop/workspace/task_board/moc_filter_form.cpp"
