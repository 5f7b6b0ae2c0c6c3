/*
 * Draws the conflict as a dialog with two states: a short one with the resolution buttons, and a
 * taller one with the selectable lines and an editable result. open_conflict() reads the versions
 * and hands the Conflict to a ConflictDialog, which owns it and follows its changed() signal to
 * rebuild or just refresh the error line. Clicks go back through toggle(), which keeps the result
 * input in step with the model, and run(), which closes the dialog once nothing is left to do.
 * Long results are filled in over several event-loop turns, guarded by a few flags and a
 * generation counter.
 */
#include "tavrik_desktop/workspace/conflict/view/conflict_view.h"

#include "line_list.h"

#include "tavrik_desktop/components/button.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/modal/placement.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/conflict/conflict.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QScreen>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace tavrik_desktop::workspace::conflict::view {

namespace {

using detail::LineDelegate;
using detail::LineModel;

// The #AARRGGBB form keeps a see-through colour see-through in the style sheets below.
QString colour_name(const theme::Hsla& colour)
{
    return theme::to_qcolor(colour).name(QColor::HexArgb);
}

// The style hint makes Qt look for another fixed-width font if the theme's family is not
// installed. A fractional size is cut, so 12.8 becomes 12.
QFont mono_font()
{
    const theme::KitTheme& kit = theme::kit();
    QFont font(QString::fromStdString(kit.mono_font_family));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(int(kit.mono_font_size));
    return font;
}

QLabel* plain_label(const QString& text, const QString& name)
{
    auto* label = new QLabel(text);
    label->setObjectName(name);
    // Paths and error texts may hold characters that look like markup; a name such as "a<b>.md"
    // must appear as it is.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// The dialog's content: rebuilt when it moves between its two states (with
// and without a comparison), otherwise only its error line follows.
class ConflictDialog final : public QWidget {
public:
    ConflictDialog(std::unique_ptr<Conflict> conflict, QWidget* parent)
        : QWidget(parent), m_conflict(std::move(conflict))
    {
        setObjectName(QStringLiteral("conflict-dialog"));
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setSpacing(0);
        // With `this` as the context, both connections end when the dialog is destroyed.
        connect(m_conflict.get(), &Conflict::changed, this, [this] { refresh(); });
        connect(&theme::Theme::global(), &theme::Theme::changed, this, [this] { restyle(); });
        rebuild();
    }

private:
    // `m_compared` is the state on screen. compare() and a failure that drops the comparison both
    // change the state and need a rebuild; a toggle or any other failure does not, so the list's
    // scroll position and text typed by hand survive.
    void refresh()
    {
        if (m_conflict->comparison.has_value() != m_compared)
            rebuild();
        else
            show_error();
    }

    void rebuild()
    {
        if (m_form) {
            // A button of the old form may be the one being clicked now.
            m_form->hide();
            m_layout->removeWidget(m_form);
            m_form->deleteLater();
        }
        m_compared = m_conflict->comparison.has_value();
        // These point into the old form, which lives on until the event loop deletes it, so they
        // are cleared before new widgets exist. The short state leaves them null, and the other
        // methods test for that.
        m_lines = nullptr;
        m_model = nullptr;
        m_result = nullptr;
        m_own_edits = false;
        m_filling = false;
        // Makes a slice timer still pending for the old input return without doing anything.
        ++m_fill_generation;

        auto* body = new QWidget;
        body->setObjectName(QStringLiteral("conflict-body"));
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        QList<QWidget*> buttons { modal::cancel_button() };
        if (!m_compared) {
            column->setSpacing(12);
            QLabel* path = plain_label(qt(m_conflict->path.as_path().string()), QStringLiteral("conflict-path"));
            QFont bold = path->font();
            bold.setWeight(QFont::DemiBold);
            path->setFont(bold);
            column->addWidget(path);
            column->addWidget(plain_label(locale::is_english()
                    ? QStringLiteral("The file changed outside Tavrik. Your edits are still in the editor.")
                    : QStringLiteral("Plik został zmieniony poza Tavrik. Twoje zmiany są nadal w edytorze."),
                QStringLiteral("conflict-message")));
            if (m_conflict->comparable()) {
                QPushButton* compare
                    = components::button::secondary("compare", locale::tr("Porównaj wersje"), false);
                connect(compare, &QPushButton::clicked, this, [this] { compare_versions(); });
                auto* row = new QHBoxLayout;
                row->addWidget(compare);
                row->addStretch(1);
                column->addLayout(row);
            }
            column->addStretch(1);
            buttons << keep_button("keep-disk", "Użyj wersji z dysku", ConflictChoice::KeepDisk)
                    << keep_button("keep-mine", "Zapisz moją wersję", ConflictChoice::KeepMine)
                    << keep_button("keep-both", "Zachowaj obie", ConflictChoice::KeepBoth);
        } else {
            column->setSpacing(8);
            column->addWidget(plain_label(qt(locale::tr("Wybierz wiersze do zachowania. Wynik możesz edytować poniżej.")),
                QStringLiteral("conflict-hint")));
            // The model reports a click through the callback, so toggle() is the one place that
            // changes both the lines and the input. It is a child of `body` and goes with the
            // form.
            m_model = new LineModel(*m_conflict, [this](int row, bool selected) { toggle(row, selected); }, body);
            m_lines = new QListView;
            m_lines->setObjectName(QStringLiteral("conflict-lines"));
            m_lines->setModel(m_model);
            m_lines->setItemDelegate(new LineDelegate(*m_model, m_lines));
            // The choice lives in each line's `selected`; a selection of the view's own would be a
            // second, unrelated mark.
            m_lines->setSelectionMode(QAbstractItemView::NoSelection);
            m_lines->setEditTriggers(QAbstractItemView::NoEditTriggers);
            m_lines->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            m_lines->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
            m_lines->setMinimumHeight(90);
            column->addWidget(m_lines, 3);
            column->addWidget(plain_label(qt(locale::tr("Wynik")), QStringLiteral("conflict-result-caption")));
            m_result = new QPlainTextEdit;
            m_result->setObjectName(QStringLiteral("conflict-result"));
            m_result->setFont(mono_font());
            m_result->setLineWrapMode(QPlainTextEdit::NoWrap);
            // Undo would also step back over the text that toggle() and fill_slice() put in, and
            // leave the input out of step with the chosen lines.
            m_result->setUndoRedoEnabled(false);
            m_result->setMinimumHeight(80);
            fill_result();
            connect(m_result, &QPlainTextEdit::textChanged, this, [this] {
                // Changes made by the dialog itself run with `m_setting` on, so only the user's
                // typing marks the result as edited.
                if (!m_setting)
                    m_own_edits = true;
            });
            column->addWidget(m_result, 2);
            QPushButton* keep = components::button::primary("keep-selected", locale::tr("Zapisz wybrane zmiany"));
            connect(keep, &QPushButton::clicked, this, [this] { run(ConflictChoice::KeepSelected); });
            buttons << keep;
        }
        m_error = plain_label(QString(), QStringLiteral("conflict-error"));
        column->addWidget(m_error);

        m_form = modal::form(body, modal::actions(buttons));
        m_layout->addWidget(m_form);
        // The new widgets have no colours yet; restyle() otherwise runs only when the theme
        // changes.
        restyle();
        show_error();
    }

    // `label` is the Polish text that locale::tr looks up, not the text to show.
    QPushButton* keep_button(const char* id, std::string_view label, ConflictChoice choice)
    {
        QPushButton* button = components::button::secondary(id, locale::tr(label), false);
        connect(button, &QPushButton::clicked, this, [this, choice] { run(choice); });
        return button;
    }

    void restyle()
    {
        const theme::Colours& colours = theme::kit().colours;
        if (m_error)
            m_error->setStyleSheet(QStringLiteral("color: %1;").arg(colour_name(colours.danger)));
        // The list and the input exist only in the compared state, while a theme change can come
        // in either.
        if (m_lines)
            m_lines->setStyleSheet(QStringLiteral("QListView { border: 1px solid %1; border-radius: 6px; "
                                                  "background: %2; }")
                    .arg(colour_name(colours.border), colour_name(colours.background)));
        if (m_result) {
            m_result->setFont(mono_font());
            m_result->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 6px; "
                                                   "background: %2; color: %3; padding: 4px; }")
                    .arg(colour_name(colours.input), colour_name(colours.background),
                        colour_name(colours.foreground)));
        }
    }

