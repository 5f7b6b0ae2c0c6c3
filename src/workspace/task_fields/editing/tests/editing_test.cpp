// Editing the selected task's custom fields: the field form's opening and
// submit through a recorder of the popovers, the apply, value changes and
// reordering, and the rows and the form as widgets, on a real notebook.
#include "fixture.h"

#include "tavrik_core/task_service.h"
#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/task_fields.h"
#include "tavrik_desktop/workspace/task_fields/editing.h"
#include "tavrik_desktop/workspace/task_fields/field_views.h"
#include "tavrik_desktop/workspace/task_fields/popovers.h"

#include <QtCore/QMimeData>
#include <QtCore/QRegularExpression>
#include <QtGui/QDropEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using namespace tavrik_desktop::workspace::task_fields;
namespace task_service = tavrik_core::task_service;
using tavrik_common::Json;

namespace {

// Records what the operations open and runs the content in a plain window.
struct Recorder final : Popovers {
    // The window given to the last open, handed back by with_owner. It is a raw pointer, so the
    // window has to outlive the form.
    QWidget* owner = nullptr;
    bool other_open = false;
    // Makes with_owner return false without running the work, as if the window had been destroyed
    // while the form was open.
    bool owner_gone = false;
    std::vector<PopoverRequest> requests;
    // A QPointer turns null when its widget is deleted, so is_open and the delete in cleanup cope
    // with a modal that is already gone.
    QPointer<QWidget> modal;
    QPointer<QWidget> content;
    int closes = 0;

    // Open either because a test says so through other_open or because a recorded modal has not
    // been closed yet.
    bool is_open(QWidget&) override { return other_open || modal; }
    bool open(QWidget& window, const PopoverRequest& request,
        const std::function<QWidget*(QWidget* modal_window)>& build) override
    {
        requests.push_back(request);
        owner = &window;
        // The modal has no parent, so it lives until close or cleanup deletes it. It exists before
        // build runs, because build receives it as its argument.
        modal = new QWidget;
        content = build(modal);
        // Parenting the content to the modal makes it go down with the modal, and lets the content
        // be shown by showing the modal.
        content->setParent(modal);
        return true;
    }
    bool with_owner(QWidget*, const std::function<void(QWidget* owner)>& work) override
    {
        if (owner_gone)
            return false;
        work(owner);
        return true;
    }
    void close(QWidget* window) override
    {
        ++closes;
        // Deletion waits for the event loop because close is reached from the form's own submit,
        // and the form is a descendant of this window. Clearing modal below makes is_open false at
        // once, before the widget is really gone.
        if (window)
            window->deleteLater();
        modal = nullptr;
    }

    // findChild looks at descendants and not at the content itself, so this works while the form
    // sits somewhere below the widget that build returns. Null before the first open.
    FieldForm* form() const { return content ? content->findChild<FieldForm*>() : nullptr; }
};

// Builds a field with show_badge left at its default; a test that needs another value changes it
// on the row.
TaskProperty field_of(const char* id, const char* name, PropertyKind kind, Json value,
    std::vector<std::string> options = {})
{
    TaskProperty p;
    p.id = id;
    p.name = name;
    p.kind = kind;
    p.value = std::move(value);
    p.options = std::move(options);
    return p;
}

// Reads the rows of the working copy in their shown order, not the fields stored in the notebook.
std::vector<std::string> ids(const Workspace& w)
{
    std::vector<std::string> out;
    for (const auto& editor : w.inspector.field_editors)
        out.push_back(editor.field().id);
    return out;
}

void press_enter(QWidget* widget, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(widget, Qt::Key_Return, modifiers);
}

// Each test gets a fresh scratch notebook, workspace and recorder from init, and so does each row
// of a data-driven test. Tests drive the free functions on the workspace and then read
// inspector.field_editors to see the effect.
class FieldEditingTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    std::shared_ptr<Fakes> fakes;
    std::shared_ptr<Recorder> recorder;
    std::unique_ptr<Workspace> w;
    std::unique_ptr<QWidget> window;
    std::filesystem::path root;

