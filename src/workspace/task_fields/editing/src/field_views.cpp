/*
 * Builds the widgets that show and edit a task's custom fields, and keeps them in step with their
 * models. FieldSection::refresh compares the workspace's field rows with what it last built, then
 * either makes new FieldRow widgets or updates the present ones in place. A row sends edits out
 * through edit_task_value, move_task_field and open_task_field and shows the result when refresh
 * runs again. FieldFormView works the same way on a FieldForm, whose changed signal drives its own
 * refresh. Drags pass between rows through FieldDragRecord, with only a nonce in the MIME data.
 */
#include "tavrik_desktop/workspace/task_fields/field_views.h"
#include "tavrik_desktop/locale/qt_text.h"

#include "tavrik_desktop/components/button.h"
#include "tavrik_desktop/components/input.h"
#include "tavrik_desktop/components/toggle.h"
#include "tavrik_desktop/icons/icon.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/modal/placement.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/style_sheet.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/task_fields.h"
#include "tavrik_desktop/workspace/task_fields/editing.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QDrag>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtGui/QActionGroup>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionButton>
#include <QtWidgets/QStylePainter>

#include <algorithm>

namespace tavrik_desktop::workspace::task_fields {

namespace {

QColor colour(theme::Hsla theme::Colours::*slot) { return theme::to_qcolor(theme::kit().colours.*slot); }

// Works by plain text replacement, so the order of names matters: with "@secondary" handled first,
// "@secondary_hover" would turn into a colour followed by "_hover". The result holds fixed colours
// and has to be made again after a theme change, which keep_styled does.
QString coloured(QString sheet)
{
    const theme::Colours& colours = theme::kit().colours;
    std::vector<std::string_view> names = theme::Colours::slot_names();
    // Longest first, so that "@primary" does not eat "@primary_hover".
    std::sort(names.begin(), names.end(), [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    for (std::string_view name : names) {
        const QString key = QLatin1Char('@') + qt(name);
        if (sheet.contains(key))
            sheet.replace(key, theme::style::css_colour(*colours.slot(name)));
    }
    return sheet;
}

QFont sized(QFont font, int pixels, int weight = QFont::Normal)
{
    font.setPixelSize(pixels);
    font.setWeight(QFont::Weight(weight));
    return font;
}

// A label of outside text: never read as rich text.
QLabel* plain_label(const QString& text, QWidget* parent = nullptr)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

// A plain Enter submits; Enter with Ctrl or Shift is the secondary Enter,
// which does nothing here.
class SubmitOnEnter final : public QObject {
public:
    // The edit is the filter's parent, so the filter is destroyed along with the input it watches.
    SubmitOnEnter(QLineEdit* edit, std::function<void()> submit) : QObject(edit), m_submit(std::move(submit)) {}

protected:
    // Both the main Return key and the keypad's Enter count. Returning true swallows the key in
    // either case, so neither the line edit nor a default button of the window acts on it. Only
    // Ctrl and Shift hold back the submit: Alt with Enter still submits.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return QObject::eventFilter(watched, event);
        if (!(key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)))
            m_submit();
        return true;
    }

private:
    std::function<void()> m_submit;
};

QLineEdit* small_input(TextInput* input, const char* name)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromLatin1(name));
    edit->setFixedHeight(28);
    components::bind(edit, input);
    return edit;
}

// ----- The form.

