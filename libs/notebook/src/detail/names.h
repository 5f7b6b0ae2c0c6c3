// Internal to the notebook library: file-name tests shared by the path type,
// the scan and the migration.
#pragma once

#include "tavrik_common/unicode.h"

#include <optional>
#include <string_view>

namespace tavrik_notebook::detail {

// The part after the last "." of a file name, where a "." at the very start
// does not count; none without such a dot.
std::optional<std::string_view> extension(std::string_view name);

using tavrik_common::unicode::equals_ascii_ignoring_case;

// "md" or "canvas", ASCII case ignored.
bool has_markdown_extension(std::string_view name);
bool has_canvas_extension(std::string_view name);
inline bool has_document_extension(std::string_view name)
{
    return has_markdown_extension(name) || has_canvas_extension(name);
}

} // namespace tavrik_notebook::detail
