// The widgets of the field editing: the field form in its popover, the row
// of one field, the field section of the inspector (rows, then the add
// button) and the task field button the inspector shares. Names, values and
// titles are shown as plain text. UI thread only.
#pragma once

#include <QtWidgets/QWidget>

#include <memory>
#include <string_view>
#include <vector>

class QPushButton;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::task_fields {

class FieldForm;
class FieldEditor;

// The field form, "field-form", which takes `form` over: the name input,
// "property-kind" (a new field only), the options input (a select field
// only), "show-task-field-badge", then "remove-field" (an existing field
// only), "cancel" and "save-field". A plain Enter in an input submits; Enter
// with Ctrl or Shift does nothing. The name input takes the focus on the
// next turn of the event loop.
QWidget* field_form_view(std::unique_ptr<FieldForm> form, QWidget* modal_window);

// Sets `sheet` on `widget` with "@slot" names replaced by the theme's
// colours, and again whenever the theme changes.
void keep_styled(QWidget* widget, const QString& sheet);

// A button of the inspector's properties: an icon and a label on the
// secondary background, highlighted while `set_task_field_highlighted`.
QPushButton* task_field_button(std::string_view id, std::string_view icon, const QString& label,
    QWidget* parent = nullptr);
void set_task_field_highlighted(QPushButton* button, bool highlighted);

// The field section of the selected task: one "task-field-{id}" row per
// field row of the workspace, then "add-task-property" while the task may
// be edited. refresh() follows the workspace in place: the rows are built
// again only when the field rows were added, removed or reordered.
class FieldSection final : public QWidget {
public:
    FieldSection(Workspace& workspace, QWidget* parent = nullptr);
    ~FieldSection() override;

    void refresh(bool editable);

private:
    struct Rows;
    std::unique_ptr<Rows> m_rows;
};

} // namespace tavrik_desktop::workspace::task_fields
