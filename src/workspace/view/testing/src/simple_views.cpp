/*
 * Builds plain widgets for the document and task board slots and puts factories for them into the
 * slots. A factory picks its widget from the workspace when it is called: a canvas, a task list or
 * a text editor, and a blank widget when no document is open. The editor and the task list are
 * filled by apply_frame, which compares the workspace with what was last shown and touches the
 * widgets only on a difference. Both keep a reference to the workspace, so it has to outlive them.
 * Colours are looked up by name in the current theme and not stored.
 */
#include "tavrik_desktop/workspace/view/testing/simple_views.h"

#include "tavrik_desktop/components/input.h"
#include "tavrik_desktop/icons/icon.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/theme/palette.h"
#include "tavrik_desktop/theme/style_sheet.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/canvas/view/canvas_view.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/navigation/sections.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_desktop/workspace/view/header/model.h"
#include "tavrik_desktop/workspace/view/slots.h"
#include "tavrik_desktop/workspace/titles.h"
#include "tavrik_desktop/workspace/workspace.h"


#include <QAbstractButton>
#include <QAbstractListModel>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStyledItemDelegate>

#include <algorithm>
#include <map>

namespace tavrik_desktop::workspace::view::testing {

namespace {

// A name the theme does not know gives an invalid QColor instead of a null dereference. Callers
// ask again on each paint or theme change, so a colour is never kept past a change of theme.
QColor slot(const char* name)
{
    const theme::Hsla* colour = theme::kit().colours.slot(name);
    return colour ? theme::to_qcolor(*colour) : QColor();
}

// Works on a copy of the font. Sizes are in pixels, like the fixed row heights and offsets used
// when painting, so text and geometry keep their proportions.
QFont sized(QFont font, int pixels, QFont::Weight weight = QFont::Normal)
{
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// The label has no parent until a layout takes it in. Plain text keeps a title such as "<b>x</b>"
// as typed; by default QLabel would guess the format and could render it as rich text.
QLabel* text_label(const QString& text, int pixels, QFont::Weight weight = QFont::Normal)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(sized(label->font(), pixels, weight));
    return label;
}

// A muted label follows the theme: its colour is set again on each apply.
void mute(QLabel* label)
{
    auto apply = [label] {
        // Changes one role in a copy of the label's palette, so its other colours stay as they
        // are.
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, slot("muted_foreground"));
        label->setPalette(palette);
    };
    apply();
    // The label is also the context of the connection, so Qt drops it when the label is destroyed
    // and `apply` never runs with a dangling pointer.
    QObject::connect(&theme::Theme::global(), &theme::Theme::changed, label, apply);
}

// How a document is called: its title.
QString document_name(const NotebookPath& path)
{
    return QString::fromStdString(note_title(path));
}

// A row of a list: an icon and a text, the theme's hover and active fills.
class Row final : public QAbstractButton {
public:
    Row(const char* icon, QString text, int indent, QWidget* parent = nullptr)
        : QAbstractButton(parent), m_icon(icon), m_indent(indent)
    {
        setText(std::move(text));
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setFixedHeight(30);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFont(sized(font(), 14));
        connect(&theme::Theme::global(), &theme::Theme::changed, this, [this] { update(); });
    }
    void set_active(bool active)
    {
        if (active != m_active) {
            m_active = active;
            update();
        }
    }
    QSize sizeHint() const override { return QSize(160, 30); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(rect()).adjusted(6, 1, -6, -1);
        if (m_active || underMouse()) {
            QPainterPath shape;
            shape.addRoundedRect(area, 6, 6);
            painter.fillPath(shape, slot(m_active ? "sidebar_accent" : "list_hover"));
        }
        const QColor ink = slot(m_active ? "sidebar_accent_foreground" : "sidebar_foreground");
        int x = 14 + m_indent * 14;
        if (m_icon) {
            const QPixmap pixmap = icons::icon_pixmap(m_icon, 16, ink, devicePixelRatioF());
            painter.drawPixmap(x, (height() - 16) / 2, pixmap);
            x += 24;
        }
        painter.setPen(ink);
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, width() - x - 12);
        painter.drawText(QRect(x, 0, width() - x - 12, height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
    }
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave)
            update();
        return QAbstractButton::event(event);
    }

private:
    const char* m_icon;
    int m_indent;
    bool m_active = false;
};

