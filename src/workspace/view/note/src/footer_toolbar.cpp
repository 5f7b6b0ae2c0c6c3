// The save-state footer and the note toolbar.
#include "widgets.h"

#include "tavrik_desktop/components/button.h"
#include "tavrik_desktop/icons/icon.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/editor_toolbar/editor_toolbar.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>

namespace tavrik_desktop::workspace::view::note::detail {

namespace {

// Stands in for an icon where a button has none. It is made without a parent; command_button()
// gives it one.
QWidget* letter(const ToolbarButton& button)
{
    auto* label = new QLabel(qt(button.letter));
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(15);
    font.setWeight(QFont::DemiBold);
    // The italic and strike letters show their own effect, matched by command; the weight is the
    // same for all letters.
    font.setItalic(button.command == "italic");
    font.setStrikeOut(button.command == "strike");
    label->setFont(font);
    label->setFixedSize(16, 16);
    return label;
}

// A kit action button, ghost until hovered, 28 px square, with `content`
// centred in it.
QPushButton* command_button(const components::ElementId& id, QWidget* content, QWidget* parent)
{
    QPushButton* button = components::button::action(id, parent);
    components::button::set_variant(button, components::button::Variant::Ghost);
    button->setFixedSize(28, 28);
    // Reached by Tab only, so a click on a tool does not take the keyboard focus from the text
    // being edited.
    button->setFocusPolicy(Qt::TabFocus);
    auto* layout = new QHBoxLayout(button);
    layout->setContentsMargins(0, 0, 0, 0);
    content->setParent(button);
    // The content lies over the button; without this it would be the widget under the pointer, and
    // hover and clicks would go to it first.
    content->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    layout->addWidget(content, 0, Qt::AlignCenter);
    return button;
}

} // namespace

NoteFooter::NoteFooter(Workspace& workspace, QWidget* parent)
    : QWidget(parent), m_workspace(&workspace), m_label(new QLabel(this))
{
    setObjectName(QStringLiteral("note-footer"));
    // A plain QWidget subclass does not paint a style sheet's background unless this is set.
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
    // Two levels of absence: a null pointer when there is no workspace or session, an empty value
    // when the session has no editor. Both leave the footer blank rather than claiming a saved
    // state.
    const auto* editor = m_workspace && m_workspace->session ? &m_workspace->session->editor() : nullptr;
    if (!editor || !*editor) {
        m_label->clear();
        return;
    }
    // Like every interface text the rule gives Polish; tr shows the chosen language.
    // The session's own dirty check, which does not compare the texts on every key.
    m_label->setText(qt(locale::tr(footer_text((*editor)->dirty()))));
}

QString NoteFooter::text() const { return m_label->text(); }

// Builds the buttons once from toolbar_buttons(); afterwards refresh() changes just their state.
// `page` may be null: clicks then do nothing.
NoteToolbar::NoteToolbar(NotePage* page, QWidget* parent) : QWidget(parent), m_page(page)
{
    setObjectName(QStringLiteral("note-toolbar"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QWidget* lane = editor_toolbar::lane(this);
    outer->addWidget(lane);
    QWidget* group = editor_toolbar::panel(lane);
    group->setObjectName(QStringLiteral("note-quick-tools"));
    // The cast is unchecked: it relies on editor_toolbar::panel() giving the group a horizontal
    // box layout.
    auto* row = static_cast<QHBoxLayout*>(group->layout());
    for (const ToolbarButton& button : toolbar_buttons()) {
        QWidget* content = button.icon.empty() ? letter(button)
                                               : icons::icon("icons/" + std::string(button.icon) + ".svg", 16);
        QPushButton* widget = command_button(components::ElementId(button.id), content, group);
        widget->setToolTip(qt(locale::tr(button.label)));
        // Copied into the click handler, which outlives this loop.
        const std::string command(button.command);
        // The state is asked for again at the click, since the page may have moved into a task
        // title or been disabled after the last refresh() enabled the button.
        connect(widget, &QPushButton::clicked, this, [this, command] {
            if (m_page && command_enabled(m_page->note_toolbar_state(), command))
                m_page->run_note_toolbar_command(command);
        });
        row->addWidget(widget, 0, Qt::AlignVCenter);
        // Keeps a pointer into the array toolbar_buttons() returns by reference, for refresh() to
        // read. The loop variable must therefore stay a reference; the address of a copy would
        // dangle after each turn.
        m_buttons.emplace_back(widget, &button);
        if (button.divider_after)
            row->addWidget(editor_toolbar::divider(group), 0, Qt::AlignVCenter);
    }
    // The wrapper carries the anchor the picker opens at.
    auto* block = new QWidget(group);
    block->setObjectName(QStringLiteral("note-insert-block-anchor"));
    auto* block_layout = new QHBoxLayout(block);
    block_layout->setContentsMargins(0, 0, 0, 0);
    m_insert_block = command_button(components::ElementId(INSERT_BLOCK_ID), icons::icon("icons/plus.svg", 16), block);
    m_insert_block->setToolTip(qt(locale::tr("Wstaw blok")));
    m_anchor.tracker(m_insert_block);
    block_layout->addWidget(m_insert_block);
    row->addWidget(block, 0, Qt::AlignVCenter);
    connect(m_insert_block, &QPushButton::clicked, this, [this] {
        // The state may have changed since the last refresh.
        if (m_page && m_page->note_toolbar_state().enabled)
            m_page->show_editor_commands(m_anchor);
    });
    lane->layout()->addWidget(group);
    refresh();
}

void NoteToolbar::refresh()
{
    // Without a page a default state is used, so the loop below needs no separate case.
    const NoteToolbarState state = m_page ? m_page->note_toolbar_state() : NoteToolbarState {};
    for (auto& [widget, button] : m_buttons) {
        if (const bool usable = command_enabled(state, button->command); widget->isEnabled() != usable)
            widget->setEnabled(usable);
        // For example, the button that follows Bold is active when the page reports bold text and
        // the toolbar is enabled; once the toolbar is disabled it goes dark even if the text is
        // still bold.
        const bool active = button_active(state, *button);
        // The lit background is the button's own sheet, which wins over the
        // kit's ghost rule; set only when it changes, so an idle refresh
        // polishes nothing.
        const QString sheet = active
            ? QStringLiteral("QPushButton { background-color: %1; border: 1px solid transparent; "
                             "border-radius: 6px; }")
                  .arg(theme::to_qcolor(theme::kit().colours.list_active).name(QColor::HexArgb))
            : QString();
        // The sheet is compared as well as the flag: after a theme change a button can stay active
        // while its colour differs, and the flag alone would keep the old colour. An inactive
        // button gets an empty sheet, which lets the kit's ghost rule apply again.
        if (widget->property("noteActive").toBool() != active || widget->styleSheet() != sheet) {
            widget->setProperty("noteActive", active);
            widget->setStyleSheet(sheet);
        }
    }
    // Follows `enabled` alone, the same test as its click handler; unlike most commands, it stays
    // usable in a task title.
    if (m_insert_block->isEnabled() != state.enabled)
        m_insert_block->setEnabled(state.enabled);
}

} // namespace tavrik_desktop::workspace::view::note::detail
