// One immutable copy of the open editor's text (and of the bytes it was
// last read or saved as) for the background jobs that follow a change: the
// recovery draft, the open note's task listing and the search for its
// empty task lines. The session's editor keeps the copy for the text's
// revision: the first of them copies it once, the others share that copy
// until the text changes. Internal to the workspace; UI thread only.
#pragma once

#include <memory>
#include <string>

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::detail {

// The editor's text now; empty without a session or an editor. The copy is
// kept while the text keeps its revision.
std::shared_ptr<const std::string> shared_editor_text(Workspace& workspace);
// The editor's document's bytes as last read or saved, kept the same way.
std::shared_ptr<const std::string> shared_editor_bytes(Workspace& workspace);

} // namespace tavrik_desktop::workspace::detail
