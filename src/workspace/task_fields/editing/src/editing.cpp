/*
 * Opens the field form and carries its result, value edits and drags into the workspace's field
 * rows. The form's path runs from open_task_field, which fills a FieldForm from the row it finds,
 * through FieldForm::submit, which gathers the inputs into a FieldChange, to apply_field_form,
 * which changes the rows. Rows are looked up again by id at each step, because they may have
 * changed while the form or the drag was open. The functions that change existing rows end with
 * notify(), while append_field_row leaves that to its caller. FieldDragRecord is shared by the
 * whole process and ties a drop to the running drag.
 */
#include "tavrik_desktop/workspace/task_fields/editing.h"
#include "tavrik_desktop/locale/qt_text.h"

#include "tavrik_core/task_service.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/task_board/commands.h"
#include "tavrik_desktop/workspace/task_fields.h"
#include "tavrik_desktop/workspace/task_fields/field_views.h"
#include "tavrik_desktop/workspace/task_fields/popovers.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QUuid>

#include <algorithm>

namespace tavrik_desktop::workspace::task_fields {

namespace {

// The selected task when it may be edited.
const TaskReference* editable_selection(const Workspace& workspace)
{
    if (!workspace.inspector.selected_task || !task_board::can_edit_task(workspace, *workspace.inspector.selected_task))
        return nullptr;
    return &*workspace.inspector.selected_task;
}

// Gives end() when no row has the id, so callers test for that before they dereference. The
// iterator is void once the vector grows, shrinks or is reordered.
std::vector<FieldEditor>::iterator row_of(Workspace& workspace, std::string_view id)
{
    return std::find_if(workspace.inspector.field_editors.begin(), workspace.inspector.field_editors.end(),
        [&](const FieldEditor& editor) { return editor.field().id == id; });
}

// Turns the options back into the comma text that the form edits and submit() parses: "low" and
// "high" become "low, high".
std::string joined(const std::vector<std::string>& options)
{
    std::string text;
    for (const auto& option : options) {
        if (!text.empty())
            text += ", ";
        text += option;
    }
    return text;
}

} // namespace

FieldForm::FieldForm(TaskKey task, std::optional<std::string> editing, Workspace& workspace)
    : task(std::move(task))
    , editing(std::move(editing))
    , workspace(&workspace)
    , name_input(std::make_unique<TextInput>(qt(locale::tr("Nazwa pola"))))
    , options_input(std::make_unique<TextInput>(qt(locale::tr("Opcje rozdzielone przecinkami"))))
{
}

void FieldForm::set_kind(PropertyKind chosen)
{
    kind = chosen;
    emit changed();
}

void FieldForm::set_show_badge(bool show)
{
    show_badge = show;
    emit changed();
}

// The inputs, the task and the field id are copied into locals first, so the work run by
// with_owner uses nothing of the form itself. The QPointer skips the change if the workspace has
// gone.
void FieldForm::submit(bool remove, QWidget* modal_window)
{
    FieldChange change;
    change.name = name_input->text().trimmed().toStdString();
    change.options = parse_options(options_input->text().toStdString());
    change.kind = kind;
    change.show_badge = show_badge;
    QPointer<Workspace> target = workspace;
    const TaskKey key = task;
    const std::optional<std::string> field = editing;
    // A gone owner is no error here: the form closes all the same.
    (void)popovers().with_owner(modal_window, [&](QWidget*) {
        if (target)
            apply_field_form(*target, key, field, change, remove);
    });
    popovers().close(modal_window);
}

void open_task_field(Workspace& workspace, QWidget& window, const std::optional<std::string>& field_id,
    const QRectF& anchor)
{
    if (popovers().is_open(window))
        return;
    const TaskReference* task = editable_selection(workspace);
    if (!task)
        return;
    // Stays null for a missing id and for an id without a row; both then open an empty form that
    // adds a field. It points into the rows vector, so it is used only before the popover opens.
    const FieldEditor* prefill = nullptr;
    if (field_id) {
        auto found = row_of(workspace, *field_id);
        if (found != workspace.inspector.field_editors.end())
            prefill = &*found;
    }
    auto form = std::make_unique<FieldForm>(TaskKey::from(*task),
        prefill ? std::optional<std::string>(prefill->field().id) : std::nullopt, workspace);
    if (prefill) {
        const TaskProperty& field = prefill->field();
        form->name_input->set_text(QString::fromStdString(field.name));
        form->options_input->set_text(QString::fromStdString(joined(field.options)));
        form->kind = field.kind;
        form->show_badge = field.show_badge;
    }
    PopoverRequest request { qt(prefill ? locale::tr("Edytuj pole") : locale::tr("Dodaj pole")),
        QSize(FIELD_FORM_WIDTH, FIELD_FORM_HEIGHT), anchor };
    // The builder borrows the local form by reference and moves it into the view. If the builder
    // is not run, the unique_ptr frees the form on return.
    popovers().open(window, request, [&form](QWidget* modal_window) {
        return field_form_view(std::move(form), modal_window);
    });
}

void apply_field_form(Workspace& workspace, const TaskKey& task, const std::optional<std::string>& editing,
    const FieldChange& change, bool remove)
{
    // Checked again here because the selection or the right to edit may have changed since the
    // form opened.
    const TaskReference* selected = editable_selection(workspace);
    if (!selected || !task.matches(*selected))
        return;
    if (!editing) {
        append_field_row(workspace, new_field(change, tavrik_core::task_service::new_field_id()));
        workspace.notify();
        return;
    }
    auto row = row_of(workspace, *editing);
    if (row == workspace.inspector.field_editors.end())
        return;
    if (remove) {
        workspace.inspector.field_editors.erase(row);
    } else {
        // Edits a copy and hands it back through replace_field, since the row gives out its field
        // for reading.
        TaskProperty field = row->field();
        edit_field(field, change);
        row->replace_field(std::move(field));
    }
    workspace.notify();
}

void edit_task_value(Workspace& workspace, std::string_view field_id, Json value)
{
    auto row = row_of(workspace, field_id);
    if (row == workspace.inspector.field_editors.end())
        return;
    row->set_value(std::move(value));
    workspace.notify();
}

void move_task_field(Workspace& workspace, const FieldDrag& drag, std::string_view target, bool before)
{
    const TaskReference* selected = editable_selection(workspace);
    if (!selected || !drag.task.matches(*selected) || drag.field_id == target)
        return;
    auto& rows = workspace.inspector.field_editors;
    auto from = row_of(workspace, drag.field_id);
    auto to = row_of(workspace, target);
    if (from == rows.end() || to == rows.end())
        return;
    // Positions are taken as indexes because erase() voids both iterators. Both count in the full
    // list, while the insert happens in the list shortened by one, so moved_index has to allow for
    // the gap: with A, B, C and A dragged, B sits at 1 before the erase and at 0 after it.
    const auto i = std::size_t(from - rows.begin());
    const auto j = std::size_t(to - rows.begin());
    FieldEditor moved = std::move(*from);
    rows.erase(from);
    rows.insert(rows.begin() + std::ptrdiff_t(moved_index(i, j, before)), std::move(moved));
    workspace.notify();
}

void append_field_row(Workspace& workspace, TaskProperty field)
{
    workspace.inspector.field_editors.emplace_back(std::move(field));
    // Rows without a text input have nothing to subscribe. The workspace is the connection's
    // context, so the connection ends with it.
    if (TextInput* input = workspace.inspector.field_editors.back().input())
        QObject::connect(input, &TextInput::text_changed, &workspace, [&workspace] { workspace.notify(); });
}

FieldDragRecord& FieldDragRecord::global()
{
    static FieldDragRecord record;
    return record;
}

// Each drag gets a fresh UUID, so data left from an earlier drag no longer matches.
QByteArray FieldDragRecord::start(FieldDrag drag)
{
    m_drag = std::move(drag);
    m_nonce = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    return m_nonce;
}

// The pointer leads into m_drag and holds only until the next start() or end(); a caller that
// needs the drag for longer copies it.
const FieldDrag* FieldDragRecord::accept(const QByteArray& data) const
{
    if (!m_drag || m_nonce.isEmpty() || data != m_nonce)
        return nullptr;
    return &*m_drag;
}

void FieldDragRecord::end()
{
    m_drag.reset();
    m_nonce.clear();
}

} // namespace tavrik_desktop::workspace::task_fields

#include "tavrik_desktop/workspace/task_fields/moc_editing.cpp"
