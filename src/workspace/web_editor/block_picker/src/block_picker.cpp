/*
 * Shows the searchable palette of insertable blocks and passes the chosen one to the note or task
 * page. open() builds a BlockPicker in a modal; typing refills matches, and the arrow keys move
 * selected, a position in matches and not a BLOCKS index. rebuild() then carries both over to the
 * rows, which were made once by table index. Enter or a click goes to insert(), which closes the
 * palette first and runs the block's command afterwards, provided the page still has the
 * generation given at opening. keycap() and key_hint() give the same caps elsewhere.
 */
#include "tavrik_desktop/workspace/web_editor/block_picker.h"
#include "tavrik_desktop/locale/qt_text.h"

#include "tavrik_desktop/components/element_id.h"
#include "tavrik_desktop/icons/icon.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/document_tools/document_tools.h"
#include "tavrik_desktop/workspace/web_editor/web_editor.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <nlohmann/json.hpp>

#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionButton>
#include <QtWidgets/QStylePainter>

namespace tavrik_desktop::workspace::web_editor::block_picker {

namespace {

// A theme colour as style sheet text. The HexArgb form puts the alpha ahead of the red, so a
// translucent colour such as the 0.7 primary border survives the trip through the sheet.
QString colour(const theme::Hsla& rgb, double alpha = 1.0)
{
    QColor c = theme::to_qcolor(rgb);
    c.setAlphaF(static_cast<float>(alpha));
    return c.name(QColor::HexArgb);
}

// Asks the theme afresh at each call, so code that runs again after a theme change gets the new
// colours.
const theme::Colours& colours() { return theme::kit().colours; }

// A key cap's look, as a rule's body.
QString cap_style()
{
    const theme::Colours& c = colours();
    return QStringLiteral("padding: 0 4px; border: 1px solid %1; border-radius: 4px; background-color: %2; "
                          "color: %3; font-size: 11px;")
        .arg(colour(c.border), colour(c.muted), colour(c.muted_foreground));
}

// The palette's one sheet: the rows by their "selected" property, the caps
// and the footer by object name.
QString picker_sheet()
{
    // The five arguments go in by one arg() call, which fills the markers in a single pass and
    // does not search the inserted text again. cap_style() comes last and lands in %5 as a
    // finished rule body.
    const theme::Colours& c = colours();
    return QStringLiteral(
        "QPushButton[blockRow=\"true\"] { background-color: transparent; border: 1px solid transparent; "
        "border-radius: 6px; }"
        "QPushButton[blockRow=\"true\"]:hover { background-color: %1; }"
        "QPushButton[blockRow=\"true\"][selected=\"true\"] { background-color: %1; border-color: %2; }"
        "QLabel#keycap { %5 }"
        "QLabel#key-hint-text, QLabel#block-commands-empty { color: %4; }"
        "#block-picker-footer { border-top: 1px solid %3; }"
        "QScrollArea, #block-commands { background: transparent; }")
        .arg(colour(c.list_active), colour(c.primary, 0.7), colour(c.border), colour(c.muted_foreground), cap_style());
}

// A style sheet matches property selectors when a widget is polished, so changing "selected" alone
// would leave the old look on screen.
void repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// One key cap without colours; those come from whichever sheet covers the "keycap" name. The least
// width equals the height, so "↵" sits in a square of 19 while "Esc" may grow wider.
QLabel* cap_label(std::string_view label, QWidget* parent)
{
    auto* cap = new QLabel(qt(label), parent);
    cap->setObjectName(QStringLiteral("keycap"));
    cap->setTextFormat(Qt::PlainText);
    cap->setAlignment(Qt::AlignCenter);
    cap->setFixedHeight(19);
    cap->setMinimumWidth(19);
    return cap;
}

// Fills row with the caps followed by their hint. It installs the layout itself, so row must not
// have one yet. The hint goes through the translation and the keys are shown as given.
QLabel* hint_row(const std::vector<std::string_view>& keys, std::string_view hint, QWidget* row)
{
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    for (std::string_view key : keys)
        layout->addWidget(cap_label(key, row), 0, Qt::AlignVCenter);
    auto* text = new QLabel(qt(locale::tr(hint)), row);
    text->setObjectName(QStringLiteral("key-hint-text"));
    text->setTextFormat(Qt::PlainText);
    QFont font = text->font();
    font.setPixelSize(12);
    text->setFont(font);
    layout->addWidget(text, 0, Qt::AlignVCenter);
    return text;
}

} // namespace

// One row of the table, painted whole: the icon in its box, the label, and
// the Enter cap while it is highlighted. One widget a row keeps opening the
// palette cheap under the application's style sheet.
class BlockRow final : public QPushButton {
public:
    // The index has to be inside BLOCKS, as it is used unchecked from the initialiser on. It also
    // goes into the object name, "insert-block-8" for row 8, by which a row can be found.
    BlockRow(std::size_t index, QWidget* parent)
        : QPushButton(parent), m_icon("icons/" + std::string(BLOCKS[index].icon) + ".svg")
    {
        setObjectName(components::ElementId("insert-block", index).object_name());
        setProperty("blockRow", true);
        setProperty("selected", false);
        const Block& block = BLOCKS[index];
        setText(qt(locale::tr(block.label)));
        setFixedHeight(33);
        setCursor(Qt::PointingHandCursor);
        // A click on a row must not take the focus from the search field, or the next key would
        // miss the event filter there.
        setFocusPolicy(Qt::NoFocus);
    }

