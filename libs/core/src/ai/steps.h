// Helpers of the tools' own sources.
#pragma once

#include "tavrik_common/json.h"
#include "tavrik_common/result.h"
#include "tavrik_notebook/notebook.h"
#include "tavrik_notebook/path.h"

#include <string>
#include <string_view>

namespace tavrik_core::ai {

// A notebook path as clients see it: components joined by "/", bytes that
// are not UTF-8 as U+FFFD.
std::string path_text(const tavrik_notebook::NotebookPath& path);

} // namespace tavrik_core::ai

namespace tavrik_core::ai::tools {

// Why tools::saved failed, and whether the note was written all the same
// (its inline tasks were then not committed).
struct SaveFailure {
    tavrik_common::Error error;
    bool written = false;
};

// tools::saved, telling a failure that wrote from one that did not.
tavrik_common::Result<tavrik_common::Json, SaveFailure> save_note(const tavrik_notebook::Notebook& notebook,
    const tavrik_notebook::NotebookPath& path, std::string_view text, std::string_view expected);

} // namespace tavrik_core::ai::tools
