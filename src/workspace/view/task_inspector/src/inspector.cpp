/*
 * Builds the details panel of the selected task once and then keeps its widgets in step with the
 * draft in the workspace's inspector. User actions change that draft or go through a gate port,
 * and the workspace's change signal schedules a refresh() that copies the draft back into the
 * widgets. Changes within one turn of the event loop are merged into one refresh, and placing the
 * native description page waits for a further turn so that the layout has settled. While a
 * completion ink runs, a timer calls refresh() directly to draw its frames. The workspace is held
 * weakly, so handlers check it before use.
 */
#include "tavrik_desktop/workspace/view/task_inspector/inspector.h"
#include "tavrik_desktop/locale/qt_text.h"

#include "tavrik_common/local_time.h"
#include "tavrik_desktop/components/button.h"
#include "tavrik_desktop/components/input.h"
#include "tavrik_desktop/icons/icon.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/modal/placement.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/desktop_state/paths.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/task_board/commands.h"
#include "tavrik_desktop/workspace/task_fields/field_views.h"
#include "tavrik_desktop/workspace/task_fields/popovers.h"
#include "tavrik_desktop/workspace/view/frame.h"
#include "tavrik_desktop/workspace/view/panel_divider.h"
#include "tavrik_desktop/workspace/view/slots.h"
#include "tavrik_desktop/workspace/view/task_inspector/deadline_picker.h"
#include "tavrik_desktop/workspace/view/task_inspector/rules.h"
#include "tavrik_desktop/workspace/view/task_list/completion_button.h"
#include "tavrik_desktop/workspace/view/note/tall_document.h"
#include "tavrik_desktop/workspace/view/task_list/toggle.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_task_ink/reduced_motion.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTextBrowser>

namespace tavrik_desktop::workspace::view::task_inspector {

using task_fields::keep_styled;

namespace {

// Works on a copy, so the family and other traits of the given font stay and the caller has to set
// the result on its widget.
QFont sized(QFont font, int pixels, int weight = QFont::Normal)
{
    font.setPixelSize(pixels);
    font.setWeight(QFont::Weight(weight));
    return font;
}

QColor colour(theme::Hsla theme::Colours::*slot) { return theme::to_qcolor(theme::kit().colours.*slot); }

// The double duration keeps the fraction: 250 ms gives 0.25, where whole seconds would give 0 and
// the ink's end could not be timed.
double seconds_since(task_ink::Instant start, task_ink::Instant now)
{
    return std::chrono::duration<double>(now - start).count();
}

// The round completion button of the inspector, as the rows draw theirs.
class CompletionButton final : public QWidget {
public:
    CompletionButton()
    {
        setObjectName(QStringLiteral("inspector-task-completion"));
        setFixedSize(22, 22);
        setCursor(Qt::PointingHandCursor);
        // StrongFocus lets Tab reach the button, which the key handling below depends on.
        setFocusPolicy(Qt::StrongFocus);
        // Makes Qt repaint when the pointer enters or leaves. Without it the hover look, read from
        // underMouse() while painting, would go stale.
        setAttribute(Qt::WA_Hover, true);
    }
    std::function<void()> clicked;
    void set_state(bool done, double progress)
    {
        // refresh() calls this on ink frames and on unrelated workspace changes alike; an
        // unchanged state costs no repaint.
        if (done == m_done && progress == m_progress)
            return;
        m_done = done;
        m_progress = progress;
        update();
    }
    bool done() const { return m_done; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        task_list::paint_completion_button(painter, QRectF(rect()), m_done, m_progress, underMouse());
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The release has to fall inside the button, so pressing and then dragging away cancels
        // the click.
        if (rect().contains(event->position().toPoint()) && clicked)
            clicked();
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // Other keys go to QWidget, which leaves them unaccepted so that the parents can handle
        // them.
        if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) && clicked)
            clicked();
        else
            QWidget::keyPressEvent(event);
    }

private:
    bool m_done = false;
    double m_progress = 1;
};