    bool selected() const { return property("selected").toBool(); }
    // The early return matters because rebuild() calls this for all rows: one step of the
    // highlight repolishes just the row that loses it and the row that gains it.
    void set_selected(bool on)
    {
        if (selected() == on)
            return;
        setProperty("selected", on);
        repolish(this);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const theme::Colours& c = colours();
        const bool on = selected();
        QStylePainter painter(this);
        // The style draws the bevel alone, with hover and selection from the sheet. The text is
        // blanked in the option and not in the button, so text() still holds the label that is
        // drawn further down.
        QStyleOptionButton option;
        initStyleOption(&option);
        option.text.clear();
        painter.drawControl(QStyle::CE_PushButtonBevel, option);
        painter.setRenderHint(QPainter::Antialiasing, true);

        const QRectF box(8, (height() - 24) / 2.0, 24, 24);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme::to_qcolor(on ? c.primary : c.muted));
        painter.drawRoundedRect(box, 5, 5);
        // The 15 pixel icon is centred in the 24 pixel box, hence the inset of (24 - 15) / 2 =
        // 4.5. The device pixel ratio goes along so that the icon can be rendered for the screen's
        // real resolution.
        const QPixmap icon = icons::icon_pixmap(
            m_icon, 15, theme::to_qcolor(on ? c.primary_foreground : c.muted_foreground), devicePixelRatioF());
        painter.drawPixmap(QPointF(box.x() + 4.5, box.y() + 4.5), icon);

        // The right edge left to the label. In a row 320 wide it starts at 312; a highlighted row
        // with a 19 pixel cap moves it to 312 - 19 - 12 = 281. The label begins at 44, so it has
        // 268 pixels in a plain row and 237 in the highlighted one.
        int right = width() - 8;
        if (on) {
            QFont cap_font = font();
            cap_font.setPixelSize(11);
            const int cap_width = std::max(19, QFontMetrics(cap_font).horizontalAdvance(QStringLiteral("↵")) + 8);
            // The half pixel offset and the size one less than the cap's put the one pixel outline
            // on whole pixels.
            const QRectF cap(right - cap_width + 0.5, (height() - 19) / 2.0 + 0.5, cap_width - 1, 18);
            painter.setPen(theme::to_qcolor(c.border));
            painter.setBrush(theme::to_qcolor(c.muted));
            painter.drawRoundedRect(cap, 4, 4);
            painter.setFont(cap_font);
            painter.setPen(theme::to_qcolor(c.muted_foreground));
            painter.drawText(cap, Qt::AlignCenter, QStringLiteral("↵"));
            right -= cap_width + 12;
        }
        QFont label_font = font();
        label_font.setPixelSize(14);
        label_font.setWeight(on ? QFont::DemiBold : QFont::Normal);
        painter.setFont(label_font);
        painter.setPen(theme::to_qcolor(c.foreground));
        // A very narrow row would give a negative width, so it stops at zero, and elidedText()
        // shortens the label to what remains.
        const QRect text_box(8 + 24 + 12, 0, std::max(0, right - (8 + 24 + 12)), height());
        painter.drawText(text_box, Qt::AlignVCenter | Qt::AlignLeft,
            QFontMetrics(label_font).elidedText(text(), Qt::ElideRight, text_box.width()));
    }

private:
    std::string m_icon;
};


// A cap for use outside the palette, with its own sheet. The colours are those of the theme at the
// time of the call.
QWidget* keycap(std::string_view label, QWidget* parent)
{
    // Alone it carries its colours; inside the palette its sheet gives the same.
    QLabel* cap = cap_label(label, parent);
    cap->setStyleSheet(QStringLiteral("QLabel { %1 }").arg(cap_style()));
    return cap;
}

// Caps and hint in a widget of their own. The sheet sits on the row and reaches the labels by
// object name, so hint_row() serves this and the palette's footer without change.
QWidget* key_hint(const std::vector<std::string_view>& keys, std::string_view hint, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("key-hint"));
    hint_row(keys, hint, row);
    row->setStyleSheet(QStringLiteral("QLabel#keycap { %1 } QLabel#key-hint-text { color: %2; }")
                           .arg(cap_style(), colour(colours().muted_foreground)));
    return row;
}