class FieldFormView final : public QWidget {
public:
    // Ownership moves from the unique_ptr to Qt's parent tree: release() gives the form up and
    // setParent(this) makes the view delete it. From then on m_form is a plain pointer that is
    // valid as long as the view. The text inputs belong to the form, so the line edits are bound
    // to them and hold no separate state.
    FieldFormView(std::unique_ptr<FieldForm> form, QWidget* modal_window)
        : m_form(form.release()), m_window(modal_window)
    {
        setObjectName(QStringLiteral("field-form"));
        m_form->setParent(this);
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);

        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        m_name = small_input(m_form->name_input.get(), "field-name");
        m_name->installEventFilter(new SubmitOnEnter(m_name, [this] { submit(false); }));
        column->addWidget(m_name);
        // The kind can be chosen only while adding, so for an existing field m_kind stays null and
        // refresh() has to test it.
        if (!m_form->editing) {
            m_kind = components::button::action("property-kind");
            m_kind->setFlat(false);
            connect(m_kind, &QPushButton::clicked, this, [this] { open_kind_menu(); });
            column->addWidget(m_kind);
        }
        m_options = small_input(m_form->options_input.get(), "field-options");
        m_options->installEventFilter(new SubmitOnEnter(m_options, [this] { submit(false); }));
        column->addWidget(m_options);
        auto* badge_line = new QHBoxLayout;
        badge_line->setSpacing(8);
        auto* badge_label = plain_label(qt(locale::tr("Pokaż na karcie zadania")));
        badge_label->setFont(sized(font(), 14));
        badge_line->addWidget(badge_label, 1);
        m_badge = components::toggle::toggle("show-task-field-badge", m_form->show_badge);
        // The click flips the value in the model, not the one in the button. The model's changed
        // signal then runs refresh(), which sets the button if the two differ.
        connect(m_badge, &QAbstractButton::clicked, this, [this] { m_form->set_show_badge(!m_form->show_badge); });
        badge_line->addWidget(m_badge);
        column->addLayout(badge_line);
        column->addStretch(1);

        auto* footer = new QWidget;
        auto* row = new QHBoxLayout(footer);
        row->setContentsMargins(0, 4, 0, 0);
        row->setSpacing(8);
        if (m_form->editing) {
            auto* remove = components::button::icon("remove-field", "trash-2", locale::tr("Usuń pole z dokumentu"), false);
            connect(remove, &QPushButton::clicked, this, [this] { submit(true); });
            row->addWidget(remove);
        }
        row->addStretch(1);
        row->addWidget(modal::cancel_button());
        auto* save = components::button::primary("save-field",
            m_form->editing ? locale::tr("Zapisz") : locale::tr("Dodaj"));
        connect(save, &QPushButton::clicked, this, [this] { submit(false); });
        row->addWidget(save);
        outer->addWidget(modal::form(body, footer));

        connect(m_form, &FieldForm::changed, this, [this] { refresh(); });
        refresh();
        // The window shows first; then the name takes the keyboard.
        QPointer<QLineEdit> name(m_name);
        // The view is the timer's context, so nothing runs if the view is destroyed before the
        // next turn of the event loop.
        QTimer::singleShot(0, this, [name] {
            if (name)
                name->setFocus(Qt::OtherFocusReason);
        });
    }

    FieldForm* form() const { return m_form; }

private:
    // Enter in either input, the save button and the remove button all end here. The flag lets the
    // first one through and drops the rest, so a quick second Enter cannot add the same field
    // twice.
    void submit(bool remove)
    {
        if (m_submitted)
            return;
        m_submitted = true;
        m_form->submit(remove, m_window);
    }

    // Copies the model's state into the widgets. Hiding the options input keeps its text, so
    // switching from a select to another kind and back loses nothing, and FieldForm::submit reads
    // that text whatever the kind is.
    void refresh()
    {
        if (m_kind) {
            m_kind->setText(qt(kind_label(m_form->kind)));
            m_kind->setIcon(QIcon(icons::icon_pixmap(kind_icon(m_form->kind), 14, colour(&theme::Colours::foreground),
                devicePixelRatioF())));
        }
        m_options->setVisible(m_form->kind == PropertyKind::Select);
        if (m_badge->isChecked() != m_form->show_badge)
            m_badge->setChecked(m_form->show_badge);
    }

    // popup() returns at once, so the menu lives on the heap and WA_DeleteOnClose frees it. The
    // action group is exclusive by default, which leaves one kind ticked. Choosing an item goes
    // through set_kind, and the button's text and icon follow from the changed signal.
    void open_kind_menu()
    {
        auto* menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("property-kind-menu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        auto* group = new QActionGroup(menu);
        const QColor ink = colour(&theme::Colours::foreground);
        for (PropertyKind kind : FIELD_KINDS) {
            QAction* item = menu->addAction(QIcon(icons::icon_pixmap(kind_icon(kind), 14, ink, devicePixelRatioF())),
                qt(kind_label(kind)));
            item->setCheckable(true);
            item->setChecked(kind == m_form->kind);
            group->addAction(item);
            QPointer<FieldForm> form(m_form);
            connect(item, &QAction::triggered, menu, [form, kind] {
                if (form)
                    form->set_kind(kind);
            });
        }
        menu->popup(m_kind->mapToGlobal(QPoint(0, m_kind->height())));
    }

    FieldForm* m_form;
    // Becomes null by itself when the modal window is destroyed.
    QPointer<QWidget> m_window;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_options = nullptr;
    QPushButton* m_kind = nullptr;
    QAbstractButton* m_badge = nullptr;
    bool m_submitted = false;
};

