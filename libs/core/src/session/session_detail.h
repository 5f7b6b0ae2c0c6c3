// Helpers shared by the source files of NotebookSession.
#pragma once

#include "tavrik_core/session.h"

#include <string>
#include <utility>

namespace tavrik_core::detail {

// TAVRIK_TRY for a function that returns CoreResult: a notebook or save
// error is returned as the session's error.
#define TAVRIK_CORE_TRY(expression)                                 \
    ({                                                              \
        auto&& _tavrik_result = (expression);                       \
        if (!_tavrik_result.has_value())                            \
            return CoreError(std::move(_tavrik_result).error());    \
        std::move(_tavrik_result).value();                          \
    })

// The editor on a document just read: its text is the document's.
inline EditorSession editor_of(tavrik_storage::OpenDocument document)
{
    EditorSession editor { std::move(document), std::string() };
    editor.take_document_text();
    return editor;
}

} // namespace tavrik_core::detail