    // Writes a task with the given fields through a session of its own, apart from the one the
    // workspace holds. The lookup takes the first task with that title and does not check for a
    // miss, so titles must differ within a test.
    TaskReference stored_task(const char* title, const std::vector<TaskProperty>& fields)
    {
        auto session = NotebookSession::open(root).expect("a session");
        task_service::add_task(session, rel("Tasks.md"), title).expect("added");
        auto find = [&] {
            auto tasks = task_service::list(session).expect("tasks");
            return *std::find_if(tasks.begin(), tasks.end(), [&](const auto& t) { return t.title == title; });
        };
        auto task = find();
        task_service::update_task(session, task, [&](auto& record) { record.properties = fields; }).expect("fields");
        // Looked up a second time so that the returned reference is read back with the fields just
        // written.
        return find();
    }

    // A task with the fields A, B, C selected in the window.
    TaskReference select_abc()
    {
        // Several tests lean on this layout: the ids end in the letters a, b and c, so an order
        // can be spelled as "abc", and the checkbox is the row at index 2.
        const TaskReference task = stored_task("Plan", { field_of("prop_a", "A", PropertyKind::Text, "a"),
            field_of("prop_b", "B", PropertyKind::Number, 2), field_of("prop_c", "C", PropertyKind::Checkbox, false) });
        select_task(*w, task);
        return task;
    }

private slots:
    void init()
    {
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        // The preferences path and file are in place before main_window is called with these
        // fakes.
        fakes->preferences_path = scratch->preferences();
        Scratch::write(scratch->preferences(), "{}");
        // Selects the Polish texts that the titles, placeholders and button labels below are
        // compared with.
        tavrik_desktop::locale::set(false);
        root = scratch->notebook("Notes", { { "Tasks.md", "# Tasks\n" } });
        w = main_window(fakes, root);
        QVERIFY(w->session);
        window = std::make_unique<QWidget>();
        recorder = std::make_shared<Recorder>();
        // From here on, opening a field form ends up in the recorder instead of a real modal.
        set_popovers(recorder);
    }

    void cleanup()
    {
        // The slot is process-wide, so it is emptied here to keep this recorder from serving later
        // code.
        set_popovers(nullptr);
        // The form's widgets go before the workspace they were opened on. Deleting a null pointer
        // is harmless when no form was left open.
        delete recorder->modal;
        w.reset();
        window.reset();
    }

    // Each refusal is set up on its own, and requests stays empty because the recorder adds to it
    // only when open is really called. The last call, with the obstacles removed, shows that the
    // same arguments do open the form.
    void the_form_opens_only_for_an_editable_selection()
    {
        const QRectF anchor(10, 20, 30, 40);
        open_task_field(*w, *window, std::nullopt, anchor);
        QVERIFY2(recorder->requests.empty(), "no task selected");

        select_abc();
        // Simulates a modal that the recorder did not open, so is_open is true while its own modal
        // is null.
        recorder->other_open = true;
        open_task_field(*w, *window, std::nullopt, anchor);
        QVERIFY2(recorder->requests.empty(), "another modal is open");

        // Cleared first, so that the read-only session is the one reason left for refusing.
        recorder->other_open = false;
        w->session->set_writable(false);
        open_task_field(*w, *window, std::nullopt, anchor);
        QVERIFY2(recorder->requests.empty(), "a read-only notebook");

        w->session->set_writable(true);
        open_task_field(*w, *window, std::nullopt, anchor);
        QCOMPARE(recorder->requests.size(), std::size_t(1));
        QCOMPARE(recorder->requests[0].title, QStringLiteral("Dodaj pole"));
        QCOMPARE(recorder->requests[0].size, QSize(334, 240));
        QCOMPARE(recorder->requests[0].anchor, anchor);
        FieldForm* form = recorder->form();
        QVERIFY(form);
        // An empty editing id marks a form that adds a field; an edited field's id stands there
        // otherwise.
        QVERIFY(!form->editing);
        QCOMPARE(form->name_input->text(), QString());
        QCOMPARE(form->name_input->placeholder(), QStringLiteral("Nazwa pola"));
        QCOMPARE(form->kind, PropertyKind::Text);
        QVERIFY(form->show_badge);
    }

