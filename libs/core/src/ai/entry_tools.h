// The tools that change the notebook's tree: a new folder, renaming, moving
// and trashing entries, as the dispatch table in call.cpp runs them.
#pragma once

#include "tavrik_common/json.h"
#include "tavrik_common/result.h"
#include "tavrik_notebook/notebook.h"

namespace tavrik_core::ai::tools {

using tavrik_common::Json;
using tavrik_common::Result;
using tavrik_notebook::Notebook;

Result<Json> create_folder(const Json& arguments, const Notebook& notebook);
Result<Json> rename_entry(const Json& arguments, const Notebook& notebook);
Result<Json> move_entry(const Json& arguments, const Notebook& notebook);
Result<Json> trash_entry(const Json& arguments, const Notebook& notebook);

} // namespace tavrik_core::ai::tools
