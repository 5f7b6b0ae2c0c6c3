// Starter notes for a new, empty notebook: a welcome note, a note with two
// example tasks (one open, one completed, each with a task file) and an
// empty note. Synchronous, on the caller's thread; the caller holds the
// notebook I/O lock.
#pragma once

#include "tavrik_common/result.h"
#include "tavrik_notebook/notebook.h"

namespace tavrik_core::starter {

// Creates "Welcome.md", "Example tasks.md" and "Untitled.md", in this order,
// never over an existing file. Fails with already exists "Starter notes
// require an empty notebook" when the scan lists any folder or document
// (the hidden ".tavrik" folder does not count), and with the first error
// of creating, reading or saving a note (a failed save as kind other with
// its message); notes created before a failure stay.
tavrik_common::VoidResult seed(const tavrik_notebook::Notebook& notebook);

} // namespace tavrik_core::starter
