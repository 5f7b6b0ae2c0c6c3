// Editing the selected task's custom fields in the inspector: the field
// form (its model, its opening and its submit), value changes of the rows,
// reordering by drag and the record of the drag in progress. Everything
// changes only the workspace's field rows, which the task's save writes;
// nothing here touches the disk. UI thread only.
#pragma once

#include "tavrik_desktop/workspace/task_fields/rules.h"
#include "tavrik_desktop/workspace/task_fields/values.h"
#include "tavrik_desktop/workspace/text_input.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QRectF>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QWidget;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::task_fields {

class FieldEditor;

inline constexpr int FIELD_FORM_WIDTH = 334;
inline constexpr int FIELD_FORM_HEIGHT = 240;

// The add/edit dialog's model, owned by its view in the popover.
class FieldForm final : public QObject {
    Q_OBJECT
public:
    FieldForm(TaskKey task, std::optional<std::string> editing, Workspace& workspace);

    // The task selected when the form opened.
    TaskKey task;
    // The field edited; none adds one.
    std::optional<std::string> editing;
    QPointer<Workspace> workspace;
    std::unique_ptr<TextInput> name_input;
    std::unique_ptr<TextInput> options_input;
    bool show_badge = true;
    PropertyKind kind = PropertyKind::Text;

    void set_kind(PropertyKind kind);
    void set_show_badge(bool show);

    // Hands the inputs to the workspace (apply_field_form, on the owner of
    // `modal_window`), then closes `modal_window` in every case.
    void submit(bool remove, QWidget* modal_window);

signals:
    void changed();
};

// Opens the field form for `field_id` (a field id no row has, or none,
// adds a field) as a 334 × 240 popover at `anchor` titled "Edytuj pole" or
// "Dodaj pole". Nothing while a modal of `window` is open, no task is
// selected or the task may not be edited.
void open_task_field(Workspace& workspace, QWidget& window, const std::optional<std::string>& field_id,
    const QRectF& anchor);

// The workspace's side of the form's submit: nothing unless `task` is the
// selected task and it may be edited; adds a field (no `editing`), or edits
// or removes the row `editing` names (none: nothing). Redraws.
void apply_field_form(Workspace& workspace, const TaskKey& task, const std::optional<std::string>& editing,
    const FieldChange& change, bool remove);

// Replaces the value of the row of `field_id` and redraws; nothing when no
// row has it.
void edit_task_value(Workspace& workspace, std::string_view field_id, Json value);

// A field being dragged.
struct FieldDrag {
    TaskKey task;
    std::string field_id;
    std::string name;
};

// Moves the dragged row before or after the row `target`. Nothing unless
// the drag is of the selected task, that task may be edited, the two
// differ and both have rows. Redraws.
void move_task_field(Workspace& workspace, const FieldDrag& drag, std::string_view target, bool before);

// Appends a row for `field`, subscribed like the rows select_task loads.
void append_field_row(Workspace& workspace, TaskProperty field);

// The MIME type of a field drag; its data is the record's nonce.
inline constexpr char FIELD_DRAG_MIME[] = "application/x-tavrik-field-drag";

// The field drag in progress in this process. Any application may offer
// the MIME type over X11: a drop counts only when its data is this
// process's nonce of the drag that runs.
class FieldDragRecord {
public:
    static FieldDragRecord& global();
    // Records `drag` and returns the nonce its MIME data carries.
    QByteArray start(FieldDrag drag);
    // The drag whose nonce `data` is; null for any other data.
    const FieldDrag* accept(const QByteArray& data) const;
    void end();

private:
    std::optional<FieldDrag> m_drag;
    QByteArray m_nonce;
};

} // namespace tavrik_desktop::workspace::task_fields
