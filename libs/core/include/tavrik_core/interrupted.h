// What opening a notebook for use does about file operations that a killed
// process left half done.
#pragma once

#include "tavrik_notebook/notebook.h"

#include <cstdint>

namespace tavrik_core {

// Under the notebook I/O lock, before the notebook's first walk: moves into
// another notebook are finished or undone (transfer::finish_pending), then
// the link rewrites of moves (links::finish_pending), and what killed writers
// left behind, older than an hour before `now_ns`, is removed
// (tavrik_notebook::leftovers::remove). Housekeeping: nothing is reported.
void finish_interrupted(const tavrik_notebook::Notebook& notebook, std::int64_t now_ns);

namespace transfer {

// Finishes or undoes the moves out of the notebook at `source` that a killed
// process left half done, from the record each move keeps in the source's
// ".tavrik/pending" folder while it writes into the destination: when the
// staged copy had taken its final name, the original is removed as after a
// move (only while it still matches the fingerprint taken at the start, else
// both copies stay); otherwise the files written into the destination
// notebook (each only while it holds what the move wrote) are removed and the
// original stays. The staging folder goes in both cases. Then the drafts of
// the notes such moves carried (CarriedDraftRecord) are settled where each note is
// found. Records still locked by a running process, and records that cannot
// be read, stay.
// Housekeeping: failures are not reported.
void finish_pending(const tavrik_notebook::Notebook& source);

} // namespace transfer

} // namespace tavrik_core
