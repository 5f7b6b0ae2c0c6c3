// The editor page's HTML: the template filled for one page, its content
// policy, and the filter that keeps the page from navigating.
#pragma once

#include "tavrik_desktop/workspace/web_editor/message.h"
#include "tavrik_desktop/workspace/web_editor/schemes.h"

#include <string>
#include <string_view>

namespace tavrik_desktop::workspace::web_editor {

enum class PageLanguage { Polish, English };

// "pl" or "en".
std::string_view language_code(PageLanguage language);

struct AssembledPage {
    // Served as index.html by the editor scheme.
    std::string html;
    // The policy in the page's meta element (no response carries one).
    std::string content_policy;
};

// Fills the template for one page: language, scope, an empty theme, the
// task-source and caret flags and the bridge script go into the one inline
// start-up script, which the policy admits by its SHA-256 hash (and no other
// inline script); the style sheet and the page script are linked from the
// editor origin, pictures are allowed from the asset origin. Built once per
// page, at its creation.
AssembledPage assemble_page(PageLanguage language, EditorScope scope, const PageOrigins& origins);

// The start-up script exactly as assemble_page puts it into the page.
std::string startup_script(PageLanguage language, EditorScope scope);

// The bridge script inside the start-up script: page globals, the title
// label, the composition flag, arrow characters, the workspace shortcuts and
// window.tavrikDesktopSnapshot.
std::string_view bridge_script();

// Whether a navigation of the page may start: only the start address of
// `origins` and "about:blank", compared byte for byte. Every other navigation
// is cancelled silently; the page posts links to the host instead.
bool allow_navigation(std::string_view url, const PageOrigins& origins);

// `text` as a JSON string for a page script, exactly as the JSON library
// writes it (compact, not ASCII-only, text that is not UTF-8 replaced): a
// note's whole text goes into a script at every switch, and the library
// takes about 8 ms a megabyte on the UI thread. Well-formed UTF-8 goes
// through the project's own writer; anything else is left to the library.
std::string json_string(std::string_view text);

} // namespace tavrik_desktop::workspace::web_editor