// ----- Empty states and content.

// A centred column: an icon, a title and a muted line.
QWidget* empty_state(const char* icon, const QString& title, const QString& line, const char* name)
{
    // Returned without a parent, for the caller to place. The object name tells two states with
    // the same look apart, such as "loading-tasks" and "no-tasks".
    auto* widget = new QWidget;
    widget->setObjectName(QString::fromLatin1(name));
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(10);
    // One part of the free height goes above the content and two parts below: with 300 pixels to
    // spare, 100 above and 200 below, a little over the middle.
    column->addStretch(1);
    auto* picture = icons::icon(icon, 36);
    auto* holder = new QHBoxLayout;
    holder->addStretch(1);
    holder->addWidget(picture);
    holder->addStretch(1);
    column->addLayout(holder);
    // An empty text makes no label at all, so the column's spacing leaves no gap for it. Both
    // callers here pass a title and no line.
    if (!title.isEmpty()) {
        auto* heading = text_label(title, 18, QFont::DemiBold);
        heading->setAlignment(Qt::AlignCenter);
        column->addWidget(heading);
    }
    if (!line.isEmpty()) {
        auto* detail = text_label(line, 14);
        detail->setAlignment(Qt::AlignCenter);
        detail->setWordWrap(true);
        mute(detail);
        column->addWidget(detail);
    }
    column->addStretch(2);
    // The icon takes the muted colour too.
    auto apply = [picture] {
        QPalette palette = picture->palette();
        palette.setColor(QPalette::WindowText, slot("muted_foreground"));
        picture->setPalette(palette);
    };
    apply();
    // The picture is the context, so the connection ends with it, even if the rest of the widget
    // is still there.
    QObject::connect(&theme::Theme::global(), &theme::Theme::changed, picture, apply);
    return widget;
}

