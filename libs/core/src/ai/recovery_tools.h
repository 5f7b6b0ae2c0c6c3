// The tools over the notebook's recovery data: the trash, and the saved
// versions and draft of a note, as the dispatch table in call.cpp runs them.
#pragma once

#include "tavrik_common/json.h"
#include "tavrik_common/result.h"
#include "tavrik_notebook/notebook.h"

namespace tavrik_core::ai::tools {

using tavrik_common::Json;
using tavrik_common::Result;
using tavrik_notebook::Notebook;

Result<Json> list_trash(const Json& arguments, const Notebook& notebook);
Result<Json> restore_trash(const Json& arguments, const Notebook& notebook);
Result<Json> read_history(const Json& arguments, const Notebook& notebook);
Result<Json> restore_version(const Json& arguments, const Notebook& notebook);

} // namespace tavrik_core::ai::tools
