// The unassigned marker line, `<!-- tavrik:unassigned {"v":1} -->`: a new
// note whose purpose, plain note or task list, is not chosen yet.
//
// Pure text functions, callable from any thread; nothing means the operation
// does not apply.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrik_markdown::unassigned {

// The marker line as written, without its line break.
inline constexpr std::string_view MARKER_LINE = R"(<!-- tavrik:unassigned {"v":1} -->)";

enum class Purpose {
    Note,
    TaskList,
};

// True when the note's prelude holds a valid unassigned marker line.
bool is_unassigned(std::string_view text);

// The note with its first unassigned marker line replaced by the task-list
// marker line (Purpose::TaskList) or removed with its line break
// (Purpose::Note). Nothing when the note is not unassigned.
std::optional<std::string> choose(std::string_view text, Purpose purpose);

// True when `line`, trimmed, is a valid unassigned marker line.
bool marker(std::string_view line);

} // namespace tavrik_markdown::unassigned