    void an_existing_field_prefills_the_form_and_an_unknown_id_adds_one()
    {
        const TaskReference task = stored_task("Plan", { field_of("prop_s", "Stage", PropertyKind::Select, "b", { "a", "b" }) });
        select_task(*w, task);
        // Changes the flag in the working row alone, while the stored task stays as it was. The
        // form showing it off below proves that it is filled from the row and not from the
        // notebook.
        w->inspector.field_editors[0].replace_field([&] {
            auto field = w->inspector.field_editors[0].field();
            field.show_badge = false;
            return field;
        }());
        open_task_field(*w, *window, std::string("prop_s"), QRectF());
        QCOMPARE(recorder->requests.back().title, QStringLiteral("Edytuj pole"));
        FieldForm* form = recorder->form();
        QCOMPARE(form->editing, std::optional<std::string>("prop_s"));
        QCOMPARE(form->name_input->text(), QStringLiteral("Stage"));
        // The options are joined with a comma and a space, a form that parse_options can split
        // again on submit.
        QCOMPARE(form->options_input->text(), QStringLiteral("a, b"));
        QCOMPARE(form->kind, PropertyKind::Select);
        QVERIFY(!form->show_badge);
        QVERIFY2(!recorder->content->findChild<QPushButton*>(QStringLiteral("property-kind")), "the kind stays");
        QVERIFY(recorder->content->findChild<QPushButton*>(QStringLiteral("remove-field")));
        // Without this the recorder would still report an open modal and the next open_task_field
        // would be refused.
        recorder->close(recorder->modal);

        // An id with no matching row falls back to the adding form, so submitting it appends a
        // second row instead of failing.
        open_task_field(*w, *window, std::string("prop_gone"), QRectF());
        QCOMPARE(recorder->requests.back().title, QStringLiteral("Dodaj pole"));
        form = recorder->form();
        QVERIFY(!form->editing);
        QVERIFY(recorder->content->findChild<QPushButton*>(QStringLiteral("property-kind")));
        QVERIFY(!recorder->content->findChild<QPushButton*>(QStringLiteral("remove-field")));
        form->submit(false, recorder->modal);
        QCOMPARE(w->inspector.field_editors.size(), std::size_t(2));
    }

    void the_apply_adds_edits_and_removes_rows()
    {
        const TaskReference task = select_abc();
        const TaskKey key = TaskKey::from(task);
        QVERIFY(!task_is_dirty(*w));

        // The blank name becomes the default one. The options text is split at commas, trimmed and
        // rid of empty parts, but duplicates stay: " b, , a , b" gives b, a, b. A new select field
        // takes its first option, "b", as its value.
        apply_field_form(*w, key, std::nullopt, { "", parse_options(" b, , a , b"), PropertyKind::Select, true }, false);
        QCOMPARE(w->inspector.field_editors.size(), std::size_t(4));
        // A copy, because the rows change below and the id is still needed for later comparisons.
        const TaskProperty added = w->inspector.field_editors.back().field();
        // A new id is "prop_" followed by 32 lowercase hexadecimal digits.
        QVERIFY(QRegularExpression(QStringLiteral("^prop_[0-9a-f]{32}$")).match(QString::fromStdString(added.id)).hasMatch());
        QCOMPARE(added.name, std::string("Nowe pole"));
        QCOMPARE(added.options, (std::vector<std::string> { "b", "a", "b" }));
        QVERIFY(added.value == Json("b"));
        QVERIFY(task_is_dirty(*w));

        // When editing, a blank name keeps the old one and the kind in the values is ignored, so A
        // stays a text field although Number is passed. The badge flag is taken over.
        apply_field_form(*w, key, std::string("prop_a"), { "", {}, PropertyKind::Number, false }, false);
        QCOMPARE(w->inspector.field_editors[0].field().name, std::string("A"));
        QCOMPARE(w->inspector.field_editors[0].field().kind, PropertyKind::Text);
        QVERIFY(!w->inspector.field_editors[0].field().show_badge);

        // Removal goes by the id, so the form values may be empty. With A, B, C and the added row,
        // taking out B leaves three.
        apply_field_form(*w, key, std::string("prop_b"), {}, true);
        QCOMPARE(ids(*w), (std::vector<std::string> { "prop_a", "prop_c", added.id }));
        // Removing an id that has no row is a no-op: the count stays at three.
        apply_field_form(*w, key, std::string("prop_gone"), {}, true);
        QCOMPARE(w->inspector.field_editors.size(), std::size_t(3));

        // A new text row is subscribed: typing redraws.
        apply_field_form(*w, key, std::nullopt, { "Note", {}, PropertyKind::Text, true }, false);
        int redraws = 0;
        // Connected after the row was added, so the count holds just the redraw caused by typing.
        connect(w.get(), &Workspace::changed, this, [&] { ++redraws; });
        w->inspector.field_editors.back().input()->set_text(QStringLiteral("x"));
        QCOMPARE(redraws, 1);
        QCOMPARE(w->inspector.field_editors.back().input()->placeholder(), QStringLiteral("Wartość"));
    }