// ----- The rows.

// A button whose text is cut with an ellipsis to fit, as it is painted.
class ElidedButton final : public QPushButton {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        // Leaves 4 pixels of the width free, so a button 100 wide has 96 for its text; max() keeps
        // the room from going negative on a very narrow button. text() itself stays whole and only
        // the painted option is cut, so a wider button shows more again.
        const int room = std::max(0, width() - 4);
        option.text = fontMetrics().elidedText(text(), Qt::ElideRight, room);
        painter.drawControl(QStyle::CE_PushButton, option);
    }
};

// The drag handle: starts a drag carrying this process's nonce of the drag.
class DragHandle final : public QWidget {
public:
    DragHandle(FieldDrag drag, QWidget* parent) : QWidget(parent), m_drag(std::move(drag))
    {
        setObjectName(QStringLiteral("field-drag-handle"));
        setFixedSize(18, 18);
        setCursor(Qt::ClosedHandCursor);
        setToolTip(qt(locale::tr("Przeciągnij, aby zmienić kolejność pól")).toHtmlEscaped());
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(2, 2, 2, 2);
        m_icon = icons::icon("icons/grip-vertical.svg", 14, this);
        layout->addWidget(m_icon);
    }

    // Called from FieldRow::update_from, so a field renamed in place is dragged under its new
    // name.
    void set_drag(FieldDrag drag) { m_drag = std::move(drag); }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            m_press = event->position().toPoint();
    }
    // A drag starts only after the pointer has moved far enough from the press, so a shaky click
    // starts none. The distance is the sum of both axes: with a threshold of 10, a move of 6
    // across and 5 down counts as 11 and starts it.
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!m_press || !(event->buttons() & Qt::LeftButton))
            return;
        if ((event->position().toPoint() - *m_press).manhattanLength() < QApplication::startDragDistance())
            return;
        // Cleared before the drag begins, because the release that ends a drag may not reach this
        // widget; a press left set could start a second drag.
        m_press.reset();
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        // start() has to come before exec(), since the rows check the nonce against the record
        // while the drag runs. exec() returns once the drag is over, dropped or cancelled, and
        // end() then makes the nonce worthless.
        data->setData(QString::fromLatin1(FIELD_DRAG_MIME), FieldDragRecord::global().start(m_drag));
        drag->setMimeData(data);
        drag->setPixmap(preview());
        drag->exec(Qt::MoveAction);
        FieldDragRecord::global().end();
    }
    void mouseReleaseEvent(QMouseEvent*) override { m_press.reset(); }

private:
    // The field's name in a small popover-coloured box.
    QPixmap preview() const
    {
        // A label that is never shown: adjustSize() gives it the size of its text and padding, and
        // grab() renders it into the pixmap.
        QLabel label;
        label.setTextFormat(Qt::PlainText);
        label.setText(QString::fromStdString(m_drag.name));
        label.setFont(sized(font(), 14));
        label.setContentsMargins(8, 4, 8, 4);
        label.setStyleSheet(coloured(QStringLiteral(
            "QLabel { color: @foreground; background: @popover; border: 1px solid @border; border-radius: 6px; }")));
        label.adjustSize();
        return label.grab();
    }

    FieldDrag m_drag;
    QWidget* m_icon = nullptr;
    // Where the left button went down, in the handle's coordinates; empty when no drag can start
    // from here.
    std::optional<QPoint> m_press;
};

