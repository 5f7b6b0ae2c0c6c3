// Lexical path work shared by the link functions, on components held as
// views (a "/" for the root of an absolute path), so that resolving the
// destinations of a whole notebook allocates little. Names compare byte
// for byte.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_core::links::detail {

using Parts = std::vector<std::string_view>;

// Appends the components of `path` ("/" first for an absolute path); empty
// components are left out.
void split_into(std::string_view path, Parts& out);
// Appends one component to a normalised path: "." is dropped, ".." removes
// the last name (false when there is none: the path would climb above its
// start or above the root), anything else is appended.
bool push_normalized(Parts& parts, std::string_view component);
// The normalised folder of the file at `path` (none: no parent).
bool parent_parts(std::string_view path, Parts& out);
// Appends the steps of a decoded destination path (separated by "/") to a
// normalised folder; false when it climbs too high.
bool push_steps(Parts& parts, std::string_view steps);
// The link text from folder `base` to `target`: ".." for each component of
// `base` after the shared start, then the rest of `target`, joined with "/"
// and percent-encoded; none when a component is not UTF-8.
std::optional<std::string> link_between(const Parts& base, const Parts& target);
// Whether `path` is `start` or lies inside it.
bool starts_with(const Parts& path, const Parts& start);
std::filesystem::path to_path(const Parts& parts);

// Resolves the local destinations of one note against its folder. Holds
// views into `note`, which must outlive it.
class Resolver {
public:
    explicit Resolver(const std::filesystem::path& note);

    // The normalised target of `destination`, valid until the next call;
    // none for a destination that is not local or does not resolve.
    const Parts* resolve(std::string_view destination);

private:
    Parts m_folder;
    bool m_valid;
    std::string m_decoded;
    Parts m_parts;
};

} // namespace tavrik_core::links::detail