    void a_stale_or_read_only_apply_changes_nothing()
    {
        const TaskReference first = select_abc();
        open_task_field(*w, *window, std::nullopt, QRectF());
        FieldForm* form = recorder->form();
        QVERIFY(form);
        // Another task is selected while the form is open.
        const TaskReference second = stored_task("Other", {});
        // Replaces the rows, while the open form still carries the key of the task it was opened
        // for.
        select_task(*w, second);
        QCOMPARE(w->inspector.selected_task->title, std::string("Other"));
        form->name_input->set_text(QStringLiteral("Late"));
        form->submit(false, recorder->modal);
        // The form closes even though its values were dropped for belonging to another task.
        QCOMPARE(recorder->closes, 1);
        // The second task has no fields, so any row here would have come from the late submit.
        QVERIFY(w->inspector.field_editors.empty());

        // The key now matches the selected task, which leaves the read-only session as the reason
        // for the refusal.
        w->session->set_writable(false);
        apply_field_form(*w, TaskKey::from(second), std::nullopt, {}, false);
        QVERIFY(w->inspector.field_editors.empty());

        // A gone owner: the form still closes.
        w->session->set_writable(true);
        open_task_field(*w, *window, std::nullopt, QRectF());
        // Set after opening, so the form exists and its submit is what meets the missing owner.
        // The work is skipped, and close is called all the same, bringing the count to two.
        recorder->owner_gone = true;
        recorder->form()->submit(false, recorder->modal);
        QCOMPARE(recorder->closes, 2);
        QVERIFY(w->inspector.field_editors.empty());
        (void)first;
    }

    void values_change_in_the_rows()
    {
        select_abc();
        edit_task_value(*w, "prop_c", true);
        QVERIFY(w->inspector.field_editors[2].field().value == Json(true));
        QVERIFY(task_is_dirty(*w));
        // An id without a row is ignored.
        edit_task_value(*w, "prop_gone", 1);
        // Putting the stored value back makes the task clean again: dirtiness comes from comparing
        // with the stored state, not from a flag that stays set after the first edit.
        edit_task_value(*w, "prop_c", false);
        QVERIFY(!task_is_dirty(*w));
    }

    // Each row names the dragged field, the target, whether it lands above the target, and the
    // expected order. Moving A below C takes a out of "abc", leaving "bc", and puts it after c:
    // "bca". Above C it goes between them: "bac". An unknown target, or the field itself, leaves
    // the order alone.
    void moves_data()
    {
        QTest::addColumn<QString>("dragged");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("before");
        QTest::addColumn<QString>("order");
        QTest::newRow("A below C") << "a" << "c" << false << "bca";
        QTest::newRow("A above C") << "a" << "c" << true << "bac";
        QTest::newRow("C above A") << "c" << "a" << true << "cab";
        QTest::newRow("C below A") << "c" << "a" << false << "acb";
        QTest::newRow("onto itself") << "b" << "b" << true << "abc";
        QTest::newRow("an unknown target") << "a" << "z" << true << "abc";
    }
    void moves()
    {
        QFETCH(QString, dragged);
        QFETCH(QString, target);
        QFETCH(bool, before);
        QFETCH(QString, order);
        const TaskReference task = select_abc();
        const std::string from = "prop_" + dragged.toStdString();
        // The drag's name is "x" on purpose of no match with the row's: the task key and the field
        // id decide what moves.
        move_task_field(*w, FieldDrag { TaskKey::from(task), from, "x" }, "prop_" + target.toStdString(), before);
        std::string shown;
        for (const auto& id : ids(*w))
            shown += id.back();
        QCOMPARE(QString::fromStdString(shown), order);
        // A move that ends in the old order must not mark the task as changed.
        QCOMPARE(task_is_dirty(*w), order != QStringLiteral("abc"));
    }