    void show_error()
    {
        m_error->setText(m_conflict->error ? qt(*m_conflict->error) : QString());
        m_error->setVisible(m_conflict->error.has_value());
    }

    // Shortens each "\r\n" to the one position a line break takes in the input, so "a\r\nb" is 3
    // long here. Only the shown copy changes: the comparison's result keeps its "\r\n".
    static QString result_shown(const std::string& text)
    {
        QString shown = qt(text);
        shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        return shown;
    }

    void compare_versions()
    {
        // Emits changed(), so the taller form is already built when the window is resized below.
        m_conflict->compare();
        // The compared dialog is taller, fitted to the display as opening
        // fits it.
        QWidget* dialog = window();
        const modal::OwnerTarget owner = modal::owner_target(dialog);
        // Without a separate owner window there is nothing to place the dialog against, so it
        // keeps its size.
        if (!owner.window || owner.window == dialog)
            return;
        std::optional<QRectF> display;
        if (QScreen* screen = owner.window->screen())
            display = QRectF(screen->availableGeometry());
        const modal::Placement placement = modal::dialog_bounds(QRectF(owner.window->geometry()), display,
            QSizeF(DIALOG_WIDTH, COMPARED_HEIGHT), std::nullopt);
        dialog->setGeometry(placement.bounds.toRect());
    }

