// The filter panel's model: a working copy of one view of the board, its
// text inputs and condition rows, the option lists and labels of its choice
// controls, and its three actions (apply, reset, close). Nothing reaches the
// board until apply or reset stores it through store_task_board; a failure
// stays on the panel as its error.
//
// UI thread of the owning window. QtCore only: the panel widget
// (filter_panel.h) draws it and forwards the user's choices.
#pragma once

#include "tavrik_desktop/workspace/task_board/board.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrik_common::local_time {
class Zone;
}

namespace tavrik_desktop::workspace {
class TextInput;
class Workspace;
} // namespace tavrik_desktop::workspace

namespace tavrik_desktop::workspace::task_board {

using tavrik_markdown::task_filters::PropertyCondition;

// One entry of a choice menu: the value it writes and its label, already
// translated where the label is one of the system's texts.
struct Choice {
    std::string value;
    std::string label;
    friend bool operator==(const Choice&, const Choice&) = default;
};
using Choices = std::vector<Choice>;

// The label of the entry whose value is `value`; empty when none has it.
std::string choice_label(const Choices& choices, std::string_view value);

// A new text input whose placeholder is tr(placeholder) and whose text is
// `text`.
std::unique_ptr<TextInput> filter_input(std::string_view placeholder, const QString& text);

// One field-condition row: the condition it was made from (its operator is
// the row's, its kind is carried unchanged) and the two inputs.
struct RuleInputs {
    PropertyCondition condition;
    std::unique_ptr<TextInput> field;
    std::unique_ptr<TextInput> value;

    static RuleInputs make(const PropertyCondition& condition);
    // The condition of "Dodaj warunek": no field, "eq", no value, no kind.
    static PropertyCondition blank();
};

struct FilterInputs {
    std::unique_ptr<TextInput> search;
    std::unique_ptr<TextInput> from;
    std::unique_ptr<TextInput> until;
    std::vector<RuleInputs> rules;

    // The view's query, its bounds as local dates in `zone` ("Do" shows the
    // day before `until`; a bound that cannot be shown leaves it empty) and
    // one row per condition.
    static FilterInputs make(const TaskView& view, const tavrik_common::local_time::Zone& zone);
};

// The bound of a date input: none for blank text; the local midnight of the
// date (trimmed "%Y-%m-%d") moved by `day_offset` days, the earlier one when
// it occurs twice; invalid (the outer none) when the text does not parse or
// that midnight does not exist.
std::optional<std::optional<std::int64_t>> date_bound(const QString& text, int day_offset,
    const tavrik_common::local_time::Zone& zone);

// The local date of a bound as "%Y-%m-%d".
QString bound_text(std::int64_t seconds, int day_offset, const tavrik_common::local_time::Zone& zone);

// (notebook root text, document path text) of every task that is known.
using DocumentPair = std::pair<std::string, std::string>;
using DocumentPairs = std::set<DocumentPair>;

// Adds the pair of every task; neighbours of one document are read once.
void add_document_pairs(DocumentPairs& pairs, std::span<const TaskReference> tasks);

// The choice controls of the panel, and the element ids they carry.
enum class Control : std::uint8_t { Status, Kind, Description, Notebook, Document, Deadline, Match, Sort, Group };
std::string_view control_id(Control control);

// The operator menu of a condition row.
Choices operator_choices();

class FilterForm : public QObject {
    Q_OBJECT
public:
    // `document`: the task-list document whose own board is filtered (none:
    // the board of all tasks). `notebook`: the open notebook's root text.
    FilterForm(Workspace& workspace, std::optional<std::filesystem::path> document, TaskView view,
        std::string notebook, DocumentPairs documents, std::set<std::string> notebooks);
    ~FilterForm() override;

    QPointer<Workspace> workspace;
    std::optional<std::filesystem::path> document;
    // The working copy: the menus change it at once; query, bounds and
    // conditions are read from the inputs only by draft().
    TaskView view;
    FilterInputs inputs;
    std::string notebook;
    DocumentPairs documents;
    // Never holds the empty text.
    std::set<std::string> notebooks;
    std::optional<std::string> error;

    // The view the controls describe; none when the date range is invalid
    // (a text that is not a date, a missing midnight, "Od" not before the
    // midnight after "Do"). Changes nothing.
    std::optional<TaskView> draft(const tavrik_common::local_time::Zone& zone) const;
    // draft() in the window's zone.
    std::optional<TaskView> draft() const;

    // The entries of a control's menu, its current value and the label of
    // that value (empty when no entry has it).
    Choices choices(Control control) const;
    std::string current(Control control) const;
    std::string label(Control control) const;
    // Whether the panel shows the control at all: the location pair only on
    // the board of all tasks, the match menu only with two or more rows.
    bool shows(Control control) const;
    // Runs the control's effect with the chosen value.
    void choose(Control control, const std::string& value);

    // Condition rows by index; an index that no longer names a row does
    // nothing.
    void set_operator(std::size_t row, const std::string& op);
    void remove_rule(std::size_t row);
    void add_rule();
    // Whether row `row` shows its value input (not for "set" and "empty").
    bool shows_value(std::size_t row) const;

    // "Zastosuj": draft() and apply_view(), or the date message.
    void apply();
    // Makes `view` the board's current view with no saved view active and,
    // once stored, drops the panel (this object). A failed store stays as
    // the error. Nothing when the window is gone.
    void apply_view(TaskView view);
    // "Wyczyść": apply_view() of the default view; the inputs are not read.
    void reset() { apply_view(TaskView::defaults()); }
    // The close button: drops the panel, storing nothing.
    void close();

signals:
    // The panel's state changed (a choice, a row, the error); redraw.
    void changed();

private:
    // A choice or a row changed: the panel and the window redraw.
    void touched();
};

// Empties the window's panel slot; the panel itself goes once the current
// event is handled, since its own controls may be what runs this. Its menus'
// documents are freed by a job of the background executor, which touches
// nothing else.
void drop_filter_panel(Workspace& workspace);

} // namespace tavrik_desktop::workspace::task_board