class FieldRow final : public QWidget {
public:
    // The kind and the editable flag decide which widgets exist: one of m_check, m_select and
    // m_edit is made and the others stay null, and m_handle and the edit button exist only in an
    // editable row. The row copies the id and does not keep a reference to the editor, because the
    // workspace may move its editors about.
    FieldRow(Workspace& workspace, FieldEditor& editor, const TaskReference& task, bool editable, QWidget* parent)
        : QWidget(parent), m_workspace(&workspace), m_id(editor.field().id), m_kind(editor.field().kind)
    {
        setObjectName(QStringLiteral("task-field-") + QString::fromStdString(m_id));
        // A plain QWidget subclass does not paint a style sheet background by itself; without this
        // attribute the drop highlight would not show.
        setAttribute(Qt::WA_StyledBackground, true);
        setAcceptDrops(editable);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);

        auto* header = new QHBoxLayout;
        header->setSpacing(8);
        auto* icon = icons::icon(kind_icon(m_kind), 14);
        header->addWidget(icon);
        m_name = plain_label(QString());
        m_name->setObjectName(QStringLiteral("task-field-name"));
        m_name->setFont(sized(font(), 12, QFont::DemiBold));
        m_name->setMinimumWidth(0);
        // Ignored lets the layout make the label narrower than its text. Otherwise a long name
        // would set the least width of the whole row, and elide_name() would never have to cut it.
        m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        header->addWidget(m_name, 1);
        column->addLayout(header);

        m_line = new QWidget;
        m_line->setObjectName(QStringLiteral("task-field-line"));
        m_line->setAttribute(Qt::WA_StyledBackground, true);
        m_line->setFixedHeight(36);
        auto* line = new QHBoxLayout(m_line);
        line->setContentsMargins(8, 0, 8, 0);
        line->setSpacing(8);
        if (editable) {
            m_handle = new DragHandle(FieldDrag { TaskKey::from(task), m_id, editor.field().name }, m_line);
            line->addWidget(m_handle);
        }
        switch (m_kind) {
        case PropertyKind::Checkbox: {
            m_check = new QCheckBox;
            m_check->setObjectName(QStringLiteral("task-field-value"));
            m_check->setEnabled(editable);
            // clicked comes only from the user, unlike toggled, which setChecked() emits too. So
            // update_from can set the box without writing the value back to the workspace.
            connect(m_check, &QCheckBox::clicked, this, [this](bool checked) {
                if (m_workspace)
                    edit_task_value(*m_workspace, m_id, checked);
            });
            line->addWidget(m_check, 1);
            break;
        }
        case PropertyKind::Select: {
            m_select = new ElidedButton;
            m_select->setObjectName(QStringLiteral("task-field-value"));
            m_select->setFlat(true);
            m_select->setCursor(Qt::PointingHandCursor);
            m_select->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
            m_select->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; padding: 0; }"));
            connect(m_select, &QPushButton::clicked, this, [this] { open_options(); });
            line->addWidget(m_select, 1);
            break;
        }
        default: {
            m_edit = new QLineEdit;
            m_edit->setObjectName(QStringLiteral("task-field-input"));
            m_edit->setFrame(false);
            m_edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
            m_edit->setEnabled(editable);
            m_edit->setMinimumWidth(0);
            if (editor.input()) {
                components::bind(m_edit, editor.input());
                // Enter does nothing in a value.
                m_edit->installEventFilter(new SubmitOnEnter(m_edit, [] {}));
            }
            line->addWidget(m_edit, 1);
            break;
        }
        }
        if (editable) {
            auto* holder = new QWidget;
            auto* holder_layout = new QHBoxLayout(holder);
            holder_layout->setContentsMargins(0, 0, 0, 0);
            auto* edit = components::button::icon("edit-task-property", "ellipsis", locale::tr("Edytuj pole"), false);
            m_anchor.tracker(edit);
            connect(edit, &QPushButton::clicked, this, [this, edit] {
                if (!m_workspace)
                    return;
                modal::Click click;
                // Puts the cursor into the window's coordinates, the same ones the button's
                // rectangle uses. That rectangle is added only when the pointer is not over the
                // button, as when it was pressed from the keyboard, so the popover need not rely
                // on a cursor that may be elsewhere.
                click.position = edit->window()->mapFromGlobal(QCursor::pos());
                if (!edit->underMouse())
                    click.keyboard_element = QRectF(edit->mapTo(edit->window(), QPoint(0, 0)), QSizeF(edit->size()));
                open_task_field(*m_workspace, *window(), m_id, m_anchor.bounds(click));
            });
            holder_layout->addWidget(edit);
            line->addWidget(holder);
        }
        column->addWidget(m_line);
        keep_styled(this, QStringLiteral("QWidget#task-field-line { background: @secondary; border: 1px solid @border;"
                                         " border-radius: 9px; }"
                                         "QLabel#task-field-name { color: @muted_foreground; }"
                                         "QWidget[dropTarget=\"true\"] { background: @list_active; border-radius: 6px; }"));
        // The widgets above are made without their values; the first update fills them in by the
        // same path as later ones.
        update_from(editor, task, editable);
    }

    const std::string& id() const { return m_id; }

    // Brings a living row up to date without replacing its widgets. The name and the select text
    // are compared with what was last set, so an unchanged row does no new layout. The text of
    // m_edit is not touched here, since its binding to the editor's input carries it.
    void update_from(const FieldEditor& editor, const TaskReference& task, bool editable)
    {
        const TaskProperty& field = editor.field();
        const QString name = QString::fromStdString(field.name).toUpper();
        if (name != m_full_name) {
            m_full_name = name;
            elide_name();
        }
        if (m_handle)
            m_handle->set_drag(FieldDrag { TaskKey::from(task), m_id, field.name });
        if (m_check) {
            // The type is tested before the value is read, so a missing value or one of another
            // type shows as unchecked.
            m_check->setChecked(field.value.is_boolean() && field.value.get<bool>());
            m_check->setEnabled(editable);
        }
        if (m_select) {
            auto text = select_text(field);
            const QString shown = text ? QString::fromStdString(*text) : qt(locale::tr("Wybierz wartość"));
            if (shown != m_select_text) {
                m_select_text = shown;
                m_select->setText(shown);
                // Tooltips that look like rich text are read as such by Qt; escaping makes an
                // option named "<b>" appear as typed.
                m_select->setToolTip(shown.toHtmlEscaped());
            }
            // A select without options stays disabled even in an editable task, as its menu would
            // be empty.
            m_select->setEnabled(editable && !field.options.empty());
            // Kept as copies for open_options(), which runs on a later click, when the editor
            // passed in here is no longer at hand.
            m_options = field.options;
            m_value = field.value;
        }
        if (m_edit)
            m_edit->setEnabled(editable);
    }