// The open note in a plain text editor, on a page as wide as a sheet.
class SimpleNote final : public QWidget, public FrameView {
public:
    // Builds the editor without any text. m_input is null until the first apply_frame, so a change
    // before that is not sent anywhere.
    explicit SimpleNote(Workspace& w) : m_workspace(w)
    {
        setObjectName(QStringLiteral("document-view"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(24, 24, 24, 0);
        row->addStretch(1);
        m_edit = new QPlainTextEdit;
        m_edit->setObjectName(QStringLiteral("markdown-editor"));
        m_edit->setFrameShape(QFrame::NoFrame);
        m_edit->setMaximumWidth(760);
        m_edit->setMinimumWidth(0);
        m_edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        m_edit->setFont(sized(m_edit->font(), 16));
        m_edit->viewport()->setAutoFillBackground(false);
        m_edit->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
        // With a stretch of 100 against 1 on each side the editor takes nearly all the width until
        // it reaches 760; the rest then goes to the sides and centres it. A view 1000 wide has 952
        // inside the margins, which leaves about 96 on each side.
        row->addWidget(m_edit, 100);
        row->addStretch(1);
        // Only the user's edits reach the note: the editor's own form of a
        // text it was given (line ends, spaces) never changes the file.
        connect(m_edit, &QPlainTextEdit::textChanged, this, [this] {
            // setPlainText in pull() emits textChanged before it returns. Without this flag the
            // editor's own form of the text would go straight back to the note.
            if (m_pulling || !m_input)
                return;
            // Stored before set_text: if the input reports the change at once, pull() finds the
            // same text and returns, so the editor is not reloaded under the user's cursor.
            m_seen = m_edit->toPlainText();
            m_input->set_text(m_seen);
        });
    }
    void apply_frame(const Frame&) override
    {
        // The workspace may hold another input than on the last frame, or none, so the pointer is
        // compared each time.
        TextInput* input = m_workspace.pages.markdown.get();
        if (input != m_input.data()) {
            // Cuts only the links from the old input to this view. Left in place, changes to the
            // old input would still call pull().
            if (m_input)
                disconnect(m_input, nullptr, this, nullptr);
            m_input = input;
            // Marks that nothing of this input has been shown yet, so pull() loads its text even
            // if it equals the last one.
            m_seen_set = false;
            if (input)
                connect(input, &TextInput::text_changed, this, [this] { pull(); });
        }
        // Set on each frame, since the right to write can change while the note stays open.
        // Without a session the editor is read-only.
        m_edit->setReadOnly(!m_workspace.session || !m_workspace.session->writable());
        // Cheap when nothing changed, as equal texts return at once.
        pull();
    }

private:
    void pull()
    {
        // setPlainText would reset the cursor and the undo history, so a text that is already
        // shown is not loaded again. m_seen_set tells "nothing shown yet" from "an empty text was
        // shown".
        if (!m_input || (m_seen_set && m_input->text() == m_seen))
            return;
        // Keeps the model's text and not the editor's. For "a\r\nb" the editor gives back "a\nb";
        // compared with that, the note would look changed on each frame.
        m_seen = m_input->text();
        m_seen_set = true;
        m_pulling = true;
        m_edit->setPlainText(m_seen);
        m_pulling = false;
    }
    Workspace& m_workspace;
    QPlainTextEdit* m_edit;
    // Becomes null by itself when the input is destroyed, so the view does not keep a dangling
    // pointer between frames.
    QPointer<TextInput> m_input;
    // The model's text as last shown or sent.
    QString m_seen;
    bool m_seen_set = false;
    // True only while pull() loads a text into the editor.
    bool m_pulling = false;
};

// The tasks of a board as list rows, read from the workspace's own list
// (never copied: a board may hold many thousand tasks); the view asks only
// for the rows it shows and resets the model when the list is replaced.
class TaskRows final : public QAbstractListModel {
public:
    // Keeps a reference and no copy, so the list passed in has to outlive the model.
    TaskRows(const SharedTasks& tasks, QObject* parent) : QAbstractListModel(parent), m_tasks(tasks) {}
    int rowCount(const QModelIndex& parent = {}) const override
    {
        // The list is flat: a valid parent is a row, and rows have no children.
        return parent.isValid() ? 0 : int(m_tasks.size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // The title is all that goes through the roles. The delegate reads the completion and the
        // document straight from the task, through at().
        if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
            return {};
        const TaskReference* task = at(index.row());
        return task ? QVariant(QString::fromStdString(task->title)) : QVariant();
    }
    const TaskReference* at(int row) const
    {
        // The list may already be replaced while the view still knows the old rows. If it shrinks
        // from 5 tasks to 3, a late request for row 4 gets null and not a read past the end. The
        // pointer holds only until the next replacement.
        return row >= 0 && std::size_t(row) < m_tasks.size() ? &m_tasks[std::size_t(row)] : nullptr;
    }
    void replaced()
    {
        // Nothing stands between the two calls, because the list has changed already; the reset
        // only makes the view ask for the count and the rows again. Call it after the replacement,
        // not before.
        beginResetModel();
        endResetModel();
    }

private:
    // The workspace's own handle, which follows each new list.
    const SharedTasks& m_tasks;
};

// One task row: a ring while open, a filled disc with a tick when done, the
// title and, on the board of all tasks, the document.
class TaskRowDelegate final : public QStyledItemDelegate {
public:
    // `document_only` leaves out the document's name, which would be the same on all the rows of
    // one document's list.
    TaskRowDelegate(const TaskRows& rows, bool document_only, QObject* parent)
        : QStyledItemDelegate(parent), m_rows(rows), m_document_only(document_only)
    {
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // One height whatever the task, which the view's uniform item sizes depend on.
        return { option.rect.width(), 40 };
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const TaskReference* task = m_rows.at(index.row());
        if (!task)
            return;
        // The view uses one painter for its rows, so the pen, brush and font set here must not
        // leak into the next row.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect row = option.rect.adjusted(4, 0, -4, 0);
        // A square of 15 inside a box of 18, with 1.5 free on each side: the ring's pen, 1.5 wide,
        // stays within the box. The box starts at the row's left edge and is centred on its
        // height.
        const QRectF disc(row.left() + 1.5, row.center().y() - 9 + 1.5, 15, 15);
        if (task->completed) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(slot("primary"));
            painter->drawEllipse(disc);
            // The tick is made at the device's pixel ratio to stay sharp on dense screens; a
            // painter without a device counts as 1.
            const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
            // A tick of 12 in the box of 18 leaves 3 on each side, hence 3 from the left and 6
            // above the centre.
            painter->drawPixmap(QPointF(row.left() + 3, row.center().y() - 6),
                icons::icon_pixmap("icons/check.svg", 12, slot("primary_foreground"), ratio));
        } else {
            painter->setPen(QPen(slot("muted_foreground"), 1.5));
            painter->setBrush(Qt::NoBrush);
            painter->drawEllipse(disc);
        }
        const QColor text = option.palette.color(QPalette::WindowText);
        // The same colour at 60 percent opacity, so muted text follows the view's own text colour.
        QColor muted = text;
        muted.setAlphaF(0.6);
        // The right limit of the title. It moves left when a document name is drawn, so the name
        // has to come first.
        int right = row.right();
        if (!m_document_only) {
            const QFont small = sized(option.font, 13);
            painter->setFont(small);
            painter->setPen(muted);
            const QString where = document_name(task->document);
            // The name takes its natural width, but at most a third of the row. In a row 600 wide
            // a name of 120 gets 120 and a name of 350 is cut to 200; the title then ends 10
            // pixels before it.
            const int width = std::min(QFontMetrics(small).horizontalAdvance(where), row.width() / 3);
            painter->drawText(QRect(right - width, row.top(), width, row.height()), Qt::AlignVCenter | Qt::AlignRight,
                QFontMetrics(small).elidedText(where, Qt::ElideRight, width));
            right -= width + 10;
        }
        const QFont title = sized(option.font, 15);
        painter->setFont(title);
        painter->setPen(task->completed ? muted : text);
        // The box of the ring, 18, and a gap of 10.
        const int left = row.left() + 18 + 10;
        // In a very narrow row the limit can fall left of the title's start; the width then stays
        // at 0 instead of going negative.
        painter->drawText(QRect(left, row.top(), std::max(0, right - left), row.height()),
            Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
            QFontMetrics(title).elidedText(QString::fromStdString(task->title), Qt::ElideRight, right - left));
        painter->restore();
    }

private:
    const TaskRows& m_rows;
    bool m_document_only;
};

// The tasks of a board. While the board's listing runs and nothing is
// listed yet, the loading line shows in place of the empty state.
class TaskList final : public QWidget, public FrameView {
public:
    // Sets up the list only. The loading line or the empty state is made in apply_frame, when the
    // number of tasks is known.
    TaskList(Workspace& w, bool document_only) : m_workspace(w), m_document_only(document_only)
    {
        setObjectName(QStringLiteral("task-board"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(32, 20, 32, 0);
        column->setSpacing(12);
        m_rows = new TaskRows(document_only ? w.document_tasks : w.tasks, this);
        m_list = new QListView;
        m_list->setObjectName(QStringLiteral("task-rows"));
        m_list->setModel(m_rows);
        // setItemDelegate does not take ownership, so the list is made the delegate's parent.
        m_list->setItemDelegate(new TaskRowDelegate(*m_rows, document_only, m_list));
        // Lets the view measure one row and use that size for the others, which keeps a list of
        // many thousand tasks quick to lay out.
        m_list->setUniformItemSizes(true);
        m_list->setFrameShape(QFrame::NoFrame);
        m_list->setSelectionMode(QAbstractItemView::NoSelection);
        m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        m_list->setAutoFillBackground(false);
        m_list->viewport()->setAutoFillBackground(false);
        m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
        column->addWidget(m_list, 1);
    }
    void apply_frame(const Frame&) override
    {
        // A single document's list never counts as loading; only the board of all tasks waits for
        // the listing.
        const bool loading = !m_document_only && tasks_loading(m_workspace);
        // The board's list is replaced only by its listing, which counts;
        // a task list's own tasks are few and compared.
        const bool replaced = m_document_only ? m_workspace.document_tasks != m_document_tasks
                                              : m_workspace.task_listing.version != m_version;
        // m_shown lets the first call through. On a fresh board the version can still be 0 and
        // loading false, equal to the starting values, and without the flag the empty state would
        // not be built.
        if (m_shown && loading == m_loading && !replaced)
            return;
        m_shown = true;
        m_loading = loading;
        if (replaced) {
            // A copy to compare with on the next frame; the board needs only the version number.
            if (m_document_only)
                m_document_tasks = m_workspace.document_tasks;
            m_version = m_workspace.task_listing.version;
            m_rows->replaced();
        }
        // Deleting the widget also takes it out of the layout. The state is made anew each time,
        // so a loading line gives way to the empty state or to the rows.
        delete m_empty;
        m_empty = nullptr;
        const bool empty = m_rows->rowCount() == 0;
        // Hidden when empty, so that the state widget gets the whole column.
        m_list->setVisible(!empty);
        if (!empty)
            return;
        // While the first listing runs the board shows "loading-tasks"; if it ends without a task,
        // `loading` turns false, the check above lets the frame through and "no-tasks" takes its
        // place.
        m_empty = loading ? empty_state("icons/list-checks.svg", qt(locale::tr("Wczytywanie…")), {}, "loading-tasks")
                          : empty_state("icons/list-checks.svg", qt(locale::tr("Brak zadań")), {}, "no-tasks");
        // The cast holds because the constructor installs a QVBoxLayout. The state goes in front
        // of the hidden list.
        static_cast<QVBoxLayout*>(layout())->insertWidget(0, m_empty, 1);
        // A widget added to a parent that is already visible does not appear at once without this
        // call.
        m_empty->show();
    }

private:
    Workspace& m_workspace;
    bool m_document_only;
    TaskRows* m_rows;
    QListView* m_list;
    QPointer<QWidget> m_empty;
    bool m_shown = false;
    bool m_loading = false;
    std::uint64_t m_version = 0;
    std::vector<TaskReference> m_document_tasks;
};

} // namespace



QWidget* simple_document_view(Workspace& w)
{
    // Without an open document the slot still gets a widget, just a blank one.
    if (!w.session || !w.session->editor())
        return new QWidget;
    const auto& editor = *w.session->editor();
    // The path decides first. Only a document that is not a canvas has its text examined to see
    // whether it is a task list.
    if (editor.document.path().is_canvas())
        return tavrik_desktop::workspace::canvas::view::canvas_view(w, true);
    // Judged once, from the text at this moment: typing later does not turn an existing view into
    // another kind.
    if (is_task_list_document(editor.document.path(), editor.text))
        return new TaskList(w, true);
    return new SimpleNote(w);
}

QWidget* simple_task_board(Workspace& w)
{
    return new TaskList(w, false);
}

void use_simple_views(ContentSlots& views)
{
    // Captures nothing: the workspace comes with the context of each call, so the same slots can
    // serve more than one window.
    views.document_view = [](const SlotContext& c) { return simple_document_view(c.workspace); };
    views.task_board = [](const SlotContext& c) { return simple_task_board(c.workspace); };
}

WindowOptions with_simple_views(WindowOptions options)
{
    // `options` is the function's own copy. Only the two slots are overwritten, and the caller's
    // other options come back unchanged.
    use_simple_views(options.views);
    return options;
}

} // namespace tavrik_desktop::workspace::view::testing