// The title as text: clicking it edits it; the strike runs over it while
// the completion ink does.
class TitleText final : public QLabel {
public:
    TitleText()
    {
        setObjectName(QStringLiteral("edit-task-title"));
        // A title is the user's text. With the label's default format, a title containing tags
        // could be drawn as rich text.
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setCursor(Qt::IBeamCursor);
        setFocusPolicy(Qt::StrongFocus);
        setMinimumHeight(32);
        setMinimumWidth(0);
        // The width hint is ignored, so a long title wraps within the panel and does not widen it.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        QFont font = sized(this->font(), 22, QFont::DemiBold);
        setFont(font);
        setContentsMargins(0, 2, 0, 2);
    }
    // Called on a mouse release or on Return, Enter or Space; while it is unset, keys go to the
    // label as usual.
    std::function<void()> clicked;
    // The strike's share of the width, none without a running ink.
    void set_strike(std::optional<double> fraction)
    {
        if (fraction == m_strike)
            return;
        m_strike = fraction;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // The label draws its text first, so that the strike lies on top of it.
        QLabel::paintEvent(event);
        if (!m_strike || *m_strike <= 0)
            return;
        QPainter painter(this);
        painter.setPen(QPen(palette().color(QPalette::WindowText), 1));
        const QFontMetrics metrics(font());
        // The full length is the title's width on one line, cut to the label's width. In a label
        // 300 wide, a title of 180 at fraction 0.5 gets a line of 90; a wrapped title measuring
        // 500 gets 150.
        const int line_width = std::min(width(), metrics.horizontalAdvance(text()));
        // Capping the height at 28 keeps the strike on the first line of a wrapped title. With the
        // 2 px top margin and 28 or more of content, y is 2 + 14 = 16.
        const double y = contentsRect().top() + std::min(contentsRect().height(), 28) / 2.0;
        painter.drawLine(QPointF(0, y), QPointF(line_width * *m_strike, y));
    }
    void mouseReleaseEvent(QMouseEvent*) override
    {
        if (clicked)
            clicked();
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) && clicked)
            clicked();
        else
            QLabel::keyPressEvent(event);
    }

private:
    // Set only while the ink runs. The lasting strike of a completed title is the font's
    // strikeOut, which refresh() sets once the ink is gone.
    std::optional<double> m_strike;
};

// Reports the title input's losing the focus to its model.
class FocusOut final : public QObject {
public:
    // The parent owns the filter, so giving it the watched widget as parent ends both together.
    // The callback must be set, as it is called without a check.
    FocusOut(QObject* parent, std::function<void()> lost) : QObject(parent), m_lost(std::move(lost)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusOut)
            m_lost();
        // The filter only observes: the event goes on to the input, which still has to handle its
        // own loss of focus.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_lost;
};

// The description as read-only Markdown. It is outside text: raw HTML is
// not read, links are not followed, pictures load only from inside the
// task's notebook.
class DescriptionPreview final : public QTextBrowser {
public:
    DescriptionPreview()
    {
        setObjectName(QStringLiteral("task-description-preview"));
        // With links off, a click merely emits anchorClicked, and nothing here is connected to
        // that signal.
        setOpenLinks(false);
        setOpenExternalLinks(false);
        setFrameShape(QFrame::NoFrame);
        setReadOnly(true);
        setViewportMargins(12, 8, 12, 8);
        setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
        document()->setDocumentMargin(0);
    }
    void show_markdown(const QString& markdown, const std::filesystem::path& root, const std::filesystem::path& folder)
    {
        // refresh() may call this many times a second during an ink, so the same input must not be
        // parsed again. Root and folder belong to the comparison because the same text can point
        // to other pictures in another place.
        if (markdown == m_shown && root == m_root && folder == m_folder)
            return;
        // Stored before the document is built, because loadResource() resolves the pictures
        // against m_root and m_folder.
        m_shown = markdown;
        m_root = root;
        m_folder = folder;
        QFont font = this->font();
        font.setPixelSize(14);
        // Read in the background, as a description may be long; one too tall
        // for Qt's layout shows a message instead.
        m_guard->show_built([markdown, font] {
            auto* doc = new QTextDocument;
            doc->setUndoRedoEnabled(false);
            doc->setDocumentMargin(0);
            doc->setDefaultFont(font);
            doc->setMarkdown(markdown,
                QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub | QTextDocument::MarkdownNoHTML));
            return doc;
        });
    }

protected:
    // A refusal is an empty image, not a null value: on null the document
    // would read the file itself.
    QVariant loadResource(int type, const QUrl& name) override
    {
        // Refuses what is not an image, such as a style sheet, and refuses images too while no
        // root has been set.
        if (type != QTextDocument::ImageResource || m_root.empty())
            return QVariant(QImage());
        std::filesystem::path file;
        // A file URL gives its own path, and a name without a scheme is taken from the task's
        // folder: "img/a.png" in folder "notes/trip" becomes "notes/trip/img/a.png". Another
        // scheme, such as http, leaves the path empty and is refused below.
        if (name.isLocalFile())
            file = std::filesystem::path(name.toLocalFile().toStdString());
        else if (name.scheme().isEmpty() && !name.path().isEmpty())
            file = m_folder / std::filesystem::path(name.path().toStdString());
        // The check has to follow the joining: a name with ".." can lead out of the folder, and an
        // absolute path replaces the folder altogether.
        if (file.empty() || !desktop_state::resolved_within(file, m_root))
            return QVariant(QImage());
        const QVariant loaded = QTextBrowser::loadResource(type, QUrl::fromLocalFile(QString::fromStdString(file.string())));
        return loaded.isNull() ? QVariant(QImage()) : loaded;
    }