protected:
    // The name is cut to a given width, so each change of the row's width needs a new cut from the
    // full name.
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        elide_name();
    }

    // A drag that is not accepted here brings no move or drop events, so foreign data stops at
    // this point. The dragged row accepts its own drag but is not highlighted, since
    // move_task_field does nothing when source and target are the same.
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        const FieldDrag* drag = dragged(event->mimeData());
        if (!drag)
            return;
        event->acceptProposedAction();
        set_drop_target(drag->field_id != m_id);
    }
    void dragMoveEvent(QDragMoveEvent* event) override
    {
        if (dragged(event->mimeData()))
            event->acceptProposedAction();
    }
    void dragLeaveEvent(QDragLeaveEvent*) override { set_drop_target(false); }
    // The drop's half of the row decides the side: in a row 60 high, y = 29 puts the field before
    // it and y = 30 after it. Dividing by 2.0 keeps the half pixel of an odd height, so 61 has its
    // midline at 30.5.
    void dropEvent(QDropEvent* event) override
    {
        set_drop_target(false);
        const FieldDrag* drag = dragged(event->mimeData());
        if (!drag || !m_workspace)
            return;
        event->acceptProposedAction();
        // Above the row's midline goes before it.
        const bool before = event->position().y() < height() / 2.0;
        // accept() returns a pointer into the shared record, which the end of the drag clears; the
        // copy does not depend on when that happens.
        const FieldDrag copy = *drag;
        move_task_field(*m_workspace, copy, m_id, before);
    }

