// The tools over notes: the tree, reading, creating and changing a note.
// Each takes the call's arguments (null when the call had none) and the
// open notebook, as the dispatch table in call.cpp runs them.
#pragma once

#include "tavrik_common/json.h"
#include "tavrik_common/result.h"
#include "tavrik_notebook/notebook.h"

namespace tavrik_core::ai::tools {

using tavrik_common::Json;
using tavrik_common::Result;
using tavrik_notebook::Notebook;

Result<Json> list_tree(const Json& arguments, const Notebook& notebook);
Result<Json> read_note(const Json& arguments, const Notebook& notebook);
Result<Json> get_document_info(const Json& arguments, const Notebook& notebook);
Result<Json> create_note(const Json& arguments, const Notebook& notebook);
Result<Json> write_note(const Json& arguments, const Notebook& notebook);
Result<Json> patch_note(const Json& arguments, const Notebook& notebook);
Result<Json> choose_document_kind(const Json& arguments, const Notebook& notebook);
Result<Json> set_note_metadata(const Json& arguments, const Notebook& notebook);

} // namespace tavrik_core::ai::tools
