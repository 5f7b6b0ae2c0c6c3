// Failing tests print records as the file would hold them.
#pragma once

#include "tavrik_desktop/workspace/desktop_state/desktop_state.h"

#include <ostream>

namespace tavrik_desktop::workspace::desktop_state {

inline void PrintTo(const DesktopState& state, std::ostream* out)
{
    auto text = state.serialise();
    *out << (text ? *text : "<" + text.error().message + ">");
}

inline void PrintTo(const NotebookState& notebook, std::ostream* out)
{
    DesktopState state;
    state.notebooks.push_back(notebook);
    PrintTo(state, out);
}

inline void PrintTo(const SavedTab& tab, std::ostream* out)
{
    if (const NotebookPath* path = tab.document_path())
        *out << *path;
    else
        *out << "section " << section_word(std::get<SavedTab::Section>(tab.value).section);
}

} // namespace tavrik_desktop::workspace::desktop_state