private:
    view::note::TallDocumentGuard* m_guard = new view::note::TallDocumentGuard(*this);
    QString m_shown;
    std::filesystem::path m_root;
    std::filesystem::path m_folder;
};

// A labelled property: the caption, 8 px, then the control.
QWidget* field(QLabel*& caption, QWidget* control)
{
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    caption = new QLabel;
    caption->setObjectName(QStringLiteral("inspector-caption"));
    caption->setFont(sized(caption->font(), 12, QFont::DemiBold));
    column->addWidget(caption);
    column->addWidget(control);
    return box;
}

// Keeps no second copy of the draft: the widgets are filled from the workspace on refresh, and the
// flags at the end hold only what has to last between two event loop turns or two refreshes. The
// child widgets belong to the Qt parent tree, hence the plain pointers.
class TaskInspector final : public QScrollArea, public FrameView {
public:
    TaskInspector(Workspace& workspace, bool show_task_page, InspectorPorts ports)
        : m_workspace(&workspace), m_show_task_page(show_task_page), m_ports(std::move(ports))
    {
        setObjectName(QStringLiteral("task-inspector"));
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // refresh() and toggle_completion() use the clock without a check, so either the caller or
        // the workspace's ports must supply one.
        if (!m_ports.clock)
            m_ports.clock = workspace.ports().dust_clock;
        // Must come before the connections and the first refresh(), which use the widgets made
        // here without checking them.
        build();
        keep_styled(this, QStringLiteral(
            "QScrollArea#task-inspector, QWidget#inspector-content { background: @sidebar; }"
            "QLabel#inspector-caption, QLabel#description-caption { color: @muted_foreground; }"
            "QLabel#edit-task-title { color: @foreground; }"
            "QLabel#edit-task-title[placeholder=\"true\"] { color: @muted_foreground; }"
            "QLabel#edit-task-title:focus { color: @primary; }"
            "QLineEdit#task-title-input { background: transparent; border: none; color: @foreground; }"
            "QWidget#task-description-box { background: @secondary; border: 1px solid @border; border-radius: 9px; }"
            "QLabel#task-description-empty { color: @muted_foreground; }"
            "QPlainTextEdit#task-description-input { background: transparent; border: none; color: @foreground; }"
            "QWidget#description-modes { background: @secondary; border-radius: 6px; }"));
        connect(&workspace, &Workspace::changed, this, [this] { schedule_refresh(); });
        // Made before the first refresh(), which starts the timer if an ink is already running
        // when the panel is built. An interval of 16 ms is about 60 frames a second.
        m_ink_timer = new QTimer(this);
        m_ink_timer->setInterval(16);
        connect(m_ink_timer, &QTimer::timeout, this, [this] { ink_frame(); });
        refresh();
    }

    // Refreshes at once and does not queue, so the panel is already right for the frame being
    // applied; a refresh still waiting is thereby done with.
    void apply_frame(const Frame& frame) override
    {
        m_show_task_page = frame.task_page_shown;
        refresh();
    }

