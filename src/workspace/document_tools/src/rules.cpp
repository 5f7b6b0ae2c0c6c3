/*
 * Pure rules behind the link picker and the document tools popover: they size the windows, filter
 * and step through candidates, and turn headings and backlinks into rows. No state is kept between
 * calls. A search goes through match_text and match_query first, so that matches compares
 * lowercased text on both sides.
 */
#include "tavrik_desktop/workspace/document_tools/document_tools.h"

#include "tavrik_common/unicode.h"
#include "tavrik_core/links/links.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/titles.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tavrik_desktop::workspace::document_tools {

namespace unicode = tavrik_common::unicode;

QSize link_picker_size(std::size_t candidates)
{
    // At most six rows count: 0 and 1 candidates give 144, raised to 150, two give 192 and nine
    // give 96 + 48 * 6 = 384.
    const int height = candidates == 0 ? 144 : 96 + 48 * static_cast<int>(std::min<std::size_t>(candidates, 6));
    return { 420, std::clamp(height, 150, 388) };
}

QSize document_tools_size(std::size_t headings, std::size_t backlinks, bool has_cover)
{
    const int lists = (headings > 0 ? 1 : 0) + (backlinks > 0 ? 1 : 0);
    const std::size_t rows = headings + backlinks + (has_cover ? 1 : 0);
    // Three headings, two backlinks and a cover give 122 + 60 + 34 * 6 = 386; twelve headings
    // alone reach 458 and are cut to 398.
    const int height = 122 + 30 * lists + 34 * static_cast<int>(std::min<std::size_t>(rows, 9));
    return { 350, std::min(height, 398) };
}

int heading_indent(std::uint64_t level)
{
    // Clamping before the subtraction keeps level 0 from wrapping round; levels 0 and 1 give 0,
    // level 2 gives 10.
    return static_cast<int>((std::clamp<std::uint64_t>(level, 1, 64) - 1) * 10);
}

std::string match_text(const NotebookPath& path)
{
    return unicode::to_lower(unicode::lossy_utf8(path.as_path().native()));
}

std::string match_query(std::string_view search)
{
    return unicode::to_lower(unicode::trim(search));
}

std::vector<std::size_t> matches(const std::vector<std::string>& texts, std::string_view query)
{
    std::vector<std::size_t> out;
    out.reserve(query.empty() ? texts.size() : 0);
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (query.empty() || texts[i].find(query) != std::string::npos)
            out.push_back(i);
    return out;
}

std::size_t step(std::size_t selected, int delta, std::size_t count)
{
    if (count == 0)
        return selected;
    const auto n = static_cast<long long>(count);
    // Adding n keeps the sum from going negative: from 0 by -1 among 3 it is (0 - 1 + 3) % 3 = 2.
    const long long moved = (static_cast<long long>(selected % count) + delta % n + n) % n;
    return static_cast<std::size_t>(moved);
}

std::string parent_folder_label(const NotebookPath& path)
{
    const std::filesystem::path parent = path.parent();
    if (parent.empty())
        return std::string(locale::tr("Folder główny"));
    return unicode::lossy_utf8(parent.native());
}

std::optional<std::string> insert_note_link_script(const NotebookPath& document, const NotebookPath& chosen)
{
    auto target = tavrik_core::links::relative(document.as_path(), chosen.as_path());
    if (!target)
        return std::nullopt;
    const nlohmann::json arguments = nlohmann::json::array({ note_title(chosen), *target });
    // The JSON array is spread into the arguments, and its escaping keeps quotes in a title inside
    // their string.
    return "window.tavrikEditor.insertNoteLink(..." + arguments.dump() + ");";
}

std::string button_label(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Qt takes a single & on a button as a mnemonic mark, so R&D becomes R&&D.
        if (c == '&')
            out += '&';
        out += c;
    }
    return out;
}

std::vector<ToolRow> heading_rows(const std::vector<web_editor::Heading>& headings)
{
    std::vector<ToolRow> rows;
    rows.reserve(headings.size());
    for (const auto& heading : headings)
        rows.push_back({ "heading", heading.position, heading.text, heading_indent(heading.level) });
    return rows;
}

std::vector<NotebookPath> backlink_paths(const std::vector<std::string>& texts)
{
    std::vector<NotebookPath> paths;
    paths.reserve(texts.size());
    for (const auto& text : texts) {
        auto path = NotebookPath::make(std::string_view(text));
        // Texts that make no path, and the root, are dropped, so the result can be shorter than
        // the input.
        if (path && !path.value().is_root())
            paths.push_back(std::move(path.value()));
    }
    return paths;
}

std::vector<ToolRow> backlink_rows(const std::vector<NotebookPath>& paths)
{
    std::vector<ToolRow> rows;
    rows.reserve(paths.size());
    // The row's number is its index in paths, so paths must keep this order while the rows are
    // used.
    for (std::size_t i = 0; i < paths.size(); ++i)
        rows.push_back({ "backlink", i, note_title(paths[i]), 0 });
    return rows;
}

} // namespace tavrik_desktop::workspace::document_tools
