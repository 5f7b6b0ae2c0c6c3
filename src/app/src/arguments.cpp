/*
 * Turns the command line into the StartupArguments that decide what the program opens.
 * parse_arguments looks at the first argument only and tries it as an invitation link, a file URL,
 * a demo flag and finally a path. file_url_to_path does the URL step and is also usable alone; it
 * refuses URLs that name another host.
 */
#include "tavrik_desktop/app/arguments.h"

#include "tavrik_common/random.h" // hex_digit_value
#include "tavrik_common/unicode.h"
#include "tavrik_common/url.h"
#include "tavrik_sync/invitation.h"

namespace tavrik_desktop::app {

namespace {

// Percent-escapes decoded as bytes; a "%" without two hex digits stays.
// Nothing when a NUL comes out, which no path can hold.
std::optional<std::string> decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a trailing "%4" is kept as it stands, while
        // "a%20b" becomes "a b".
        if (text[i] == '%' && i + 2 < text.size() && tavrik_common::hex_digit_value(text[i + 1]) >= 0
            && tavrik_common::hex_digit_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(tavrik_common::hex_digit_value(text[i + 1]) * 16
                + tavrik_common::hex_digit_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    if (out.find('\0') != std::string::npos)
        return std::nullopt;
    return out;
}

} // namespace

std::optional<std::string> file_url_to_path(std::string_view url)
{
    if (!url.starts_with("file:"))
        return std::nullopt;
    std::string_view rest = url.substr(5);
    // Query and fragment say nothing about a local file.
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        std::size_t slash = rest.find('/');
        std::string_view host = rest.substr(0, slash);
        if (!host.empty() && !tavrik_common::unicode::equals_ascii_ignoring_case(host, "localhost"))
            return std::nullopt;
        rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    }
    if (!rest.starts_with("/"))
        return std::nullopt;

    // Segments after the leading "/", with "." and ".." resolved as a
    // browser resolves them in a URL.
    const auto segments = tavrik_common::url::resolve_dot_segments(rest);
    std::string path;
    for (auto segment : segments) {
        auto decoded = decode(segment);
        if (!decoded)
            return std::nullopt;
        path.push_back('/');
        path += *decoded;
    }
    return path;
}

StartupArguments parse_arguments(const std::vector<std::string>& argv)
{
    StartupArguments arguments;
    if (argv.size() < 2)
        return arguments;
    std::string argument = argv[1];
    // An argument that is not valid UTF-8 skips both link checks and reaches startup_path with its
    // bytes unchanged, since a Linux file name may hold any such bytes.
    const bool unicode = tavrik_common::unicode::valid_utf8(argument);

    if (unicode && argument.size() >= 9 && argument.starts_with("tavrik://") && tavrik_sync::invitation_token(argument)) {
        arguments.invitation_link = argument;
        return arguments;
    }
    if (unicode && argument.size() >= 5 && argument.starts_with("file:")) {
        // If the URL names no local path, the argument keeps its text and is treated below as an
        // ordinary path.
        if (auto path = file_url_to_path(argument))
            argument = std::move(*path);
    }
    if (argument == "--demo-note") {
        arguments.demo = true;
        arguments.open_demo_note = true;
    } else if (argument == "--demo") {
        arguments.demo = true;
    } else {
        arguments.startup_path = std::filesystem::path(std::move(argument));
    }
    return arguments;
}

} // namespace tavrik_desktop::app
