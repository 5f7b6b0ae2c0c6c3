#include "tavrik_desktop/workspace/web_editor/block_picker.h"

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

namespace tavrik_desktop::workspace::web_editor::block_picker {

namespace {

QString qt(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString colour(const theme::Hsla& rgb, double alpha = 1.0)
{
    QColor c = theme::to_qcolor(rgb);
    c.setAlphaF(static_cast<float>(alpha));
    return c.name(QColor::HexArgb);
}

const theme::Colours& colours() { return theme::kit().colours; }

void tint(QWidget* widget, const theme::Hsla& rgb)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, theme::to_qcolor(rgb));
    widget->setPalette(palette);
}

// A key cap's look, as a rule's body.
QString cap_style()
{
    const theme::Colours& c = colours();
    return QStringLiteral("padding: 0 4px; border: 1px solid %1; border-radius: 4px; background-color: %2; "
                          "color: %3; font-size: 11px;")
        .arg(colour(c.border), colour(c.muted), colour(c.muted_foreground));
}

// The palette's one sheet: rows, icon boxes, labels, caps and the footer
// by object name and the rows' "selected" property.
QString picker_sheet()
{
    const theme::Colours& c = colours();
    return QStringLiteral(
        "QPushButton[blockRow=\"true\"] { background-color: transparent; border: 1px solid transparent; "
        "border-radius: 6px; }"
        "QPushButton[blockRow=\"true\"]:hover { background-color: %1; }"
        "QPushButton[blockRow=\"true\"][selected=\"true\"] { background-color: %1; border-color: %2; }"
        "QWidget#block-icon { background-color: %3; border-radius: 5px; }"
        "QWidget#block-icon[selected=\"true\"] { background-color: %4; }"
        "QLabel#block-label { color: %5; }"
        "QLabel#keycap { %8 }"
        "QLabel#key-hint-text, QLabel#block-commands-empty { color: %7; }"
        "#block-picker-footer { border-top: 1px solid %6; }"
        "QScrollArea, #block-commands { background: transparent; }")
        .arg(colour(c.list_active), colour(c.primary, 0.7), colour(c.muted), colour(c.primary), colour(c.foreground),
            colour(c.border), colour(c.muted_foreground), cap_style());
}

void repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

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

// One row of the table: the icon in its box, the label, and the Enter cap
// shown while it is highlighted.
class BlockRow final : public QPushButton {
public:
    BlockRow(std::size_t index, QWidget* parent) : QPushButton(parent)
    {
        const Block& block = BLOCKS[index];
        setObjectName(components::ElementId("insert-block", index).object_name());
        setProperty("blockRow", true);
        setFixedHeight(33);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(8, 0, 8, 0);
        layout->setSpacing(12);
        box = new QWidget(this);
        box->setObjectName(QStringLiteral("block-icon"));
        box->setAttribute(Qt::WA_StyledBackground, true);
        box->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        box->setFixedSize(24, 24);
        auto* box_layout = new QHBoxLayout(box);
        box_layout->setContentsMargins(0, 0, 0, 0);
        icon = icons::icon("icons/" + std::string(block.icon) + ".svg", 15, box);
        box_layout->addWidget(icon, 0, Qt::AlignCenter);
        layout->addWidget(box, 0, Qt::AlignVCenter);
        label = new QLabel(qt(locale::tr(block.label)), this);
        label->setObjectName(QStringLiteral("block-label"));
        label->setTextFormat(Qt::PlainText);
        label->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        layout->addWidget(label, 1, Qt::AlignVCenter);
        cap = cap_label("↵", this);
        cap->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        layout->addWidget(cap, 0, Qt::AlignVCenter);
        set_selected(false, true);
    }

    void set_selected(bool on, bool force = false)
    {
        if (!force && property("selected").toBool() == on)
            return;
        setProperty("selected", on);
        box->setProperty("selected", on);
        const theme::Colours& c = colours();
        tint(icon, on ? c.primary_foreground : c.muted_foreground);
        QFont font = label->font();
        font.setPixelSize(14);
        font.setWeight(on ? QFont::DemiBold : QFont::Normal);
        label->setFont(font);
        cap->setVisible(on);
        if (!force) {
            repolish(this);
            repolish(box);
        }
    }
    // Colours again after a theme change.
    void retint() { set_selected(property("selected").toBool(), true); }

