// The tools over tasks, their notes' field definitions and the imported
// files, as the dispatch table in call.cpp runs them.
#pragma once

#include "tavrik_common/json.h"
#include "tavrik_common/result.h"
#include "tavrik_notebook/notebook.h"

namespace tavrik_core::ai::tools {

using tavrik_common::Json;
using tavrik_common::Result;
using tavrik_notebook::Notebook;

// Declares the tools under one signature: the client's JSON arguments and the notebook go in, a
// JSON value or an error comes out. The const notebook does not mean read-only, since several
// tools write files under its root. The task tools that change something check the arguments
// against the text just read, so a client reads first and then sends its change.
Result<Json> list_tasks(const Json& arguments, const Notebook& notebook);
Result<Json> read_task(const Json& arguments, const Notebook& notebook);
Result<Json> create_task(const Json& arguments, const Notebook& notebook);
Result<Json> materialize_task(const Json& arguments, const Notebook& notebook);
Result<Json> update_task(const Json& arguments, const Notebook& notebook);
Result<Json> delete_task(const Json& arguments, const Notebook& notebook);
Result<Json> reorder_task(const Json& arguments, const Notebook& notebook);

Result<Json> get_task_fields(const Json& arguments, const Notebook& notebook);
Result<Json> set_task_fields(const Json& arguments, const Notebook& notebook);

Result<Json> list_assets(const Json& arguments, const Notebook& notebook);
Result<Json> read_asset(const Json& arguments, const Notebook& notebook);
Result<Json> import_asset(const Json& arguments, const Notebook& notebook);
Result<Json> delete_asset(const Json& arguments, const Notebook& notebook);

} // namespace tavrik_core::ai::tools
