// Brings a notebook of the former version of the application into the
// current form: its hidden folder ".bexand" becomes ".tavrik" and the notes'
// "<!-- bexand:" comment lines and links into ".bexand/" are rewritten,
// safely across crashes (an interrupted migration resumes at the next call).
#pragma once

#include "tavrik_common/result.h"

#include <filesystem>

namespace tavrik_notebook {

// Runs on the canonical notebook folder at every opening; a notebook in the
// current form is left without any write. Errors:
// - already exists "Both legacy and current metadata folders exist; preserve
//   and reconcile them before opening this notebook" (nothing is changed);
// - invalid input "Invalid metadata migration marker";
// - would block "A document changed during migration. Reopen the notebook to
//   retry." when another program wrote a note meanwhile;
// - the platform's errors otherwise.
tavrik_common::VoidResult migrate_legacy_metadata(const std::filesystem::path& notebook_folder);

} // namespace tavrik_notebook