    void toggle(int row, bool selected)
    {
        if (!m_model || !m_conflict->comparison)
            return;
        // Taken before anything changes. Moving one line by its offset works only while the input
        // holds exactly the joined lines, which is not so after typing or halfway through a fill.
        const bool in_place = !m_own_edits && !m_filling;
        // A click that sets the state the line already has must not insert it twice or remove what
        // is not there.
        const bool was = m_conflict->comparison->lines[std::size_t(row)].selected;
        if (!m_conflict->toggle(std::size_t(row), selected))
            return;
        m_model->row_changed(row);
        m_setting = true;
        if (in_place && was != selected) {
            // Only this line moves in or out: the input keeps its layout
            // and its scroll position, which a whole new text would lose.
            int offset = 0;
            // The line starts after all selected lines above it: if row 0 is selected and takes 2
            // characters, row 1 starts at 2; if row 0 is off, row 1 starts at 0.
            const auto& lines = m_conflict->comparison->lines;
            for (int i = 0; i < row; ++i)
                if (lines[std::size_t(i)].selected)
                    offset += int(m_model->in_result(i).size());
            QTextCursor cursor(m_result->document());
            cursor.setPosition(offset);
            if (selected) {
                cursor.insertText(m_model->in_result(row));
            } else {
                // Selects from the line's start to its end, its break included, so the next line
                // moves up into its place.
                cursor.setPosition(offset + int(m_model->in_result(row).size()), QTextCursor::KeepAnchor);
                cursor.removeSelectedText();
            }
        } else if (!in_place) {
            // Conflict::toggle() has already replaced typed text with the joined lines, so the
            // input is filled again from the start; this also takes the place of a fill still
            // running.
            fill_result();
        }
        m_setting = false;
        // The input now shows the joined lines, or is being filled with them, so nothing of the
        // user's is left in it.
        m_own_edits = false;
    }

    // Puts the result into its input a slice per event-loop turn: a long
    // note's text in one go would hold the dialog for a tenth of a second
    // and more. The input is read-only until the whole text is in.
    void fill_result()
    {
        m_fill = result_shown(m_conflict->comparison->result);
        m_fill_at = 0;
        m_setting = true;
        // clear() emits textChanged, which would otherwise count as typing.
        m_result->clear();
        m_setting = false;
        m_result->setReadOnly(true);
        m_filling = true;
        // Outdates a timer left from an earlier fill; without it two chains of slices would write
        // into the same input.
        ++m_fill_generation;
        fill_slice(m_fill_generation);
    }