    void moves_from_another_task_or_of_a_read_only_one_do_nothing()
    {
        const TaskReference task = select_abc();
        TaskKey other = TaskKey::from(task);
        // The key differs from the selected task's in the id alone, which is enough to refuse the
        // drop.
        other.task_id += "x";
        move_task_field(*w, FieldDrag { other, "prop_a", "A" }, "prop_c", false);
        QCOMPARE(ids(*w), (std::vector<std::string> { "prop_a", "prop_b", "prop_c" }));
        w->session->set_writable(false);
        move_task_field(*w, FieldDrag { TaskKey::from(task), "prop_a", "A" }, "prop_c", false);
        QCOMPARE(ids(*w), (std::vector<std::string> { "prop_a", "prop_b", "prop_c" }));
    }

    void a_viewer_notebooks_task_is_not_edited()
    {
        // A task of another notebook, bound as "viewer".
        const std::filesystem::path shared = scratch->notebook("Shared", { { "Tasks.md", "# Tasks\n" } });
        // The role comes from the binding whose root is the task's notebook. The window's own
        // session stays writable, so the refusals below are due to the role.
        w->sync_config.bindings.push_back(Binding { shared, "", "", "viewer" });
        // Built by hand instead of stored, since only its root, id and fields matter to these
        // checks.
        TaskReference task;
        task.root = shared;
        task.id = "tsk_shared";
        task.title = "Read only";
        task.document = rel("Tasks.md");
        task.properties = { field_of("prop_a", "A", PropertyKind::Text, "a"), field_of("prop_b", "B", PropertyKind::Text, "b") };
        select_task(*w, task);
        open_task_field(*w, *window, std::nullopt, QRectF());
        open_task_field(*w, *window, std::string("prop_a"), QRectF());
        // Neither adding a field nor editing an existing one got as far as opening a form.
        QVERIFY(recorder->requests.empty());
        move_task_field(*w, FieldDrag { TaskKey::from(task), "prop_a", "A" }, "prop_b", false);
        apply_field_form(*w, TaskKey::from(task), std::nullopt, {}, false);
        QCOMPARE(ids(*w), (std::vector<std::string> { "prop_a", "prop_b" }));
        // Another role edits.
        w->sync_config.bindings.back().role = "editor";
        move_task_field(*w, FieldDrag { TaskKey::from(task), "prop_a", "A" }, "prop_b", false);
        QCOMPARE(ids(*w), (std::vector<std::string> { "prop_b", "prop_a" }));
    }

    void the_form_submits_on_a_plain_enter_only()
    {
        select_abc();
        open_task_field(*w, *window, std::nullopt, QRectF());
        FieldForm* form = recorder->form();
        // Makes the options part of the new field; the Enter that submits is then pressed in that
        // input.
        form->set_kind(PropertyKind::Select);
        auto* options = recorder->content->findChild<QLineEdit*>(QStringLiteral("field-options"));
        auto* name = recorder->content->findChild<QLineEdit*>(QStringLiteral("field-name"));
        QVERIFY(options && name);
        QTest::keyClicks(name, QStringLiteral("Stage"));
        QTest::keyClicks(options, QStringLiteral("x, y"));
        // Enter with a modifier must not submit from either input, so there is no close and still
        // the three original rows.
        press_enter(options, Qt::ControlModifier);
        press_enter(name, Qt::ShiftModifier);
        QCOMPARE(recorder->closes, 0);
        QCOMPARE(w->inspector.field_editors.size(), std::size_t(3));
        // A plain Enter submits what was typed: "x, y" becomes two options, and the first one
        // becomes the value.
        press_enter(options);
        QCOMPARE(recorder->closes, 1);
        QCOMPARE(w->inspector.field_editors.back().field().name, std::string("Stage"));
        QCOMPARE(w->inspector.field_editors.back().field().options, (std::vector<std::string> { "x", "y" }));
        QVERIFY(w->inspector.field_editors.back().field().value == Json("x"));
    }