    // Copies the draft and the rules' answers into the widgets. It can be repeated freely: costly
    // steps compare first and act on a difference. Without a workspace or a selected task it
    // returns and leaves the widgets as they were.
    void refresh()
    {
        // Cleared before the early return, so a refresh without a task does not block later ones.
        // A queued call that finds the flag cleared does nothing.
        m_refresh_pending = false;
        Workspace* w = m_workspace;
        if (!w || !w->inspector.selected_task)
            return;
        const TaskReference& task = *w->inspector.selected_task;
        const bool dirty = task_is_dirty(*w);
        const bool writable = task_board::can_edit_task(*w, task);
        const Chrome shown = chrome(w->task_window, writable, w->preferences.show_editor_modes, dirty);
        const task_ink::Instant now = m_ports.clock->now();
        const auto& ink = w->completion_ink.inspector_ink;

        // The constructor's refresh runs before the panel has a parent, so the width waits for a
        // later refresh, when there is a parent width to measure against.
        if (!shown.full_width && parentWidget())
            setFixedWidth(int(details_panel_width(w->details_width, double(parentWidget()->width()))));
        else if (shown.full_width)
            setMinimumWidth(0);

        // Completion and title.
        const double t = ink ? ink->ink_time(now) : 0.0;
        // Without an ink, t is 0, which would look like the first moment of one. check_progress is
        // therefore also told whether an ink exists.
        m_completion->set_state(completion_shown_done(ink, w->inspector.completed, now),
            task_ink::check_progress(ink.has_value(), t));
        // The timer is started from here and not from the click, so an ink that was already in the
        // workspace when the panel appeared is animated as well.
        if (ink && !m_ink_timer->isActive())
            m_ink_timer->start();
        const QString title = w->inspector.title_input->text();
        // A title of spaces alone counts as blank and shows the placeholder, while other titles
        // are shown untrimmed.
        const bool blank = title.trimmed().isEmpty();
        const QString shown_title = blank ? qt(locale::tr("Tytuł zadania")) : title;
        if (m_title->text() != shown_title)
            m_title->setText(shown_title);
        if (m_title->property("placeholder").toBool() != blank) {
            // Qt matches property selectors when a widget is polished, so the placeholder colour
            // changes only after unpolish and polish.
            m_title->setProperty("placeholder", blank);
            m_title->style()->unpolish(m_title);
            m_title->style()->polish(m_title);
        }
        QFont title_font = m_title->font();
        // The font's strike waits until the ink is over. During the ink TitleText draws a growing
        // line, and a full strike under it would hide the movement.
        const bool struck = w->inspector.completed && !ink;
        if (title_font.strikeOut() != struck) {
            title_font.setStrikeOut(struck);
            m_title->setFont(title_font);
        }
        m_title->set_strike(ink ? std::optional<double>(task_ink::strike_fraction(t)) : std::nullopt);
        // The label and the input share one place, and editing_title decides which of them is
        // shown. The input is made visible before it is given the focus below.
        m_title->setVisible(!w->inspector.editing_title);
        m_title_input->setVisible(w->inspector.editing_title);
        // Used up once per request from edit_title(). Setting the focus on each refresh would pull
        // it back from wherever the user had moved it.
        if (w->inspector.editing_title && m_focus_title) {
            m_focus_title = false;
            m_title_input->setFocus(Qt::MouseFocusReason);
        }
        m_close->setVisible(shown.close_button);
        const QString tooltip = qt(close_tooltip(dirty));
        if (m_close->toolTip() != tooltip)
            m_close->setToolTip(tooltip);

        // Deadline.
        m_deadline_caption->setText(qt(deadline_caption(locale::is_english())));
        const std::optional<QDate>& day = w->inspector.due_calendar->selected();
        std::optional<std::string> due;
        if (day) {
            // The time reaches the label only if a day is chosen and due_value accepts the draft.
            // 5 March 2025 at 14:30 reads "05.03.2025 · 14:30"; with a refused time it reads
            // "05.03.2025".
            const DueValue value = due_value(*w);
            if (value.ok())
                due = value.due;
        }
        const QString label = deadline_label(day, due, w->ports().local_zone());
        if (m_deadline->text() != label)
            m_deadline->setText(label);
        task_fields::set_task_field_highlighted(m_deadline, day.has_value());

        m_fields->refresh(writable);

        // Description.
        m_description_caption->setText(qt(description_caption(locale::is_english())));
        m_modes->setVisible(shown.mode_switch);
        const bool markdown = w->inspector.description_mode == preferences::EditorMode::Markdown;
        // The stored mode starts unset, so the first refresh sets up both buttons; later ones
        // redraw the icons when the mode has changed.
        if (m_shown_mode != std::optional<bool>(markdown)) {
            m_shown_mode = markdown;
            for (int index = 0; index < 2; ++index) {
                // Button 0 is the visual mode and button 1 Markdown. In visual mode, index 0
                // compares false with false and becomes the current one; index 1 compares true
                // with false and does not.
                const bool current = (index == 1) == markdown;
                QPushButton* button = m_mode_buttons[index];
                components::button::set_selected(button, current);
                button->setIcon(QIcon(icons::icon_pixmap(button->property("modeIcon").toString().toStdString(), 14,
                    colour(current ? &theme::Colours::foreground : &theme::Colours::muted_foreground),
                    devicePixelRatioF())));
            }
        }
        // Kept in a member because place_page() reads it later, after the layout has run.
        m_content = description_content(w->inspector.description_mode, m_show_task_page);
        const QString text = w->inspector.description_input->text();
        const bool preview = m_content == DescriptionContent::Preview || m_content == DescriptionContent::PreviewUnderPage;
        const bool empty = text.trimmed().isEmpty();
        // In a preview either the hint or the rendered text is shown, depending on whether the
        // description is blank. With PageOnly neither appears, and the box is left to the page.
        m_empty->setVisible(preview && empty);
        m_preview->setVisible(preview && !empty);
        if (preview && !empty)
            m_preview->show_markdown(text, task.root, task.root / task.document.parent());
        m_input->setVisible(m_content == DescriptionContent::Input);
        // Text typed here has already reached the draft, so the two are equal and nothing is set.
        // Setting it regardless would reset the cursor and the undo history on each refresh.
        if (m_content == DescriptionContent::Input && m_input->toPlainText() != text) {
            // setPlainText emits textChanged; the flag keeps that handler from writing the text
            // just read back into the draft.
            m_pulling = true;
            m_input->setPlainText(text);
            m_pulling = false;
        }
        m_host->setVisible(m_content == DescriptionContent::PreviewUnderPage || m_content == DescriptionContent::PageOnly);
        // The host is outside the box's layout, so its place above the preview depends on the
        // stacking order alone.
        m_host->raise();

        m_save->setVisible(shown.save_button);
        // The changes of visibility above move things only once the layout has run, so the page is
        // placed afterwards.
        schedule_place();
    }

private:
    // Creates the widgets and their handlers, once, from the constructor. Texts that depend on the
    // draft, and the section captions, stay empty here and are filled in by refresh().
    void build()
    {
        auto* content = new QWidget;
        content->setObjectName(QStringLiteral("inspector-content"));
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(0);

        // Header.
        auto* header = new QHBoxLayout;
        header->setSpacing(12);
        m_completion = new CompletionButton;
        m_completion->clicked = [this] { toggle_completion(); };
        auto* completion_box = new QVBoxLayout;
        // The 5 px centre the 22 px button on the first 32 px of the title: (32 - 22) / 2 = 5. The
        // stretch below keeps it there when the title wraps.
        completion_box->setContentsMargins(0, 5, 0, 0);
        completion_box->addWidget(m_completion);
        completion_box->addStretch(1);
        header->addLayout(completion_box);
        auto* title_area = new QVBoxLayout;
        title_area->setContentsMargins(0, 0, 0, 0);
        m_title = new TitleText;
        m_title->clicked = [this] { edit_title(); };
        title_area->addWidget(m_title);
        m_title_input = new QLineEdit;
        m_title_input->setObjectName(QStringLiteral("task-title-input"));
        m_title_input->setFrame(false);
        m_title_input->setFixedHeight(32);
        m_title_input->setFont(sized(m_title_input->font(), 22, QFont::DemiBold));
        // Bound straight to the draft's input, so typing a title needs no handler in this class.
        if (m_workspace)
            components::bind(m_title_input, m_workspace->inspector.title_input.get());
        QPointer<Workspace> weak = m_workspace;
        // Holds its own weak pointer and not the panel, so it reads no member of the panel if the
        // focus goes while the panel is being torn down. The editing_title check skips the focus
        // loss that follows when refresh() hides the input after editing has ended.
        m_title_input->installEventFilter(new FocusOut(m_title_input, [weak] {
            if (weak && weak->inspector.editing_title)
                weak->inspector.title_input->lose_focus();
        }));
        m_title_input->hide();
        title_area->addWidget(m_title_input);
        header->addLayout(title_area, 1);
        auto* remove = components::button::icon("delete-task", "trash-2", locale::tr("Usuń zadanie"), false);
        connect(remove, &QPushButton::clicked, this, [this] { delete_task(); });
        header->addWidget(remove, 0, Qt::AlignTop);
        m_close = components::button::icon("close-task", "close", qt(close_tooltip(false)), false);
        // Closing passes no gate and asks nothing, even with unsaved changes; the tooltip for a
        // dirty draft has already said that they are discarded.
        connect(m_close, &QPushButton::clicked, this, [this] {
            if (!m_workspace)
                return;
            m_workspace->inspector.selected_task.reset();
            m_workspace->error.reset();
            m_workspace->notify();
        });
        header->addWidget(m_close, 0, Qt::AlignTop);
        column->addLayout(header);
        column->addSpacing(20);

        // Deadline, then the fields, 16 px apart.
        m_deadline = task_fields::task_field_button("task-deadline", "icons/calendar.svg", QString());
        m_deadline_anchor.tracker(m_deadline);
        connect(m_deadline, &QPushButton::clicked, this, [this] { open_picker(); });
        column->addWidget(field(m_deadline_caption, m_deadline));
        column->addSpacing(16);
        m_fields = new task_fields::FieldSection(*m_workspace);
        column->addWidget(m_fields);

        // Description.
        column->addSpacing(16);
        auto* description_header = new QHBoxLayout;
        m_description_caption = new QLabel;
        m_description_caption->setObjectName(QStringLiteral("description-caption"));
        m_description_caption->setFont(sized(m_description_caption->font(), 12, QFont::DemiBold));
        description_header->addWidget(m_description_caption);
        description_header->addStretch(1);
        m_modes = new QWidget;
        m_modes->setObjectName(QStringLiteral("description-modes"));
        m_modes->setAttribute(Qt::WA_StyledBackground, true);
        auto* modes = new QHBoxLayout(m_modes);
        modes->setContentsMargins(2, 2, 2, 2);
        modes->setSpacing(4);
        // The order matters: refresh() takes index 1 as Markdown, and the tooltip below takes
        // index 0 as visual.
        const std::pair<const char*, preferences::EditorMode> mode_buttons[2] = {
            { "icons/eye.svg", preferences::EditorMode::Visual }, { "icons/code.svg", preferences::EditorMode::Markdown }
        };
        for (int index = 0; index < 2; ++index) {
            const auto [icon, mode] = mode_buttons[index];
            auto* button = components::button::secondary(components::ElementId("description-mode", std::uint64_t(index)),
                QString(), false);
            button->setFixedSize(28, 24);
            button->setIconSize(QSize(14, 14));
            // The icon's name is kept on the button because refresh() draws its pixmap anew, in
            // the colour for the selected or the unselected state.
            button->setProperty("modeIcon", QString::fromLatin1(icon));
            button->setToolTip(qt(index == 0 ? locale::tr("Wizualny") : locale::tr("Markdown")));
            connect(button, &QPushButton::clicked, this, [this, mode] { choose_mode(mode); });
            m_mode_buttons[index] = button;
            modes->addWidget(button);
        }
        description_header->addWidget(m_modes);
        column->addLayout(description_header);
        column->addSpacing(8);

        m_box = new QWidget;
        m_box->setObjectName(QStringLiteral("task-description-box"));
        m_box->setAttribute(Qt::WA_StyledBackground, true);
        // A fixed height keeps the panel from jumping when the box switches between hint, preview,
        // input and page. The 1 px margins leave room for the border, so 94 px remain for the
        // content.
        m_box->setFixedHeight(96);
        auto* stack = new QVBoxLayout(m_box);
        stack->setContentsMargins(1, 1, 1, 1);
        m_empty = new QLabel(qt(locale::tr("Dodaj opis zadania…")));
        m_empty->setObjectName(QStringLiteral("task-description-empty"));
        m_empty->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        m_empty->setContentsMargins(12, 8, 12, 8);
        m_empty->setFont(sized(m_empty->font(), 14));
        stack->addWidget(m_empty);
        m_preview = new DescriptionPreview;
        stack->addWidget(m_preview);
        m_input = new QPlainTextEdit;
        m_input->setObjectName(QStringLiteral("task-description-input"));
        m_input->setFrameShape(QFrame::NoFrame);
        m_input->setFont(sized(m_input->font(), 14));
        if (m_workspace)
            m_input->setPlaceholderText(m_workspace->inspector.description_input->placeholder());
        // Carries typing into the draft, the opposite way to refresh(). Without the m_pulling
        // check the two would feed each other.
        connect(m_input, &QPlainTextEdit::textChanged, this, [this] {
            if (!m_pulling && m_workspace)
                m_workspace->inspector.description_input->set_text(m_input->toPlainText());
        });
        stack->addWidget(m_input);
        // The page host: an invisible element over the whole box.
        m_host = new QWidget(m_box);
        m_host->setObjectName(QStringLiteral("task-page-host"));
        // Clicks pass through the host to whatever lies below it, since its purpose is to mark the
        // area for the page.
        m_host->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        m_host->installEventFilter(this);
        column->addWidget(m_box);

        column->addSpacing(16);
        m_save = components::button::primary("save-task", locale::tr("Zapisz"));
        connect(m_save, &QPushButton::clicked, this, [this] {
            gate_finishing([](Workspace& w) { task_list::save_inspected_task(w); });
        });
        column->addWidget(m_save);
        column->addStretch(1);
        setWidget(content);
        // The box is watched so that its resizing can size the host, which no layout does. The
        // host is watched as well, so its own resizing and showing ask for a new placement.
        m_box->installEventFilter(this);
        // Scrolling moves the content widget, while the host keeps its position within the box and
        // gets no move event. The page would stay behind without this.
        connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { schedule_place(); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Sizing the host sends it a resize event of its own, which comes back through this
        // filter; schedule_place() merges the two requests.
        if (watched == m_box && event->type() == QEvent::Resize)
            m_host->setGeometry(m_box->rect());
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show)
            schedule_place();
        // QScrollArea filters its content widget's events through this same method, so the base
        // call is needed for scrolling to follow the content's size.
        return QScrollArea::eventFilter(watched, event);
    }