    void fill_slice(std::uint64_t generation)
    {
        // A slice runs only for the newest fill of an input that still exists.
        if (!m_result || generation != m_fill_generation || !m_filling)
            return;
        constexpr qsizetype SLICE = 96 * 1024;
        qsizetype end = std::min(m_fill.size(), m_fill_at + SLICE);
        // Moves the cut to just after the next line break, so no slice ends inside a line. With
        // 200000 characters and a break at 98310, the first slice ends at 98311. A line longer
        // than the slice goes in whole.
        if (end < m_fill.size()) {
            const qsizetype line_end = m_fill.indexOf(QLatin1Char('\n'), end);
            end = line_end < 0 ? m_fill.size() : line_end + 1;
        }
        m_setting = true;
        QTextCursor cursor(m_result->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(m_fill.mid(m_fill_at, end - m_fill_at));
        m_setting = false;
        m_fill_at = end;
        if (m_fill_at >= m_fill.size()) {
            m_filling = false;
            m_fill.clear();
            m_result->setReadOnly(false);
            // Puts the cursor back at the beginning, so the user starts at the top of the result.
            m_result->moveCursor(QTextCursor::Start);
            return;
        }
        // A delay of 0 lets waiting clicks and painting run first, and the context object stops
        // the call if the dialog has been destroyed.
        QTimer::singleShot(0, this, [this, generation] { fill_slice(generation); });
    }

    // Typed text is handed over first, because the resolution saves the comparison's result and
    // not the input. Without typing, the result is left as the lines gave it.
    void run(ConflictChoice choice)
    {
        if (m_result && m_own_edits && m_conflict->comparison)
            m_conflict->edit_result(m_result->toPlainText().toStdString());
        QWidget* dialog = window();
        // If the dialog is destroyed during the call, `self` turns null and no member may be
        // touched afterwards.
        QPointer<ConflictDialog> self(this);
        auto outcome = modal::with_owner(dialog, [this, choice](QWidget*) { return m_conflict->resolve(choice); });
        if (!self)
            return;
        // Failed and Nothing keep the dialog open; for a failure, changed() has already brought up
        // the error. An empty outcome, where there is no result to show, closes it as well.
        if (!outcome || *outcome == Outcome::Resolved || *outcome == Outcome::Gone)
            modal::close(dialog);
    }

    std::unique_ptr<Conflict> m_conflict;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_form = nullptr;
    QLabel* m_error = nullptr;
    QListView* m_lines = nullptr;
    LineModel* m_model = nullptr;
    QPlainTextEdit* m_result = nullptr;
    // Which of the two states the current form was built for.
    bool m_compared = false;
    // The input holds typing that the comparison's result does not have yet.
    bool m_own_edits = false;
    // On while the dialog itself writes to the input.
    bool m_setting = false;
    // On from fill_result() until the last slice is in; the input is read-only meanwhile.
    bool m_filling = false;
    QString m_fill;
    qsizetype m_fill_at = 0;
    // Goes up with every rebuild and every fill; a timer carrying an older number does nothing.
    std::uint64_t m_fill_generation = 0;
};

} // namespace

void open_conflict(Workspace& workspace, QWidget& window)
{
    // Checked before the versions are read, so a window that is already showing a modal causes no
    // read and no error.
    if (!workspace.session || !workspace.session->editor() || modal::is_open(&window))
        return;
    // The qualified name is needed: a plain open_conflict would find the function being defined
    // here, which hides the one in the outer namespace.
    std::unique_ptr<Conflict> conflict = conflict::open_conflict(workspace);
    if (!conflict)
        return;
    modal::Options options;
    options.title = qt(locale::tr("Dokument zmienił się na dysku"));
    options.size = QSize(DIALOG_WIDTH, DIALOG_HEIGHT);
    options.bare = true;
    // The builder takes the local pointer by reference and moves out of it, so it must run once at
    // most, and before this function returns.
    modal::open(&window, std::move(options), [&conflict](QWidget* modal_window) -> QWidget* {
        return new ConflictDialog(std::move(conflict), modal_window);
    });
}

} // namespace tavrik_desktop::workspace::conflict::view
