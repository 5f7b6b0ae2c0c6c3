// The save-state footer and the note toolbar.
#include "widgets.h"

#include "tavrik_desktop/components/button.h"
#include "tavrik_desktop/icons/icon.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>

namespace tavrik_desktop::workspace::view::note::detail {

namespace {

void repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

QWidget* divider(QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setObjectName(QStringLiteral("note-toolbar-divider"));
    line->setAttribute(Qt::WA_StyledBackground, true);
    line->setFixedSize(1, 18);
    return line;
}

QWidget* letter(const ToolbarButton& button)
{
    auto* label = new QLabel(qt(button.letter));
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(15);
    font.setWeight(QFont::DemiBold);
    font.setItalic(button.command == "italic");
    font.setStrikeOut(button.command == "strike");
    label->setFont(font);
    label->setFixedSize(16, 16);
    return label;
}

} // namespace

NoteFooter::NoteFooter(Workspace& workspace, QWidget* parent)
    : QWidget(parent), m_workspace(&workspace), m_label(new QLabel(this))
{
    setObjectName(QStringLiteral("note-footer"));
    setAttribute(Qt::WA_StyledBackground, true);
    setFixedHeight(40);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 0, 20, 0);
    layout->addStretch(1);
    m_label->setObjectName(QStringLiteral("note-footer-text"));
    m_label->setTextFormat(Qt::PlainText);
    layout->addWidget(m_label, 0, Qt::AlignVCenter);
    refresh();
}

void NoteFooter::refresh()
{
    const auto* editor = m_workspace && m_workspace->session ? &m_workspace->session->editor() : nullptr;
    if (!editor || !*editor) {
        m_label->clear();
        return;
    }
    // Like every interface text the rule gives Polish; tr shows the chosen language.
    m_label->setText(qt(locale::tr(footer_text((*editor)->text, (*editor)->document.bytes()))));
}

QString NoteFooter::text() const { return m_label->text(); }

NoteToolbar::NoteToolbar(NotePage* page, QWidget* parent) : QWidget(parent), m_page(page)
{
    setObjectName(QStringLiteral("note-toolbar"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* bar = new QHBoxLayout(this);
    bar->setContentsMargins(12, 14, 12, 8);
    bar->addStretch(1);
    auto* group = new QWidget(this);
    group->setObjectName(QStringLiteral("note-quick-tools"));
    group->setAttribute(Qt::WA_StyledBackground, true);
    auto* shadow = new QGraphicsDropShadowEffect(group);
    shadow->setBlurRadius(6);
    shadow->setOffset(0, 1);
    shadow->setColor(QColor(0, 0, 0, 28));
    group->setGraphicsEffect(shadow);
    auto* row = new QHBoxLayout(group);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(2);
    for (const ToolbarButton& button : toolbar_buttons()) {
        QWidget* content = button.icon.empty() ? letter(button)
                                               : icons::icon("icons/" + std::string(button.icon) + ".svg", 16);
        QPushButton* widget = components::button::icon_content(
            components::ElementId(button.id), content, components::Text(locale::tr(button.label)), false, group);
        widget->setFocusPolicy(Qt::TabFocus);
        const std::string command(button.command);
        connect(widget, &QPushButton::clicked, this, [this, command] {
            if (m_page && command_enabled(m_page->note_toolbar_state(), command))
                m_page->run_note_toolbar_command(command);
        });
        row->addWidget(widget);
        m_buttons.emplace_back(widget, &button);
        if (button.divider_after) {
            row->addSpacing(2);
            row->addWidget(divider(group), 0, Qt::AlignVCenter);
            row->addSpacing(2);
        }
    }
    auto* block = new QWidget(group);
    auto* block_layout = new QHBoxLayout(block);
    block_layout->setContentsMargins(0, 0, 0, 0);
    m_insert_block = components::button::action(components::ElementId(INSERT_BLOCK_ID), block);
    components::button::set_variant(m_insert_block, components::button::Variant::Ghost);
    m_insert_block->setFixedSize(28, 28);
    m_insert_block->setToolTip(qt(locale::tr("Wstaw blok")));
    auto* plus = icons::icon("icons/plus.svg", 16);
    auto* plus_layout = new QHBoxLayout(m_insert_block);
    plus_layout->setContentsMargins(0, 0, 0, 0);
    plus->setParent(m_insert_block);
    plus->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    plus_layout->addWidget(plus, 0, Qt::AlignCenter);
    m_anchor.tracker(m_insert_block);
    block_layout->addWidget(m_insert_block);
    row->addWidget(block);
    connect(m_insert_block, &QPushButton::clicked, this, [this] {
        if (m_page && m_page->ready())
            m_page->show_editor_commands(m_anchor);
    });
    bar->addWidget(group, 0);
    bar->addStretch(1);
    refresh();
}

void NoteToolbar::refresh()
{
    const NoteToolbarState state = m_page ? m_page->note_toolbar_state() : NoteToolbarState {};
    for (auto& [widget, button] : m_buttons) {
        widget->setEnabled(command_enabled(state, button->command));
        const bool active = button_active(state, *button);
        if (widget->property("noteActive").toBool() != active) {
            widget->setProperty("noteActive", active);
            repolish(widget);
        }
    }
    m_insert_block->setEnabled(state.ready_writable);
}

} // namespace tavrik_desktop::workspace::view::note::detail
