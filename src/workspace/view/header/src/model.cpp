/*
 * Computes what the header and the tab strip show from plain values, without touching a widget.
 * header_model() picks the title, breadcrumb and buttons for a set of window facts, using the
 * small icon and label tables nearby only indirectly, through the widgets. For the strip,
 * tab_entries() merges live and fading tabs, converting the latter with tab_of(), and tab_face()
 * gives each its texts and icon.
 */
#include "tavrik_desktop/workspace/view/header/model.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/titles.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_common/unicode.h"

#include <algorithm>

namespace tavrik_desktop::workspace::view {

using locale::tr;

namespace {

// The last component of a folder as text; none when it has none (a root).
std::optional<std::string> folder_segment(const std::filesystem::path& folder)
{
    // filename() is empty for "/" and also for a path with a trailing slash: "/home/notes" gives
    // "notes", "/home/notes/" gives none.
    const std::filesystem::path name = folder.filename();
    if (name.empty())
        return std::nullopt;
    return tavrik_common::unicode::lossy_utf8(name.native());
}

} // namespace

int header_height()
{
    return 44;
}

int tab_strip_height()
{
    return 34;
}

bool sidebar_docked(bool notebook_open, bool sidebar_visible, bool note_window, double viewport_width)
{
    // The limit itself counts as wide enough: 1000.0 docks the sidebar, 999.5 does not.
    return notebook_open && sidebar_visible && !note_window && viewport_width >= DOCKED_SIDEBAR_WIDTH;
}

std::string_view layout_icon(TaskListLayout layout)
{
    // The switches in this file have no default, so compilers can warn when an enumerator is added
    // and not handled. The return after each covers values outside the enum.
    switch (layout) {
    case TaskListLayout::List:
        return "icons/list.svg";
    case TaskListLayout::Table:
        return "icons/table.svg";
    case TaskListLayout::Cards:
        return "icons/copy.svg";
    }
    return "icons/list.svg";
}

std::string_view layout_label(TaskListLayout layout)
{
    switch (layout) {
    case TaskListLayout::List:
        return tr("Lista");
    case TaskListLayout::Table:
        return tr("Tabela");
    case TaskListLayout::Cards:
        return tr("Karty");
    }
    return tr("Lista");
}

// A bare name, unlike layout_icon(): ModeButton puts "icons/" before it and ".svg" after it.
std::string_view mode_icon(EditorMode mode)
{
    switch (mode) {
    case EditorMode::Visual:
        return "eye";
    case EditorMode::Split:
        return "columns-2";
    case EditorMode::Markdown:
        return "code";
    }
    return "eye";
}

std::string_view mode_tooltip(EditorMode mode)
{
    switch (mode) {
    case EditorMode::Visual:
        return "Wizualny";
    case EditorMode::Split:
        return "Podzielony";
    case EditorMode::Markdown:
        return "Markdown";
    }
    return "Wizualny";
}

bool HeaderModel::has(HeaderButton button) const
{
    return std::find(buttons.begin(), buttons.end(), button) != buttons.end();
}

// Appends the buttons in the order of HeaderButton, so equal facts give equal models and a caller
// can compare them to skip work.
HeaderModel header_model(const HeaderFacts& facts)
{
    HeaderModel model;
    const bool open = facts.root.has_value();
    if (open) {
        model.sidebar_toggle = true;
        model.sidebar_tooltip = facts.sidebar_visible ? locale::tr("Ukryj panel boczny") : locale::tr("Pokaż panel boczny");
    }
    // Dereferences the root, so it may only be called in the branches where a notebook is open.
    auto notebook_segment = [&] {
        if (auto segment = folder_segment(*facts.root))
            model.breadcrumb.push_back(*segment);
    };

    bool task_list = false;
    if (!open) {
        model.title = "Tavrik";
    } else if (facts.document) {
        model.title = note_title(*facts.document);
        notebook_segment();
        // Only the nearest folder is named: "a/b/note.md" adds "b". A document directly in the
        // notebook has an empty parent and adds nothing.
        const std::filesystem::path parent = facts.document->parent();
        if (!parent.empty())
            model.breadcrumb.push_back(tavrik_common::unicode::lossy_utf8(parent.filename().native()));
        task_list = is_task_list_document(*facts.document, facts.document_text);
    } else {
        switch (facts.section) {
        case Section::Tasks:
            model.title = facts.active_saved_view ? *facts.active_saved_view : std::string(tr("Wszystkie zadania"));
            break;
        case Section::Search:
            model.title = tr("Szukaj");
            break;
        case Section::Calendar:
            model.title = tr("Kalendarz");
            notebook_segment();
            break;
        }
    }

    if (open && task_list) {
        model.buttons.push_back(HeaderButton::Layout);
        // Safe to dereference both: `task_list` is set only where a notebook is open and a
        // document selected.
        model.task_list = *facts.root / facts.document->as_path();
    }
    if (open) {
        // The introduction stands in for the board of a fresh Tasks section;
        // its filters come with the board.
        const bool intro = !facts.task_selected && !facts.tasks_intro_done && !facts.filter_form_open
            && !facts.active_saved_view && facts.active_filter_count == 0;
        // A selected document takes the place of the board even while the section is Tasks. In a
        // fresh notebook `intro` is true and no filters button appears; a single active criterion
        // is enough to bring the board and the button.
        const bool board = !facts.document && facts.section == Section::Tasks && !intro;
        if (board || task_list) {
            model.buttons.push_back(HeaderButton::Filters);
            // Set only along with the button, so filters active elsewhere do not make otherwise
            // equal models differ.
            model.filter_count = facts.active_filter_count;
        }
    }
    if (open && facts.document && facts.document->is_markdown() && !task_list) {
        // The tools are left out in pure Markdown mode and in the Markdown fallback, while the
        // history stays in both.
        if (!facts.markdown_fallback && facts.editor_mode != EditorMode::Markdown)
            model.buttons.push_back(HeaderButton::DocumentTools);
        model.buttons.push_back(HeaderButton::History);
        if (facts.show_editor_modes)
            model.buttons.push_back(HeaderButton::ModePicker);
    }
    if (!facts.sidebar_docked)
        model.buttons.push_back(HeaderButton::Settings);
    return model;
}

std::pair<std::string, std::string_view> section_tab(Section section)
{
    switch (section) {
    case Section::Tasks:
        return {std::string(tr("Wszystkie zadania")), "list-checks"};
    case Section::Search:
        return {std::string(tr("Szukaj")), "search"};
    case Section::Calendar:
        return {std::string(tr("Kalendarz")), "calendar"};
    }
    return {std::string(tr("Wszystkie zadania")), "list-checks"};
}

Tab tab_of(const paper_dust::Tab& tab)
{
    if (const auto* path = std::get_if<NotebookPath>(&tab.target))
        return Tab::document(*path);
    // Maps by name, so the two Section enums need not share their numbering. A target that is not
    // a path must hold a section, or std::get throws.
    switch (std::get<paper_dust::Section>(tab.target)) {
    case paper_dust::Section::Tasks:
        return Tab(Section::Tasks);
    case paper_dust::Section::Search:
        return Tab(Section::Search);
    case paper_dust::Section::Calendar:
        return Tab(Section::Calendar);
    }
    return Tab(Section::Tasks);
}

std::vector<TabEntry> tab_entries(const std::vector<Tab>& tabs, const std::vector<paper_dust::TabRecord>& fading,
                                  const std::optional<std::filesystem::path>& open_root)
{
    std::vector<TabEntry> entries;
    // An upper bound: records of other notebooks are counted here and skipped below.
    entries.reserve(tabs.size() + (open_root ? fading.size() : 0));
    for (const Tab& tab : tabs)
        entries.push_back({tab, std::nullopt});
    if (!open_root)
        return entries;
    for (const auto& record : fading) {
        if (record.root != *open_root)
            continue;
        // The bound grows with each insertion, and fading tabs already placed count as entries.
        // Live tabs A, B, C with X at 1 and then Y at 9 give A, X, B, C, Y.
        const std::size_t at = std::min(record.index, entries.size());
        entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), TabEntry{tab_of(record.tab), record.dust});
    }
    return entries;
}

