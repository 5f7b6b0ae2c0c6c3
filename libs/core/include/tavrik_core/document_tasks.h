// The tasks of one note's text held apart from its session, so that a copy
// of an open note's text can be listed on another thread.
#pragma once

#include "tavrik_core/task_service.h"

#include <string_view>
#include <vector>

namespace tavrik_core::task_service {

// The tasks of `text` as the note `document` of `notebook`, without
// subtasks, as list_current_document lists the note open in the editor;
// empty for a document that is not Markdown. Reads only task files; any
// thread.
std::vector<TaskReference> list_document_text(const Notebook& notebook, const NotebookPath& document,
    std::string_view text);

} // namespace tavrik_core::task_service
