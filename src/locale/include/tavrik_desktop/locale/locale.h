// Interface texts are Polish literals passed through tr() where they are
// shown; while English is selected tr() gives their English text. Nothing is
// stored translated. A template with a placeholder ("{name}", "{path}",
// "{title}", "{count}") is translated first and filled in afterwards.
#pragma once

#include <string_view>

namespace tavrik_desktop::locale {

// The display text of a Polish interface text: the argument itself while
// Polish is selected, else its English text from the built-in table, then
// the catalog, else the argument unchanged. The match is exact (bytes, case,
// white space). The result lives as long as the argument or the process.
// Any thread; takes no lock and allocates nothing, except that the first
// catalog lookup builds the catalog map once.
std::string_view tr(std::string_view polish);

// Builds the catalog map now, for a background job at start: the first
// catalog lookup on the UI thread (in English, the first opening of the
// settings or the sync dialog) would otherwise parse the catalog there. A
// lookup meanwhile waits for it. Any thread.
void prepare_catalog();

// Whether English is selected (the process starts in Polish). Any thread.
bool is_english();

} // namespace tavrik_desktop::locale