private:
    // Null unless the data has the field drag type and carries the nonce of the drag running in
    // this process. Enter, move and drop each ask again, so none of them relies on an earlier
    // answer.
    static const FieldDrag* dragged(const QMimeData* data)
    {
        const QString type = QString::fromLatin1(FIELD_DRAG_MIME);
        if (!data || !data->hasFormat(type))
            return nullptr;
        return FieldDragRecord::global().accept(data->data(type));
    }

    // Style sheet selectors on a dynamic property are not evaluated again when the property
    // changes; unpolish and polish force that. The early return spares this work when the state
    // stays the same.
    void set_drop_target(bool on)
    {
        if (property("dropTarget").toBool() == on)
            return;
        setProperty("dropTarget", on);
        style()->unpolish(this);
        style()->polish(this);
    }

    // Cuts from m_full_name and not from the label's text, which may already be shortened. The
    // width is at least 1, as the label may have none before its first layout.
    void elide_name()
    {
        m_name->setText(QFontMetrics(m_name->font()).elidedText(m_full_name, Qt::ElideRight, std::max(m_name->width(), 1)));
        m_name->setToolTip(m_full_name.toHtmlEscaped());
    }

    void open_options()
    {
        auto* menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("task-field-options"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        auto* group = new QActionGroup(menu);
        for (const std::string& option : m_options) {
            QAction* item = menu->addAction(QString::fromStdString(option));
            item->setCheckable(true);
            item->setChecked(m_value.is_string() && m_value.get<std::string>() == option);
            group->addAction(item);
            QPointer<Workspace> workspace = m_workspace;
            const std::string id = m_id;
            // The lambda holds its own copies of the id and the option, so a later update_from
            // that replaces m_options does not affect an open menu.
            connect(item, &QAction::triggered, menu, [workspace, id, option] {
                if (workspace)
                    edit_task_value(*workspace, id, option);
            });
        }
        menu->popup(m_select->mapToGlobal(QPoint(0, m_select->height())));
    }

    QPointer<Workspace> m_workspace;
    std::string m_id;
    PropertyKind m_kind;
    QLabel* m_name = nullptr;
    QString m_full_name;
    QWidget* m_line = nullptr;
    DragHandle* m_handle = nullptr;
    QCheckBox* m_check = nullptr;
    QPushButton* m_select = nullptr;
    QString m_select_text;
    std::vector<std::string> m_options;
    Json m_value;
    QLineEdit* m_edit = nullptr;
    modal::PopoverAnchor m_anchor;
};

} // namespace

// The widget is the connection's context, so the link to the theme ends when the widget is
// destroyed. Each call adds a connection that keeps its own sheet, so a widget should be given its
// sheet here once.
void keep_styled(QWidget* widget, const QString& sheet)
{
    widget->setStyleSheet(coloured(sheet));
    QObject::connect(&theme::Theme::global(), &theme::Theme::changed, widget,
        [widget, sheet] { widget->setStyleSheet(coloured(sheet)); });
}

QWidget* field_form_view(std::unique_ptr<FieldForm> form, QWidget* modal_window)
{
    return new FieldFormView(std::move(form), modal_window);
}

QPushButton* task_field_button(std::string_view id, std::string_view icon, const QString& label, QWidget* parent)
{
    auto* button = new QPushButton(label, parent);
    button->setObjectName(qt(id));
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedHeight(36);
    button->setIconSize(QSize(14, 14));
    // Keeps the icon's name on the button, because a QIcon cannot be recoloured:
    // set_task_field_highlighted reads the name back to draw the icon in the other colour.
    button->setProperty("fieldIcon", qt(icon));
    button->setIcon(QIcon(icons::icon_pixmap(icon, 14, colour(&theme::Colours::muted_foreground), 2.0)));
    keep_styled(button, QStringLiteral("QPushButton { text-align: left; padding: 0 10px; font-size: 14px;"
                                       " background: @secondary; color: @foreground; border: 1px solid @border;"
                                       " border-radius: 9px; }"
                                       "QPushButton:hover { background: @secondary_hover; }"
                                       "QPushButton:focus { border-color: @ring; }"
                                       "QPushButton[highlighted=\"true\"] { color: @primary; border-color: @primary; }"));
    return button;
}