TabFace tab_face(const Tab& tab, bool notebook_open, std::string_view document_icon)
{
    if (const NotebookPath* path = tab.path())
        return {note_title(*path), note_path_label(*path), notebook_open ? std::string(document_icon) : "file"};
    auto [label, icon] = section_tab(*tab.section());
    // Copied before `label` is moved from in the return below.
    std::string tooltip = label;
    return {std::move(label), std::move(tooltip), std::string(icon)};
}

// 4 characters give 70, raised to 110; 12 give 126; 30 give 252, lowered to 206.
int ghost_width(std::string_view label)
{
    std::size_t characters = 0;
    // next_code_point() moves `offset` past one character, which is what ends the loop; counting
    // bytes would make labels with Polish letters too wide.
    for (std::size_t offset = 0; offset < label.size(); ++characters)
        tavrik_common::unicode::next_code_point(label, offset);
    const std::size_t width = 7 * characters + 42;
    return static_cast<int>(std::clamp<std::size_t>(width, 110, 206));
}

QString tab_id(const Tab& tab)
{
    if (const NotebookPath* path = tab.path())
        return QString::fromStdString(path->as_path().string());
    // The number is the enum's value, so reordering Section changes these ids.
    return QStringLiteral("section-tab:%1").arg(static_cast<int>(*tab.section()));
}

} // namespace tavrik_desktop::workspace::view
