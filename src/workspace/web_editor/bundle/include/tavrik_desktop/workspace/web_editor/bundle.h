// The bundled page script and style sheet, embedded in the program.
#pragma once

#include <string_view>

namespace tavrik_desktop::workspace::web_editor {

// Served as editor.js; the same text for every page.
std::string_view editor_script();
// The libraries' sheets and the page's own, served as editor.css.
std::string_view editor_style_sheet();

} // namespace tavrik_desktop::workspace::web_editor