    void resizeEvent(QResizeEvent* event) override
    {
        QScrollArea::resizeEvent(event);
        schedule_place();
    }
    void moveEvent(QMoveEvent* event) override
    {
        QScrollArea::moveEvent(event);
        schedule_place();
    }

    // Merges bursts: three notifications in one turn lead to one refresh. Using the panel as the
    // timer's context drops the call if the panel is deleted first.
    void schedule_refresh()
    {
        if (m_refresh_pending)
            return;
        m_refresh_pending = true;
        QTimer::singleShot(0, this, [this] {
            if (m_refresh_pending)
                refresh();
        });
    }

    // After the layout: the page goes over the box when the box lies wholly
    // in the visible area, and hides otherwise.
    void schedule_place()
    {
        if (m_place_pending)
            return;
        m_place_pending = true;
        QTimer::singleShot(0, this, [this] {
            // Cleared before placing, so a move or resize caused by the placement can queue
            // another round.
            m_place_pending = false;
            place_page();
        });
    }

    // Tells the port where the page belongs, or passes no bounds to hide it. In the plain preview
    // and input modes the port is not called from here.
    void place_page()
    {
        if (!m_workspace || !m_workspace->inspector.selected_task || !m_ports.place_task_page)
            return;
        if (m_content != DescriptionContent::PreviewUnderPage && m_content != DescriptionContent::PageOnly)
            return;
        QWidget* top = window();
        // The host and the viewport are both mapped to the window, so that they can be compared
        // and the port gets window coordinates. With a viewport from y 0 to 600, a 96 px box at
        // 550 ends at 646, is not wholly inside, and the page is hidden.
        const QRect bounds(m_host->mapTo(top, QPoint(0, 0)), m_host->size());
        const QRect visible(viewport()->mapTo(top, QPoint(0, 0)), viewport()->size());
        if (isVisible() && m_host->isVisible() && !bounds.isEmpty() && visible.contains(bounds))
            m_ports.place_task_page(*m_workspace, bounds, *top);
        else
            m_ports.place_task_page(*m_workspace, std::nullopt, *top);
    }

