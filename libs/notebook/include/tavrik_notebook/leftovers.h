// What writers of this system leave behind when they are killed half way:
// temporary files of atomic saves, staging folders of moves between
// notebooks and half-made trash entries. Removed when a notebook is opened
// for use, and only when both the name and the age say that no writer still
// running can own them.
#pragma once

#include "tavrik_notebook/notebook.h"

#include <cstdint>
#include <string_view>

namespace tavrik_notebook::managed {

// The reserved folder of ".tavrik" that holds the records of file operations
// under way, so that one a kill cut short is finished or undone when the
// notebook is next opened.
inline constexpr std::string_view PENDING = "pending";

} // namespace tavrik_notebook::managed

namespace tavrik_notebook::leftovers {

// The names swept: a prefix and six characters of [A-Za-z0-9], as
// tavrik_platform::claim_random_name draws them.
inline constexpr std::string_view SAVE_PREFIX = ".tavrik-save-";
inline constexpr std::string_view STAGING_PREFIX = ".tavrik-transfer-";
inline constexpr std::string_view TEMPORARY_PREFIX = ".tmp";
inline constexpr std::string_view LINKS_PREFIX = ".tavrik-links-";

// Whether `name` is `prefix` followed by exactly six characters of [A-Za-z0-9].
bool is_drawn_name(std::string_view name, std::string_view prefix);

// Removes, when nothing in them was modified within
// fs_ops::STALE_TEMPORARY_NS before `now_ns`:
// - save temporaries (SAVE_PREFIX files) and staging folders (STAGING_PREFIX,
//   with all they hold) in every real folder of the notebook's tree, hidden
//   folders other than ".tavrik" not entered;
// - temporary files and folders (TEMPORARY_PREFIX, and LINKS_PREFIX in the
//   task folder) in the task, image, attachment, history, draft and pending
//   folders of ".tavrik" and in their per-document folders;
// - trash entry folders whose "content" is gone (an interrupted trash,
//   restore or purge), with their "origin".
// Links are never followed. Housekeeping: failures are not reported, what
// could not be removed is tried again at the next opening.
void remove(const Notebook& notebook, std::int64_t now_ns);

} // namespace tavrik_notebook::leftovers
