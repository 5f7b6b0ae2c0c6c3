/*
 * Hands out the page script and style sheet linked into the program as views over their begin and
 * end symbols, without copying.
 */
#include "tavrik_desktop/workspace/web_editor/bundle.h"

extern "C" {
extern const char tavrik_editor_js_begin[];
extern const char tavrik_editor_js_end[];
extern const char tavrik_editor_css_begin[];
extern const char tavrik_editor_css_end[];
}

namespace tavrik_desktop::workspace::web_editor {

std::string_view editor_script()
{
    // The length is the distance between the two symbols, so no terminating zero is needed.
    return { tavrik_editor_js_begin, static_cast<std::size_t>(tavrik_editor_js_end - tavrik_editor_js_begin) };
}

std::string_view editor_style_sheet()
{
    return { tavrik_editor_css_begin, static_cast<std::size_t>(tavrik_editor_css_end - tavrik_editor_css_begin) };
}

} // namespace tavrik_desktop::workspace::web_editor