    QWidget* box;
    QWidget* icon;
    QLabel* label;
    QLabel* cap;
};

QWidget* keycap(std::string_view label, QWidget* parent)
{
    // Alone it carries its colours; inside the palette its sheet gives the same.
    QLabel* cap = cap_label(label, parent);
    cap->setStyleSheet(QStringLiteral("QLabel { %1 }").arg(cap_style()));
    return cap;
}

QWidget* key_hint(const std::vector<std::string_view>& keys, std::string_view hint, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("key-hint"));
    hint_row(keys, hint, row);
    row->setStyleSheet(QStringLiteral("QLabel#keycap { %1 } QLabel#key-hint-text { color: %2; }")
                           .arg(cap_style(), colour(colours().muted_foreground)));
    return row;
}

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
    for (std::size_t index : matching_blocks("", task_page)) {
        auto* row = new BlockRow(index, m_list);
        connect(row, &QPushButton::clicked, this, [this, index] { insert(index); });
        m_rows->addWidget(row);
        m_row_widgets[index] = row;
    }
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
    connect(&theme::Theme::global(), &theme::Theme::changed, this, [this] {
        setStyleSheet(picker_sheet());
        for (BlockRow* row : m_row_widgets)
            if (row)
                row->retint();
    });
    matches = matching_blocks("", task_page);
    rebuild();
}

BlockPicker::~BlockPicker() = default;

void BlockPicker::search_changed()
{
    matches = matching_blocks(input->text().toStdString(), task_page);
    selected = 0;
    rebuild();
    scroll->verticalScrollBar()->setValue(0);
}

void BlockPicker::rebuild()
{
    std::array<bool, BLOCKS.size()> shown {};
    for (std::size_t index : matches)
        shown[index] = true;
    for (std::size_t index = 0; index < BLOCKS.size(); ++index) {
        if (BlockRow* row = m_row_widgets[index]) {
            row->set_selected(!matches.empty() && matches[std::min(selected, matches.size() - 1)] == index);
            row->setVisible(shown[index]);
        }
    }
    m_empty->setVisible(matches.empty());
    m_rows->activate();
}

void BlockPicker::move_selection(int delta)
{
    if (matches.empty())
        return;
    const auto n = static_cast<long long>(matches.size());
    selected = static_cast<std::size_t>(((static_cast<long long>(selected) + delta) % n + n) % n);
    rebuild();
    if (BlockRow* row = m_row_widgets[matches[selected]])
        scroll->ensureWidgetVisible(row, 0, 0);
}

void BlockPicker::insert(std::size_t index)
{
    if (index >= BLOCKS.size())
        return;
    const Block& block = BLOCKS[index];
    const std::string id(block.id);
    modal::close_then(this, [weak = workspace, task = task_page, generation = generation, id](QWidget* target) {
        if (!weak || !target)
            return;
        Workspace& w = *weak;
        WebEditor* page = task ? web_editor::task_page(w) : web_editor::note_page(w);
        // A page that loaded another document since the palette opened is
        // left alone.
        if (!page || !page->ready || page->generation != generation)
            return;
        if (id == DOCUMENT_LINK) {
            document_tools::pick_web_note_link(w, *target);
            return;
        }
        if (page->placed_bounds)
            (void)page->place(*page->placed_bounds, *target);
        if (page->webview)
            (void)page->webview->focus();
        page->evaluate("window.tavrikEditor.runCommand(" + nlohmann::json(id).dump() + ");");
    });
}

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

QPointer<QWidget> open(Workspace& workspace, bool task_page, std::uint64_t generation, const QRectF& anchor,
    QWidget& window)
{
    modal::Options options;
    options.title = qt(locale::tr("Wstaw blok"));
    options.size = QSize(336, 390);
    options.anchor = anchor;
    options.bare = true;
    return modal::open_view(&window, std::move(options), [&](QWidget* modal_window) {
        auto* picker = new BlockPicker(workspace, task_page, generation, modal_window);
        // The field takes the keys once the window has shown.
        QPointer<QLineEdit> field(picker->input);
        QTimer::singleShot(0, picker, [field] {
            if (field)
                field->setFocus(Qt::OtherFocusReason);
        });
        return picker;
    });
}

} // namespace tavrik_desktop::workspace::web_editor::block_picker
