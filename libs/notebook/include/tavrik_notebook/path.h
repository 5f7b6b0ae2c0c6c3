// Paths of folders and documents inside a notebook, validated once when built.
#pragma once

#include "tavrik_common/result.h"

#include <compare>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_notebook::path {

using tavrik_common::Error;
using tavrik_common::Result;
using tavrik_common::VoidResult;

// A relative path below a notebook folder. Every component is a visible name
// (validate_name), there is no ".", ".." or empty component and no drive or
// root prefix, so a NotebookPath can never leave the notebook or point into
// its hidden folder. The empty path is the notebook root.
//
// The text form joins the components with a backslash on every platform
// ("Notes\Plans\Week 1.md"): origin files and per-document keys are made from
// it, so it has to stay byte-exact between installs.
//
// Equality and ordering go component by component over the bytes: case
// matters ("Note.md" != "note.md") and "a\b" sorts before "a b".
class NotebookPath {
public:
    // The notebook root.
    NotebookPath() = default;

    // Builds a path from text in which "/" and "\" both separate components.
    // Runs of separators and a trailing separator make no component; a "."
    // component is dropped unless it comes first. Fails with invalid input:
    // "Use a relative path without '.' or '..' components" for a leading
    // separator, a drive prefix ("C:"), a first ".", or ".." anywhere;
    // validate_name's error for a component it refuses.
    static Result<NotebookPath> make(std::string_view text);
    static Result<NotebookPath> make(const char* text) { return make(std::string_view(text)); }
    static Result<NotebookPath> make(const std::filesystem::path& path) { return make(std::string_view(path.native())); }

    // The path stored in an "origin" file, taken exactly as it is (no
    // trimming). Bytes that are not UTF-8 fail with "Invalid origin path";
    // otherwise as make().
    static Result<NotebookPath> from_origin(std::string_view bytes);

    // The child `name` of this path. The name is checked with validate_name
    // first, then the result as by make() (a drive designator such as "C:" as
    // the first component fails with the components message).
    Result<NotebookPath> join_name(std::string_view name) const;

    bool is_root() const { return m_text.empty(); }
    // By the extension of the last component, ignoring ASCII case.
    bool is_markdown() const;
    bool is_canvas() const;
    bool is_document() const { return is_markdown() || is_canvas(); }

    // The last component; none for the root.
    std::optional<std::string_view> name() const;
    // The containing folder as a plain relative path; empty for a top-level
    // entry and for the root.
    std::filesystem::path parent() const;
    // The containing folder as a NotebookPath; the root for a top-level entry
    // and for the root.
    NotebookPath parent_path() const;
    // Whether this path is `folder` or lies inside it (component-wise).
    bool starts_with(const NotebookPath& folder) const;

    // The text form, components joined by "\".
    const std::string& text() const { return m_text; }
    // The relative path with the platform's separator, for joining onto a
    // notebook root and for display.
    std::filesystem::path as_path() const;
    std::vector<std::string_view> components() const;

    friend bool operator==(const NotebookPath&, const NotebookPath&) = default;
    friend std::strong_ordering operator<=>(const NotebookPath& a, const NotebookPath& b);

private:
    explicit NotebookPath(std::string text) : m_text(std::move(text)) {}

    std::string m_text;
};

// Checks one name, exactly as passed (not trimmed): it must not be empty,
// begin with ".", contain NUL, "/" or "\", or (when it is valid UTF-8) consist
// of White_Space only. Fails with invalid input "Use a non-hidden name without
// path separators". Nothing else is refused: no length limit, no reserved
// names; leading and trailing spaces are part of the name.
VoidResult validate_name(std::string_view name);

// The invalid-input error carrying `message`; callers that check paths of
// their own report the components rule's text through it.
Error invalid(std::string message);

// The components rule's message.
inline constexpr std::string_view COMPONENTS_MESSAGE = "Use a relative path without '.' or '..' components";
// validate_name's message.
inline constexpr std::string_view NAME_MESSAGE = "Use a non-hidden name without path separators";

std::ostream& operator<<(std::ostream& out, const NotebookPath& path);

} // namespace tavrik_notebook::path

namespace tavrik_notebook {
using path::NotebookPath;
}

template<>
struct std::hash<tavrik_notebook::path::NotebookPath> {
    std::size_t operator()(const tavrik_notebook::path::NotebookPath& path) const noexcept
    {
        return std::hash<std::string>()(path.text());
    }
};