    // Without a port the action runs at once. A port may run it later, so actions receive the
    // workspace as an argument and guard the widgets they capture.
    void gate(std::function<void(Workspace&)> action)
    {
        if (!m_workspace)
            return;
        if (m_ports.gate)
            m_ports.gate(*m_workspace, std::move(action));
        else
            action(*m_workspace);
    }
    void gate_finishing(std::function<void(Workspace&)> action)
    {
        if (!m_workspace)
            return;
        if (m_ports.gate_finishing)
            m_ports.gate_finishing(*m_workspace, std::move(action));
        else
            action(*m_workspace);
    }

    // Ignored while an ink runs, so a second click cannot reverse a change whose animation is
    // still going. The ink is given the state being entered, the opposite of the current one, and
    // so has to be made before the toggle changes it.
    void toggle_completion()
    {
        Workspace* w = m_workspace;
        if (!w || w->completion_ink.inspector_ink)
            return;
        // The ink starts before the redraw that the toggle asks for.
        if (!task_ink::reduced_motion())
            w->completion_ink.inspector_ink = task_ink::ToggleInk::make(!w->inspector.completed, *m_ports.clock);
        // Runs with reduced motion too; there is then no ink, and the next refresh shows the final
        // state directly.
        workspace::toggle_inspector_completion(*w);
    }

