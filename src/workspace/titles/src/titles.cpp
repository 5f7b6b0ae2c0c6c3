#include "tavrik_desktop/workspace/titles.h"

#include "tavrik_common/unicode.h"

#include <string_view>

namespace tavrik_desktop::workspace {

namespace {

std::string_view title_of(const tavrik_notebook::NotebookPath& path)
{
    auto name = path.name();
    if (!name)
        return {};
    if (!path.is_document())
        return *name;
    // A document has an "md" or "canvas" extension after a last dot that is
    // not its first character (names never start with a dot).
    return name->substr(0, name->rfind('.'));
}

} // namespace

std::string note_title(const tavrik_notebook::NotebookPath& path)
{
    return tavrik_common::unicode::lossy_utf8(title_of(path));
}

std::string note_path_label(const tavrik_notebook::NotebookPath& path)
{
    // The platform's separator comes from the relative path, never from the
    // text form, which joins with "\" everywhere.
    std::filesystem::path label = path.as_path().parent_path();
    label /= std::filesystem::path(std::string(title_of(path)));
    if (label.empty())
        return {};
    return tavrik_common::unicode::lossy_utf8(label.native());
}

} // namespace tavrik_desktop::workspace
