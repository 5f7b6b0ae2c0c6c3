#include "tavrik_sync/invitation.h"

#include "tavrik_common/random.h" // hex_digit_value
#include "tavrik_common/unicode.h"
#include "tavrik_common/url.h"

#include <vector>

namespace tavrik_sync {

namespace {

bool is_c0_or_space(unsigned char c) { return c <= 0x20; }

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_token_character(char c) { return is_ascii_alpha(c) || is_ascii_digit(c) || c == '-' || c == '_'; }

// The bytes after percent-decoding, with "+" as a space: how a form-encoded
// name or value is read. A "%" without two hex digits stays as it is.
std::string form_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && tavrik_common::hex_digit_value(text[i + 1]) >= 0 && tavrik_common::hex_digit_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(tavrik_common::hex_digit_value(text[i + 1]) * 16 + tavrik_common::hex_digit_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The serialised path of a URL with a host, from the text between the host
// and the query: dot segments are resolved as browsers resolve them, so
// "/." and "/.." serialise as "/".
std::string serialised_path(std::string_view raw)
{
    std::string out;
    for (auto segment : tavrik_common::url::resolve_dot_segments(raw)) {
        out.push_back('/');
        out.append(segment);
    }
    return out;
}

} // namespace

// GCC 12, inlining the optional string's move where this unit is compiled
// with others, sees a copy past the optional's end (or a read past a
// string's) that never happens.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
std::optional<std::string> invitation_token(std::string_view link)
{
    if (!tavrik_common::unicode::valid_utf8(link))
        return std::nullopt;

    // Surrounding C0 controls and spaces go, then every tab and line break.
    std::size_t begin = 0, end = link.size();
    while (begin < end && is_c0_or_space(static_cast<unsigned char>(link[begin])))
        ++begin;
    while (end > begin && is_c0_or_space(static_cast<unsigned char>(link[end - 1])))
        --end;
    std::string input;
    input.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        char c = link[i];
        if (c != '\t' && c != '\n' && c != '\r')
            input.push_back(c);
    }

    // Scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
    std::size_t colon = input.find(':');
    if (colon == std::string::npos || colon == 0 || !is_ascii_alpha(input[0]))
        return std::nullopt;
    for (std::size_t i = 1; i < colon; ++i) {
        char c = input[i];
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    }
    if (!tavrik_common::unicode::equals_ascii_ignoring_case(std::string_view(input).substr(0, colon), "tavrik"))
        return std::nullopt;

    std::string_view rest = std::string_view(input).substr(colon + 1);
    // Without "//" there is no host at all.
    if (!rest.starts_with("//"))
        return std::nullopt;
    rest.remove_prefix(2);

    // The fragment, even an empty one, refuses the link.
    if (rest.find('#') != std::string_view::npos)
        return std::nullopt;

    std::size_t authority_end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, authority_end);
    rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

    // User information: the part before the last "@". An empty name and an
    // empty password are no name and no password.
    std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        if (!userinfo.empty() && userinfo != ":")
            return std::nullopt;
        authority.remove_prefix(at + 1);
    }

    // Port: digits after the last ":"; an empty port is no port.
    std::size_t port_colon = authority.rfind(':');
    if (port_colon != std::string_view::npos && authority.find('[') == std::string_view::npos) {
        std::string_view port = authority.substr(port_colon + 1);
        if (!port.empty())
            return std::nullopt; // a port (or text that no port can be)
        authority = authority.substr(0, port_colon);
    }
    // The host of this scheme keeps its case and its escapes.
    if (authority != "invite")
        return std::nullopt;

    std::size_t query_start = rest.find('?');
    std::string_view path = rest.substr(0, query_start);
    std::string serialised = serialised_path(path);
    if (!serialised.empty() && serialised != "/")
        return std::nullopt;
    if (query_start == std::string_view::npos)
        return std::nullopt;
    std::string_view query = rest.substr(query_start + 1);

    std::optional<std::string> token;
    std::size_t pairs = 0;
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t amp = query.find('&', start);
        std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        if (!piece.empty()) {
            ++pairs;
            std::size_t equals = piece.find('=');
            std::string name = form_decode(piece.substr(0, equals));
            std::string value = equals == std::string_view::npos ? std::string() : form_decode(piece.substr(equals + 1));
            if (name == "token")
                token = std::move(value);
        }
        if (amp == std::string_view::npos)
            break;
        start = amp + 1;
    }
    if (pairs != 1 || !token || token->size() != INVITATION_TOKEN_LENGTH)
        return std::nullopt;
    for (char c : *token)
        if (!is_token_character(c))
            return std::nullopt;
    return token;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

} // namespace tavrik_sync
