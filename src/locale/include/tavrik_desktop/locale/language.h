// Switching the interface language (with Qt: the kit's own texts follow).
#pragma once

namespace tavrik_desktop::locale {

// Selects English or Polish for the whole process and sets Qt's default
// locale to "en" or "pl" with the matching translation of Qt's own texts.
// Redraws nothing: windows show the language as they redraw. UI thread.
void set(bool english);

} // namespace tavrik_desktop::locale
