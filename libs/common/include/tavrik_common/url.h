// URLs as browsers read them (the WHATWG URL Standard): parsing against an
// optional base, the serialised form, query pairs read by the
// application/x-www-form-urlencoded rules, and the pieces of path handling
// shared by the readers of links the system is handed (invitation links,
// file: URLs).
#pragma once

#include "tavrik_common/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrik_common::url {

// A parsed URL. Every component is held in its serialised form (already
// percent-encoded, the host lower case and in ASCII, IPv6 addresses in
// brackets), so serialize() only joins them.
struct Url {
    std::string scheme; // lower case, without ":"
    std::string username;
    std::string password;
    std::optional<std::string> host; // "" for a file: URL without host
    std::optional<std::uint16_t> port; // nothing for the scheme's default port
    // The path segments; a URL with an opaque path ("mailto:x") holds it as
    // its only element.
    std::vector<std::string> path;
    bool opaque_path = false;
    std::optional<std::string> query; // without "?"
    std::optional<std::string> fragment; // without "#"

    // One of http, https, ws, wss, ftp and file.
    bool is_special() const;
    bool has_credentials() const { return !username.empty() || !password.empty(); }
    // "/a/b", or the opaque path.
    std::string path_text() const;
    // The whole URL in its normal form (the href).
    std::string serialize() const;

    friend bool operator==(const Url&, const Url&) = default;
};

// Parses `input` (UTF-8; invalid sequences are read as U+FFFD), resolved
// against `base` when given. Surrounding C0 controls and spaces are dropped
// and tabs and line breaks inside removed, as browsers do. Errors are
// invalid input with one of the texts "relative URL without a base", "empty
// host", "invalid port number", "invalid IPv4 address", "invalid IPv6
// address", "invalid domain character", "invalid international domain
// name", or another short English text for rarer failures. Pure; any thread.
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// The name-value pairs of a form-encoded text ("a=1&b=x+y"): pieces split at
// "&", empty pieces skipped, "+" read as a space, percent escapes decoded,
// invalid UTF-8 replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view text);

// Percent-decodes `text`: "%" followed by two hex digits becomes that byte;
// any other "%" stays.
std::string percent_decode(std::string_view text);

// `text` with every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~"
// percent-encoded (upper-case hex): safe as one path segment or one query
// value whatever it holds. A segment of only dots has its dots escaped too,
// so that it cannot be read as "." or "..".
std::string encode_component(std::string_view text);

// "." or its escaped form "%2e" (any case).
bool is_single_dot_segment(std::string_view segment);
// ".." or an escaped form of it (".%2e", "%2e.", "%2e%2e", any case).
bool is_double_dot_segment(std::string_view segment);

// The segments of a URL path that starts with "/" (the text between the
// host and the query), with "." and ".." resolved as browsers resolve them:
// ".." drops the segment before it, and a path ending in "/." or "/.." ends
// with an empty segment. The views point into `path`.
std::vector<std::string_view> resolve_dot_segments(std::string_view path);

} // namespace tavrik_common::url