// A button that was never highlighted has no such property, which reads as false, so a first call
// with false changes nothing. The new icon is drawn by hand, while the text and border colours
// come from the sheet's highlighted rule and need the polish below.
void set_task_field_highlighted(QPushButton* button, bool highlighted)
{
    if (button->property("highlighted").toBool() == highlighted)
        return;
    button->setProperty("highlighted", highlighted);
    const QString icon = button->property("fieldIcon").toString();
    button->setIcon(QIcon(icons::icon_pixmap(icon.toStdString(), 14,
        colour(highlighted ? &theme::Colours::primary : &theme::Colours::muted_foreground), 2.0)));
    button->style()->unpolish(button);
    button->style()->polish(button);
}

// What FieldSection keeps between refreshes. The row widgets are children of the section and stand
// in the same order as the workspace's field rows, which lets refresh() pair them by index.
struct FieldSection::Rows {
    explicit Rows(Workspace& of) : workspace(of) {}
    Workspace& workspace;
    QVBoxLayout* column = nullptr;
    std::vector<FieldRow*> rows;
    // What the rows were built for: each row's id and input, and the flag.
    std::vector<std::pair<std::string, const void*>> built;
    // Empty until the first refresh. An empty optional differs from both true and false, so the
    // first call builds even when there are no field rows, and the add button appears for a task
    // without fields.
    std::optional<bool> editable;
    QPushButton* add = nullptr;
    modal::PopoverAnchor anchor;
};

FieldSection::FieldSection(Workspace& workspace, QWidget* parent)
    : QWidget(parent), m_rows(std::make_unique<Rows>(workspace))
{
    setObjectName(QStringLiteral("task-fields"));
    m_rows->column = new QVBoxLayout(this);
    m_rows->column->setContentsMargins(0, 0, 0, 0);
    m_rows->column->setSpacing(16);
}

FieldSection::~FieldSection() = default;

// Without a selected task it returns early and leaves the rows as they are. Otherwise the list of
// ids and inputs, in order, decides between building and updating.
void FieldSection::refresh(bool editable)
{
    Rows& r = *m_rows;
    Workspace& w = r.workspace;
    if (!w.inspector.selected_task)
        return;
    std::vector<std::pair<std::string, const void*>> wanted;
    wanted.reserve(w.inspector.field_editors.size());
    for (const FieldEditor& editor : w.inspector.field_editors)
        wanted.emplace_back(editor.field().id, editor.input());
    // A changed name or value does not lead to a rebuild, and that matters: append_field_row
    // notifies on each change of text, and a rebuild would then destroy the line edit that is
    // being typed in. The input pointers are only compared, never followed, and catch a row whose
    // id stayed while its input was replaced.
    if (wanted != r.built || r.editable != editable) {
        // Deleting a widget also takes it out of its parent and its layout, so the column is empty
        // before the new rows go in. The add button goes too, since it has to be added after the
        // last row.
        for (FieldRow* row : r.rows)
            delete row;
        r.rows.clear();
        delete r.add;
        r.add = nullptr;
        for (FieldEditor& editor : w.inspector.field_editors) {
            auto* row = new FieldRow(w, editor, *w.inspector.selected_task, editable, this);
            r.rows.push_back(row);
            r.column->addWidget(row);
        }
        if (editable) {
            r.add = task_field_button("add-task-property", "icons/plus.svg", qt(locale::tr("Dodaj pole")), this);
            r.anchor.tracker(r.add);
            QPointer<Workspace> workspace(&w);
            QPushButton* add = r.add;
            connect(add, &QPushButton::clicked, this, [this, workspace, add] {
                if (!workspace)
                    return;
                modal::Click click;
                click.position = add->window()->mapFromGlobal(QCursor::pos());
                if (!add->underMouse())
                    click.keyboard_element = QRectF(add->mapTo(add->window(), QPoint(0, 0)), QSizeF(add->size()));
                // No id is passed, so the form opens to add a field.
                open_task_field(*workspace, *window(), std::nullopt, m_rows->anchor.bounds(click));
            });
            r.column->addWidget(r.add);
        }
        r.built = std::move(wanted);
        r.editable = editable;
        return;
    }
    // Reached only when the ids match in number and order, so index i means the same field in both
    // lists.
    for (std::size_t i = 0; i < r.rows.size(); ++i)
        r.rows[i]->update_from(w.inspector.field_editors[i], *w.inspector.selected_task, editable);
}

} // namespace tavrik_desktop::workspace::task_fields