    void ink_frame()
    {
        Workspace* w = m_workspace;
        // Stops the timer if the workspace has gone or the ink was removed elsewhere; refresh()
        // starts it again for a new ink.
        if (!w || !w->completion_ink.inspector_ink) {
            m_ink_timer->stop();
            return;
        }
        const task_ink::Instant now = m_ports.clock->now();
        // At the end the ink is removed before notify(), so the refresh that follows finds none
        // and shows the settled look, with the font's strike for a completed task. Until then each
        // tick redraws this panel alone.
        if (seconds_since(w->completion_ink.inspector_ink->start, now) >= task_ink::INK_SECONDS) {
            w->completion_ink.inspector_ink.reset();
            m_ink_timer->stop();
            w->notify();
            return;
        }
        refresh();
    }

    void edit_title()
    {
        if (!m_workspace)
            return;
        // Set before the edit starts, so the first refresh that sees editing_title, whichever one
        // it is, gives the input the focus.
        m_focus_title = true;
        workspace::edit_task_title(*m_workspace);
        // The title takes the focus now, not on the window's next redraw.
        refresh();
    }

    void delete_task()
    {
        QPointer<QWidget> self(this);
        gate_finishing([self, this](Workspace& w) {
            // The order of the checks matters: self comes first because window() needs a living
            // panel. The task is checked again since the selection may have changed while the gate
            // was finishing the page's editing.
            if (!self || !w.inspector.selected_task || task_fields::popovers().is_open(*window()))
                return;
            if (!can_leave_task(w))
                return;
            if (m_ports.confirm_task_removal)
                m_ports.confirm_task_removal(w, *window());
        });
    }