// Builds the search field, the list and the footer from top to bottom, then fills the list. m_rows
// is created on m_list, so m_list has to be initialised before it. m_list starts without a parent
// and passes to the scroll area in setWidget().
BlockPicker::BlockPicker(Workspace& owner, bool task_page_, std::uint64_t generation_, QWidget* parent)
    : QWidget(parent), workspace(&owner), input(new QLineEdit(this)), scroll(new QScrollArea(this)),
      generation(generation_), task_page(task_page_), m_list(new QWidget), m_rows(new QVBoxLayout(m_list))
{
    setObjectName(QStringLiteral("block-picker"));
    setStyleSheet(picker_sheet());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    auto* search = new QWidget(this);
    auto* search_layout = new QHBoxLayout(search);
    search_layout->setContentsMargins(12, 8, 12, 0);
    input->setObjectName(QStringLiteral("block-search"));
    input->setPlaceholderText(qt(locale::tr("Szukaj bloku…")));
    // The field keeps the focus throughout, so the arrows, Enter and Escape are caught on their
    // way to it.
    input->installEventFilter(this);
    search_layout->addWidget(input);
    layout->addWidget(search);

    // Every row the page offers is made once; a search shows and hides them.
    m_list->setObjectName(QStringLiteral("block-commands"));
    m_rows->setContentsMargins(8, 0, 8, 4);
    m_rows->setSpacing(2);
    m_empty = new QLabel(qt(locale::tr("Brak pasujących bloków")), m_list);
    m_empty->setObjectName(QStringLiteral("block-commands-empty"));
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setContentsMargins(8, 8, 8, 8);
    QFont empty_font = m_empty->font();
    empty_font.setPixelSize(14);
    m_empty->setFont(empty_font);
    m_rows->addWidget(m_empty);
    // An empty query returns all blocks allowed on this page. On a task page the document link
    // gets no row and its slot in m_row_widgets stays null, which is why users of that array test
    // the pointer.
    for (std::size_t index : matching_blocks("", task_page)) {
        auto* row = new BlockRow(index, m_list);
        // The index is captured by value and is the table's own, so a click means the same block
        // whatever the search has hidden.
        connect(row, &QPushButton::clicked, this, [this, index] { insert(index); });
        m_rows->addWidget(row);
        m_row_widgets[index] = row;
    }
    // The stretch takes the spare height, so a short result stays at the top and its rows are not
    // spread out.
    m_rows->addStretch(1);
    scroll->setObjectName(QStringLiteral("block-commands-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(m_list);
    layout->addWidget(scroll, 1);

    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("block-picker-footer"));
    // Has the style sheet paint this plain widget, which the line along its top depends on.
    footer->setAttribute(Qt::WA_StyledBackground, true);
    auto* hints = new QHBoxLayout(footer);
    hints->setContentsMargins(12, 8, 12, 8);
    hints->setSpacing(14);
    const std::pair<std::vector<std::string_view>, std::string_view> footer_hints[] = {
        { { "↑", "↓" }, "Wybierz" }, { { "↵" }, "Wstaw" }, { { "Esc" }, "Zamknij" } };
    for (const auto& [keys, hint] : footer_hints) {
        auto* row = new QWidget(footer);
        row->setObjectName(QStringLiteral("key-hint"));
        hint_row(keys, hint, row);
        hints->addWidget(row);
    }
    hints->addStretch(1);
    layout->addWidget(footer);

    subscription = connect(input, &QLineEdit::textChanged, this, [this] { search_changed(); });
    // The new sheet recolours what is styled by rules. The rows also paint with theme colours read
    // in paintEvent(), so they are asked to repaint as well.
    connect(&theme::Theme::global(), &theme::Theme::changed, this, [this] {
        setStyleSheet(picker_sheet());
        for (BlockRow* row : m_row_widgets)
            if (row)
                row->update();
    });
    // No text has changed yet, so the first list is filled by hand.
    matches = matching_blocks("", task_page);
    rebuild();
}

BlockPicker::~BlockPicker() = default;

// The highlight goes back to the first match, since the old position would point at some other
// block in the new list. The scroll bar is reset last, after rebuild() has laid out the new set of
// rows.
void BlockPicker::search_changed()
{
    matches = matching_blocks(input->text().toStdString(), task_page);
    selected = 0;
    rebuild();
    scroll->verticalScrollBar()->setValue(0);
}

// Brings the rows in line with matches and selected without creating or deleting a widget, and
// shows the "nothing found" label when matches is empty.
void BlockPicker::rebuild()
{
    std::array<bool, BLOCKS.size()> shown {};
    for (std::size_t index : matches)
        shown[index] = true;
    for (std::size_t index = 0; index < BLOCKS.size(); ++index) {
        if (BlockRow* row = m_row_widgets[index]) {
            // A position past the end highlights the last match. The empty list is tested first,
            // because size() - 1 would wrap round to a huge number.
            row->set_selected(!matches.empty() && matches[std::min(selected, matches.size() - 1)] == index);
            row->setVisible(shown[index]);
        }
    }
    m_empty->setVisible(matches.empty());
    // Lays the rows out at once. move_selection() asks for a row's position straight afterwards
    // and would otherwise get the one from before the change.
    m_rows->activate();
}

// Steps through the matches and wraps at both ends; with no match it does nothing, which also
// keeps the modulo from dividing by zero.
void BlockPicker::move_selection(int delta)
{
    if (matches.empty())
        return;
    const auto n = static_cast<long long>(matches.size());
    // The sum is signed because a step up from 0 gives -1. With 11 matches, -1 % 11 is -1, adding
    // 11 gives 10, the last one; a step down from 10 gives 11 % 11 = 0.
    selected = static_cast<std::size_t>(((static_cast<long long>(selected) + delta) % n + n) % n);
    rebuild();
    if (BlockRow* row = m_row_widgets[matches[selected]])
        scroll->ensureWidgetVisible(row, 0, 0);
}

// Takes a table index, not a position in matches. The work waits until the modal has closed, so
// the callback holds copies of what it needs and does not touch the picker, which may be gone by
// then.
void BlockPicker::insert(std::size_t index)
{
    if (index >= BLOCKS.size())
        return;
    const Block& block = BLOCKS[index];
    const std::string id(block.id);
    modal::close_then(this, [weak = workspace, task = task_page, generation = generation, id](QWidget* target) {
        // The workspace or the window may have disappeared while the palette was closing.
        if (!weak || !target)
            return;
        Workspace& w = *weak;
        WebEditor* page = task ? web_editor::task_page(w) : web_editor::note_page(w);
        // A page that loaded another document since the palette opened is
        // left alone.
        if (!page || !page->ready || page->generation != generation)
            return;
        // The document link is no editor command: it opens another modal, in which the user picks
        // the note to link.
        if (id == DOCUMENT_LINK) {
            document_tools::pick_web_note_link(w, *target);
            return;
        }
        // Places the page again at its last known bounds, then gives it the focus, so that it is
        // visible and ready for typing when the command runs.
        if (page->placed_bounds)
            (void)page->place(*page->placed_bounds, *target);
        if (page->webview)
            (void)page->webview->focus();
        // Dumping the id as JSON yields a quoted and escaped script string, as in
        // runCommand("table").
        page->evaluate("window.tavrikEditor.runCommand(" + nlohmann::json(id).dump() + ");");
    });
}

// Returning true swallows the key, so the arrows do not move the cursor in the field. Other keys
// go on to it and reach search_changed() through its text.
bool BlockPicker::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != input || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
    case Qt::Key_Up: move_selection(-1); return true;
    case Qt::Key_Down: move_selection(1); return true;
    case Qt::Key_Escape: modal::close(this); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The secondary Enter (with Ctrl) inserts nothing.
        if (!(key->modifiers() & Qt::ControlModifier) && selected < matches.size())
            insert(matches[selected]);
        return true;
    default: return QWidget::eventFilter(watched, event);
    }
}

// Opens the palette at anchor over window and returns the modal, or null when none was opened, as
// while another palette is up. The generation should be the page's current one, since insert()
// compares against it.
QPointer<QWidget> open(Workspace& workspace, bool task_page, std::uint64_t generation, const QRectF& anchor,
    QWidget& window)
{
    modal::Options options;
    options.title = qt(locale::tr("Wstaw blok"));
    options.size = QSize(336, 390);
    options.anchor = anchor;
    options.bare = true;
    // The builder captures the arguments by reference, so it has to run before this function
    // returns.
    return modal::open_view(&window, std::move(options), [&](QWidget* modal_window) {
        auto* picker = new BlockPicker(workspace, task_page, generation, modal_window);
        // The field takes the keys once the window has shown.
        QPointer<QLineEdit> field(picker->input);
        // A zero timer waits for the next turn of the event loop. It is tied to the picker and the
        // field is held weakly, so a palette closed at once leaves nothing to focus.
        QTimer::singleShot(0, picker, [field] {
            if (field)
                field->setFocus(Qt::OtherFocusReason);
        });
        return picker;
    });
}

} // namespace tavrik_desktop::workspace::web_editor::block_picker

#include "tavrik_desktop/workspace/web_editor/moc_block_picker.cpp"