    void the_form_shows_the_options_for_a_select_and_flips_the_badge()
    {
        select_abc();
        open_task_field(*w, *window, std::nullopt, QRectF());
        // isVisible is false for any child of a hidden window, so without showing the modal the
        // check that the options are hidden would prove nothing.
        recorder->modal->show();
        auto* options = recorder->content->findChild<QLineEdit*>(QStringLiteral("field-options"));
        QVERIFY(!options->isVisible());
        recorder->form()->set_kind(PropertyKind::Select);
        QVERIFY(options->isVisible());
        auto* badge = recorder->content->findChild<QAbstractButton*>(QStringLiteral("show-task-field-badge"));
        QVERIFY(badge && badge->isChecked());
        // The box starts checked, so one click turns the badge off in the form, and saving carries
        // that into the new row.
        badge->click();
        QVERIFY(!recorder->form()->show_badge);
        auto* save = recorder->content->findChild<QPushButton*>(QStringLiteral("save-field"));
        QCOMPARE(save->text(), QStringLiteral("Dodaj"));
        save->click();
        QVERIFY(!w->inspector.field_editors.back().field().show_badge);
        // A select field saved with no options typed gets one default option.
        QCOMPARE(w->inspector.field_editors.back().field().options, std::vector<std::string> { "Opcja 1" });
    }

    void rows_show_each_kind_and_follow_the_flag()
    {
        const TaskReference task = stored_task("Plan", { field_of("prop_t", "Note", PropertyKind::Text, "hi"),
            field_of("prop_s", "Stage", PropertyKind::Select, "gone", { "a" }),
            field_of("prop_e", "Empty", PropertyKind::Select, nullptr),
            field_of("prop_c", "Done", PropertyKind::Checkbox, true) });
        select_task(*w, task);
        // A value the options no longer hold (the service keeps a stored
        // one valid, the working copy need not be).
        edit_task_value(*w, "prop_s", "gone");
        // Built straight on the workspace, without the rest of the inspector. The flag given to
        // refresh says whether the rows may be edited.
        FieldSection section(*w);
        section.refresh(true);
        section.resize(320, 400);
        section.show();
        for (const char* name : { "task-field-prop_t", "task-field-prop_s", "task-field-prop_e", "task-field-prop_c" })
            QVERIFY2(section.findChild<QWidget*>(QString::fromLatin1(name)), name);
        // The value controls share one object name, so the search starts from the row and not from
        // the section.
        auto value = [&](const char* row) {
            return section.findChild<QWidget*>(QString::fromLatin1(row))->findChild<QWidget*>(QStringLiteral("task-field-value"));
        };
        auto* stage = qobject_cast<QPushButton*>(value("task-field-prop_s"));
        // The value "gone" is not among the options, so the button shows the prompt to choose
        // instead of a value that cannot be picked. It stays enabled, as there is an option to
        // choose.
        QCOMPARE(stage->text(), QStringLiteral("Wybierz wartość"));
        QVERIFY(stage->isEnabled());
        QVERIFY2(!value("task-field-prop_e")->isEnabled(), "no options");
        auto* done = qobject_cast<QCheckBox*>(value("task-field-prop_c"));
        QVERIFY(done->isChecked());
        // The click goes from the checkbox through to the working copy, turning the stored true
        // into false.
        done->click();
        QVERIFY(w->inspector.field_editors[3].field().value == Json(false));
        QCOMPARE(section.findChildren<QWidget*>(QStringLiteral("field-drag-handle")).size(), 4);
        QCOMPARE(section.findChildren<QPushButton*>(QStringLiteral("edit-task-property")).size(), 4);
        QVERIFY(section.findChild<QPushButton*>(QStringLiteral("add-task-property")));

        // The same rows are updated in place.
        QWidget* first = section.findChild<QWidget*>(QStringLiteral("task-field-prop_t"));
        edit_task_value(*w, "prop_s", "a");
        section.refresh(true);
        // The same pointer means the row was reused, which is also why the stage button found
        // earlier can still be read on the next line.
        QCOMPARE(section.findChild<QWidget*>(QStringLiteral("task-field-prop_t")), first);
        QCOMPARE(stage->text(), QStringLiteral("a"));

        // Read-only: no handles, edit or add buttons; controls disabled.
        section.refresh(false);
        // The handles must have left the widget tree by now: findChildren also returns hidden
        // widgets and those merely waiting for deletion.
        QVERIFY(section.findChildren<QWidget*>(QStringLiteral("field-drag-handle")).isEmpty());
        QVERIFY(section.findChildren<QPushButton*>(QStringLiteral("edit-task-property")).isEmpty());
        QVERIFY(!section.findChild<QPushButton*>(QStringLiteral("add-task-property")));
        QVERIFY(!value("task-field-prop_c")->isEnabled());
        QVERIFY(!value("task-field-prop_s")->isEnabled());
        QVERIFY(!section.findChild<QLineEdit*>(QStringLiteral("task-field-input"))->isEnabled());
    }