    void choose_mode(preferences::EditorMode mode)
    {
        // Choosing the mode already in use passes no gate and just refreshes the panel.
        if (!m_workspace || m_workspace->inspector.description_mode == mode) {
            refresh();
            return;
        }
        gate_finishing([mode](Workspace& w) { workspace::set_task_description_mode(w, mode); });
    }

    void open_picker()
    {
        modal::Click click;
        // The position is taken now and not inside the gated action, which may run after the
        // pointer has moved.
        click.position = m_deadline->window()->mapFromGlobal(QCursor::pos());
        // If the pointer is not over the button, the press is taken to be from the keyboard, and
        // the button's own rectangle is given as the place to anchor to.
        if (!m_deadline->underMouse())
            click.keyboard_element = QRectF(m_deadline->mapTo(m_deadline->window(), QPoint(0, 0)), QSizeF(m_deadline->size()));
        const QRectF anchor = m_deadline_anchor.bounds(click);
        QPointer<QWidget> self(this);
        gate([self, anchor](Workspace& w) {
            // With false the picker changes the draft without saving it; the panel's save button
            // does that.
            if (self)
                show_deadline_picker(w, *self->window(), anchor, false);
        });
    }

    QPointer<Workspace> m_workspace;
    bool m_show_task_page;
    InspectorPorts m_ports;
    CompletionButton* m_completion = nullptr;
    TitleText* m_title = nullptr;
    QLineEdit* m_title_input = nullptr;
    QPushButton* m_close = nullptr;
    QLabel* m_deadline_caption = nullptr;
    QPushButton* m_deadline = nullptr;
    modal::PopoverAnchor m_deadline_anchor;
    task_fields::FieldSection* m_fields = nullptr;
    QLabel* m_description_caption = nullptr;
    QWidget* m_modes = nullptr;
    QPushButton* m_mode_buttons[2] = {};
    QWidget* m_box = nullptr;
    QLabel* m_empty = nullptr;
    DescriptionPreview* m_preview = nullptr;
    QPlainTextEdit* m_input = nullptr;
    QWidget* m_host = nullptr;
    QPushButton* m_save = nullptr;
    QTimer* m_ink_timer = nullptr;
    // Written by refresh() and read by place_page(), which may run a turn later.
    DescriptionContent m_content = DescriptionContent::Preview;
    bool m_refresh_pending = false;
    bool m_place_pending = false;
    bool m_focus_title = false;
    bool m_pulling = false;
    std::optional<bool> m_shown_mode;
};

} // namespace

// The panel is returned without a parent, so the caller has to place it in a widget tree, which
// also gives refresh() a parent width to work with.
QWidget* task_inspector(Workspace& workspace, bool show_task_page, InspectorPorts ports)
{
    return new TaskInspector(workspace, show_task_page, std::move(ports));
}

void refresh_inspector(QWidget* inspector)
{
    // A null pointer or a widget of another kind fails the cast and is ignored. The update runs
    // directly, without waiting for the event loop.
    if (auto* found = dynamic_cast<TaskInspector*>(inspector))
        found->refresh();
}

} // namespace tavrik_desktop::workspace::view::task_inspector
