// One immutable copy of the open editor's text (and of the bytes it was
// last read or saved as) for the background jobs that follow a change: the
// recovery draft, the open note's task listing and the search for its
// empty task lines. The session's editor keeps the copy for the text's
// revision: the first of them copies it once, the others share that copy
// until the text changes. After typed edits a snapshot of the text is
// taken without the copy: the job that reads it makes the text on its own
// thread. Internal to the workspace; UI thread only, but for
// TextSnapshot::text().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::detail {

// The text of one revision of the editor. Taken without a copy of the text
// when it follows an earlier snapshot by typed edits: the first thread that
// asks for its text makes it then, from the nearest earlier text made and
// the edits since. Immutable once made; text() on any thread.
class TextSnapshot {
public:
    // One typed edit, in bytes: `count` at `at` replaced by `inserted`.
    struct Edit {
        std::size_t at = 0;
        std::size_t count = 0;
        std::string inserted;
    };
    explicit TextSnapshot(std::shared_ptr<const std::string> text);
    // The text of `base` with `edits` applied in order, each within the
    // text it is applied to.
    TextSnapshot(std::shared_ptr<const TextSnapshot> base, std::vector<Edit> edits);

    // The text, made on the first call and then shared.
    std::shared_ptr<const std::string> text() const;
    // How many snapshots back the nearest made text is (0: made already).
    std::size_t behind() const;

private:
    mutable std::mutex m_mutex;
    mutable std::shared_ptr<const std::string> m_text;
    // Until the text is made.
    mutable std::shared_ptr<const TextSnapshot> m_base;
    const std::vector<Edit> m_edits;
    const std::size_t m_behind;
};

// The editor's text now; empty without a session or an editor. The copy is
// kept while the text keeps its revision.
std::shared_ptr<const std::string> shared_editor_text(Workspace& workspace);
// The editor's text now as a snapshot; an empty one without a session or
// an editor.
std::shared_ptr<const TextSnapshot> editor_text_snapshot(Workspace& workspace);
// A typed edit took the editor's text of revision `from` to revision `to`:
// `count` bytes at `at` replaced by `inserted`. The next snapshot holds it
// instead of a copy of the text.
void note_typed_edit(Workspace& workspace, std::uint64_t from, std::uint64_t to, std::size_t at, std::size_t count,
    std::string_view inserted);
// The editor's document's bytes as last read or saved, kept the same way.
std::shared_ptr<const std::string> shared_editor_bytes(Workspace& workspace);

} // namespace tavrik_desktop::workspace::detail