    void a_drop_lands_above_or_below_the_midline_and_needs_our_nonce()
    {
        const TaskReference task = select_abc();
        FieldSection section(*w);
        section.refresh(true);
        section.resize(320, 400);
        section.show();
        // The drop positions are computed from the row heights, so the layout has to be in place
        // first.
        QVERIFY(QTest::qWaitForWindowExposed(&section));
        // Sends a complete drop to the named row, in its upper or lower half, with the given bytes
        // as the dragged data.
        auto drop = [&](const char* row_name, bool upper, const QByteArray& data) {
            QWidget* row = section.findChild<QWidget*>(QString::fromLatin1(row_name));
            QMimeData mime;
            mime.setData(QString::fromLatin1(FIELD_DRAG_MIME), data);
            // A quarter or three quarters of the way down: for a row 40 high that is 10 or 30, on
            // either side of the midline at 20.
            const QPointF at(10, upper ? row->height() / 4.0 : row->height() * 3 / 4.0);
            // QApplication delivers a drop to the widget that accepted the drag enter before it,
            // so a drop sent alone would not reach the row.
            QDragEnterEvent enter(at.toPoint(), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(row, &enter);
            QDropEvent event(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(row, &event);
            // Brings the rows in line with the new order before the next drop looks one up.
            section.refresh(true);
        };
        auto order = [&] {
            std::string shown;
            for (const auto& id : ids(*w))
                shown += id.back();
            return shown;
        };
        // The mime data carries just this nonce, while the dragged field itself is held in the
        // process-wide record.
        QByteArray nonce = FieldDragRecord::global().start(FieldDrag { TaskKey::from(task), "prop_a", "A" });
        drop("task-field-prop_c", false, nonce);
        QCOMPARE(order(), std::string("bca"));
        // The same nonce works twice because a drop does not end the drag. In "bca", A dropped on
        // the upper half of B goes back in front: "abc".
        drop("task-field-prop_b", true, nonce);
        QCOMPARE(order(), std::string("abc"));
        // A drag is still running here, so it is the foreign data that gets the drop refused.
        drop("task-field-prop_c", false, "someone else's");
        QCOMPARE(order(), std::string("abc"));
        // Once the record has ended, even the nonce it gave out no longer moves anything.
        FieldDragRecord::global().end();
        drop("task-field-prop_c", false, nonce);
        QCOMPARE(order(), std::string("abc"));
    }
};

} // namespace

// Creates the QApplication that the widgets need and runs the private slots as tests. The class
// with Q_OBJECT is defined in this source file, so its moc file is included after it.
QTEST_MAIN(FieldEditingTest)
#include "editing_test.moc"
