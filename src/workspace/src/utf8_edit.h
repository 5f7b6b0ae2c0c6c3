// The UTF-8 form of a text's edit: a typed edit of the plain editor's text
// (UTF-16) applied to the session's copy of it (UTF-8) without converting
// the whole text. Internal to the workspace; no thread of its own.
#pragma once

#include <QtCore/QString>

#include <cstddef>
#include <optional>
#include <string>

namespace tavrik_desktop::workspace::detail {

// An edit in UTF-8: `removed`, at byte `at`, replaced by `inserted`.
struct Utf8Edit {
    std::size_t at = 0;
    std::string removed;
    std::string inserted;
    friend bool operator==(const Utf8Edit&, const Utf8Edit&) = default;
};

// Follows one text through its edits, keeping the byte offset of one
// position (the last edit's end, where typing goes on), so an edit counts
// only the characters between it and the last one.
class Utf8EditFollower {
public:
    // The byte edit of replacing `removed` at `position` of the text before
    // by `added` code units, which `after` holds at `position` now. None
    // when the edit splits a surrogate pair or either text holds a lone
    // surrogate on the way (their UTF-8 form is not the text's own): the
    // caller converts the whole text and calls reset().
    std::optional<Utf8Edit> follow(const QString& after, int position, const QString& removed, int added);
    // Forgets the kept offset: the text was replaced whole.
    void reset() { m_index = 0; m_offset = 0; }

private:
    int m_index = 0;
    std::size_t m_offset = 0;
};

} // namespace tavrik_desktop::workspace::detail
