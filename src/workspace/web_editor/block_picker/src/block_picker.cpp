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

namespace tavrik_desktop::workspace::web_editor::block_picker {

namespace {

QString qt(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString tr(std::string_view polish) { return qt(locale::tr(polish)); }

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

// One row: the icon in its box, the label, and the Enter cap while
// highlighted.
QPushButton* block_row(std::size_t index, bool selected, QWidget* parent)
{
    const Block& block = BLOCKS[index];
    const theme::Colours& c = colours();
    auto* row = new QPushButton(parent);
    row->setObjectName(components::ElementId("insert-block", index).object_name());
    row->setFixedHeight(33);
    row->setCursor(Qt::PointingHandCursor);
    row->setFocusPolicy(Qt::NoFocus);
    row->setProperty("selected", selected);
    row->setStyleSheet(selected
            ? QStringLiteral("QPushButton { background-color: %1; border: 1px solid %2; border-radius: 6px; }")
                  .arg(colour(c.list_active), colour(c.primary, 0.7))
            : QStringLiteral("QPushButton { background-color: transparent; border: 1px solid transparent; "
                             "border-radius: 6px; } QPushButton:hover { background-color: %1; }")
                  .arg(colour(c.list_active)));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(12);

    auto* box = new QWidget(row);
    box->setObjectName(QStringLiteral("block-icon"));
    box->setAttribute(Qt::WA_StyledBackground, true);
    box->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    box->setFixedSize(24, 24);
    box->setStyleSheet(QStringLiteral("#block-icon { background-color: %1; border-radius: 5px; }")
                           .arg(colour(selected ? c.primary : c.muted)));
    auto* box_layout = new QHBoxLayout(box);
    box_layout->setContentsMargins(0, 0, 0, 0);
    QWidget* icon = icons::icon("icons/" + std::string(block.icon) + ".svg", 15, box);
    tint(icon, selected ? c.primary_foreground : c.muted_foreground);
    box_layout->addWidget(icon, 0, Qt::AlignCenter);
    layout->addWidget(box, 0, Qt::AlignVCenter);

    auto* label = new QLabel(tr(block.label), row);
    label->setObjectName(QStringLiteral("block-label"));
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont font = label->font();
    font.setPixelSize(14);
    font.setWeight(selected ? QFont::DemiBold : QFont::Normal);
    label->setFont(font);
    tint(label, c.foreground);
    layout->addWidget(label, 1, Qt::AlignVCenter);
    if (selected) {
        QWidget* cap = keycap("↵", row);
        cap->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        layout->addWidget(cap, 0, Qt::AlignVCenter);
    }
    return row;
}

} // namespace

QWidget* keycap(std::string_view label, QWidget* parent)
{
    const theme::Colours& c = colours();
    auto* cap = new QLabel(qt(label), parent);
    cap->setObjectName(QStringLiteral("keycap"));
    cap->setTextFormat(Qt::PlainText);
    cap->setAlignment(Qt::AlignCenter);
    cap->setFixedHeight(19);
    cap->setMinimumWidth(19);
    cap->setStyleSheet(QStringLiteral("QLabel { padding: 0 4px; border: 1px solid %1; border-radius: 4px; "
                                      "background-color: %2; color: %3; font-size: 11px; }")
                           .arg(colour(c.border), colour(c.muted), colour(c.muted_foreground)));
    return cap;
}

QWidget* key_hint(const std::vector<std::string_view>& keys, std::string_view hint, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("key-hint"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    for (std::string_view key : keys)
        layout->addWidget(keycap(key, row), 0, Qt::AlignVCenter);
    auto* text = new QLabel(tr(hint), row);
    text->setTextFormat(Qt::PlainText);
    text->setStyleSheet(
        QStringLiteral("QLabel { color: %1; font-size: 12px; }").arg(colour(colours().muted_foreground)));
    layout->addWidget(text, 0, Qt::AlignVCenter);
    return row;
}

BlockPicker::BlockPicker(Workspace& owner, bool task_page_, std::uint64_t generation_, QWidget* parent)
    : QWidget(parent), workspace(&owner), input(new QLineEdit(this)), scroll(new QScrollArea(this)),
      generation(generation_), task_page(task_page_), m_list(new QWidget), m_rows(new QVBoxLayout(m_list))
{
    setObjectName(QStringLiteral("block-picker"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    auto* search = new QWidget(this);
    auto* search_layout = new QHBoxLayout(search);
    search_layout->setContentsMargins(12, 8, 12, 0);
    input->setObjectName(QStringLiteral("block-search"));
    input->setPlaceholderText(tr("Szukaj bloku…"));
    input->setClearButtonEnabled(false);
    input->installEventFilter(this);
    search_layout->addWidget(input);
    layout->addWidget(search);

    m_list->setObjectName(QStringLiteral("block-commands"));
    m_rows->setContentsMargins(8, 0, 8, 4);
    m_rows->setSpacing(2);
    scroll->setObjectName(QStringLiteral("block-commands-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(m_list);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, #block-commands { background: transparent; }"));
    layout->addWidget(scroll, 1);

    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("block-picker-footer"));
    footer->setAttribute(Qt::WA_StyledBackground, true);
    footer->setStyleSheet(
        QStringLiteral("#block-picker-footer { border-top: 1px solid %1; }").arg(colour(colours().border)));
    auto* hints = new QHBoxLayout(footer);
    hints->setContentsMargins(12, 8, 12, 8);
    hints->setSpacing(14);
    hints->addWidget(key_hint({ "↑", "↓" }, "Wybierz", footer));
    hints->addWidget(key_hint({ "↵" }, "Wstaw", footer));
    hints->addWidget(key_hint({ "Esc" }, "Zamknij", footer));
    hints->addStretch(1);
    layout->addWidget(footer);

    subscription = connect(input, &QLineEdit::textChanged, this, [this] { search_changed(); });
    connect(&theme::Theme::global(), &theme::Theme::changed, this, [this] { rebuild(); });
    matches = matching_blocks("", task_page);
    rebuild();
}

void BlockPicker::search_changed()
{
    matches = matching_blocks(input->text().toStdString(), task_page);
    selected = 0;
    rebuild();
    scroll->verticalScrollBar()->setValue(0);
}

void BlockPicker::rebuild()
{
    setUpdatesEnabled(false);
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (matches.empty()) {
        auto* none = new QLabel(tr("Brak pasujących bloków"), m_list);
        none->setObjectName(QStringLiteral("block-commands-empty"));
        none->setTextFormat(Qt::PlainText);
        none->setContentsMargins(8, 8, 8, 8);
        none->setStyleSheet(
            QStringLiteral("QLabel { color: %1; font-size: 14px; }").arg(colour(colours().muted_foreground)));
        m_rows->addWidget(none);
        none->show();
    }
    for (std::size_t i = 0; i < matches.size(); ++i) {
        QPushButton* row = block_row(matches[i], i == selected, m_list);
        const std::size_t index = matches[i];
        connect(row, &QPushButton::clicked, this, [this, index] { insert(index); });
        m_rows->addWidget(row);
        row->show();
    }
    m_rows->addStretch(1);
    m_rows->activate();
    setUpdatesEnabled(true);
}

void BlockPicker::move_selection(int delta)
{
    if (matches.empty())
        return;
    const auto n = static_cast<long long>(matches.size());
    selected = static_cast<std::size_t>(((static_cast<long long>(selected) + delta) % n + n) % n);
    rebuild();
    if (QLayoutItem* item = m_rows->itemAt(static_cast<int>(selected)); item && item->widget()) {
        scroll->ensureWidgetVisible(item->widget(), 0, 0);
    }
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
    options.title = tr("Wstaw blok");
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
