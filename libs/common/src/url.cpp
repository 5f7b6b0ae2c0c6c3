/*
 * Parses URLs, resolves them against a base and writes them back as text, and holds helpers for
 * percent-encoding, form data and dot segments. The parser walks the cleaned input byte by byte
 * through a set of states, gathers the current part in a buffer and moves it into the Url when a
 * delimiter ends it. Stepping the pointer back lets the next state see the same byte again. Hosts
 * go through their own parser, which sorts out IPv6, IPv4, domain names and the unparsed hosts of
 * other schemes. The first error ends the parse.
 */
#include "tavrik_common/url.h"

#include "tavrik_common/random.h" // hex_digit_value
#include "tavrik_common/unicode.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstddef>

// The state machine of the WHATWG URL Standard's basic URL parser, without
// state overrides (nothing here sets single components). It works on UTF-8
// bytes: every byte above 0x7E is percent-encoded or passed to the IDNA step
// whole, so walking bytes gives what walking code points gives.

namespace tavrik_common::url {

namespace {

constexpr std::string_view RELATIVE_WITHOUT_BASE = "relative URL without a base";
constexpr std::string_view EMPTY_HOST = "empty host";
constexpr std::string_view INVALID_PORT = "invalid port number";
constexpr std::string_view INVALID_IPV4 = "invalid IPv4 address";
constexpr std::string_view INVALID_IPV6 = "invalid IPv6 address";
constexpr std::string_view INVALID_DOMAIN_CHARACTER = "invalid domain character";
constexpr std::string_view INVALID_IDNA = "invalid international domain name";

Error failure(std::string_view text) { return make_error(ErrorKind::InvalidInput, std::string(text)); }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Names the sets of bytes that in_set marks for escaping, one for each kind of URL part.
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// Controls and bytes above 0x7E belong to every set. '%' belongs to none, so escapes already in
// the input are kept and not encoded twice.
bool in_set(unsigned char c, EncodeSet set)
{
    if (c < 0x20 || c > 0x7e)
        return true;
    switch (set) {
    case EncodeSet::C0:
        return false;
    case EncodeSet::Fragment:
        return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    // This is not the fragment set plus '#': the backquote is escaped in a fragment but not in a
    // query.
    case EncodeSet::Query:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
        // Holds the path set and the delimiters of the authority, so a user name cannot end early
        // at a ':' or '/'. The range from '[' to '^' covers the backslash and ']' too.
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}'
            || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
    }
    return false;
}

// A byte in the set becomes '%' and two capital hex digits, so a space gives "%20".
void append_encoded(std::string& out, unsigned char c, EncodeSet set)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    if (in_set(c, set)) {
        out.push_back('%');
        out.push_back(HEX[c >> 4]);
        out.push_back(HEX[c & 15]);
    } else {
        out.push_back(static_cast<char>(c));
    }
}

// These schemes treat a backslash as a slash in the parser below and need a host that is not
// empty, apart from file. The comparison is exact, so the scheme must already be in lower case.
bool is_special_scheme(std::string_view scheme)
{
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" || scheme == "file";
}

// The file scheme has no default port and gives no value, like an unknown scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

// Accepts "C|" as well as "C:"; the path state rewrites the first form to the second.
bool is_windows_drive_letter(std::string_view s)
{
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }
// The text at `s` starts with a drive letter followed by the end or one of
// "/", "\", "?", "#".
bool starts_with_windows_drive_letter(std::string_view s)
{
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
        return false;
    if (s.size() == 2)
        return true;
    char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// ---- hosts ----

bool is_forbidden_host_code_point(unsigned char c)
{
    switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>': case '?':
    case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}
// Applied to a domain after percent-decoding, so a '%' still there is refused.
bool is_forbidden_domain_code_point(unsigned char c)
{
    return is_forbidden_host_code_point(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

// An IPv4 number: decimal, "0x" hex or "0" octal. Values stop growing once
// they are far too large for any range check to pass.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input)
{
    if (input.empty())
        return std::nullopt;
    // The prefix picks the radix: "0x1F" is 31 and "017" is 15. "09" gives no value, since 9 is no
    // octal digit.
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        radix = 16;
        input.remove_prefix(2);
    } else if (input.size() >= 2 && input[0] == '0') {
        radix = 8;
        input.remove_prefix(1);
    }
    // Nothing is left after the prefix "0x", which counts as zero.
    if (input.empty())
        return 0;
    std::uint64_t value = 0;
    for (char c : input) {
        int digit = hex_digit_value(c);
        if (digit < 0 || digit >= radix || (radix != 16 && !is_digit(c)))
            return std::nullopt;
        // The loop goes on after the value stops growing, so a bad character later in the text
        // still fails.
        if (value < (std::uint64_t(1) << 40))
            value = value * radix + digit;
    }
    return value;
}

// Gives at least one part, and keeps empty ones: "a..b" gives "a", "" and "b", and an empty text
// gives one empty part. The parts are views into s, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view s)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return parts;
}

// Decides whether a host is read as IPv4. One dot at the end is ignored, so "1.2.3.4." counts.
bool ends_in_a_number(std::string_view input)
{
    auto parts = split_dots(input);
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    // Catches a last part such as "09", which parse_ipv4_number refuses. The host then goes to
    // parse_ipv4 and fails there, instead of passing as a domain name.
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit))
        return true;
    return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view input)
{
    auto parts = split_dots(input);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return failure(INVALID_IPV4);
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n)
            return failure(INVALID_IPV4);
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255)
            return failure(INVALID_IPV4);
    // With n parts the last one has 5 - n bytes: four parts allow up to 255, two parts up to 2^24
    // - 1.
    if (numbers.back() >= (std::uint64_t(1) << (8 * (5 - numbers.size()))))
        return failure(INVALID_IPV4);
    std::uint64_t address = numbers.back();
    // The first part goes into the top byte, the next ones below it.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 255);
        if (shift)
            out.push_back('.');
    }
    return out;
}

// Takes the text between the brackets, fills eight 16-bit pieces and writes them in their shortest
// form, with the brackets put back.
Result<std::string> parse_ipv6(std::string_view input)
{
    std::array<std::uint16_t, 8> address {};
    int piece_index = 0;
    // The index of the piece after "::", or -1 while none has been seen; a second "::" is an
    // error.
    int compress = -1;
    std::size_t p = 0;
    // Gives -1 past the end, so the code can look ahead without testing the length.
    auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };
    // A colon at the start must be the first half of "::". The piece index moves on by one, which
    // leaves at least one zero piece for it.
    if (at(p) == ':') {
        if (at(p + 1) != ':')
            return failure(INVALID_IPV6);
        p += 2;
        compress = ++piece_index;
    }
    while (at(p) != -1) {
        if (piece_index == 8)
            return failure(INVALID_IPV6);
        if (at(p) == ':') {
            if (compress != -1)
                return failure(INVALID_IPV6);
            ++p;
            compress = ++piece_index;
            continue;
        }
        int value = 0, length = 0;
        while (length < 4 && at(p) != -1 && hex_digit_value(static_cast<char>(at(p))) >= 0) {
            value = value * 16 + hex_digit_value(static_cast<char>(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0)
                return failure(INVALID_IPV6);
            // The digits just read as hex are the first decimal number of an IPv4 tail, so the
            // pointer goes back to read them again.
            p -= length;
            // The IPv4 tail fills two pieces, so it must start at piece 6 or earlier.
            if (piece_index > 6)
                return failure(INVALID_IPV6);
            int numbers_seen = 0;
            while (at(p) != -1) {
                int ipv4_piece = -1;
                // Every number but the first needs a dot before it, and nothing may follow the
                // fourth.
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return failure(INVALID_IPV6);
                }
                if (at(p) == -1 || !is_digit(static_cast<char>(at(p))))
                    return failure(INVALID_IPV6);
                while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
                    int number = at(p) - '0';
                    if (ipv4_piece == -1)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        return failure(INVALID_IPV6);
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255)
                        return failure(INVALID_IPV6);
                    ++p;
                }
                // Two numbers make one piece: 192 and 168 give 192 * 256 + 168 = 0xC0A8. The index
                // moves on after the second and the fourth.
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            if (numbers_seen != 4)
                return failure(INVALID_IPV6);
            break;
        } else if (at(p) == ':') {
            // A single colon must have something after it, so "1:" fails, while "1::" goes on to
            // the compression case.
            ++p;
            if (at(p) == -1)
                return failure(INVALID_IPV6);
        } else if (at(p) != -1) {
            return failure(INVALID_IPV6);
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress != -1) {
        // Moves the pieces read after "::" to the end, last one first, and leaves zeros between.
        // For "::1" compress is 1 and piece_index 2, so one swap brings the 1 from index 1 to
        // index 7.
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return failure(INVALID_IPV6);
    }

    // The first longest run of two or more zero pieces is written as "::".
    int best = -1, best_length = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        // The strict comparison keeps the first of two equal runs, and best_length starts at 1, so
        // a single zero piece is written as "0".
        if (j - i > best_length) {
            best = i;
            best_length = j - i;
        }
        i = j;
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0)
            continue;
        ignore0 = false;
        if (i == best) {
            // A piece before the run has already written its own colon, so one more completes the
            // "::"; at the start both are needed.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string piece;
        std::uint16_t v = address[i];
        // The do loop writes at least one digit, so a piece of 0 gives "0".
        do {
            piece.insert(piece.begin(), HEX[v & 15]);
            v >>= 4;
        } while (v);
        out += piece;
        if (i != 7)
            out.push_back(':');
    }
    out.push_back(']');
    return out;
}

// UTS #46 processing as the URL Standard asks for it: non-transitional,
// CheckBidi and CheckJoiners on, CheckHyphens, UseSTD3ASCIIRules and
// VerifyDnsLength off.
Result<std::string> domain_to_ascii(const std::string& domain)
{
    // Fast path of the standard: plain ASCII without a punycode label only
    // needs lower case.
    bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // The result of this path may still hold characters a host cannot have; parse_host checks for
    // them after the call.
    if (ascii) {
        std::string lowered;
        lowered.reserve(domain.size());
        for (char c : domain)
            lowered.push_back(lower(c));
        bool punycode = false;
        for (auto label : split_dots(lowered))
            punycode = punycode || label.starts_with("xn--");
        if (!punycode)
            return lowered;
    }
    UErrorCode status = U_ZERO_ERROR;
    // Opened on the first call and shared by all later ones; it is not closed. If opening failed,
    // every later call that reaches this point fails as well.
    static UIDNA* const idna = [] {
        UErrorCode open_status = U_ZERO_ERROR;
        return uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII
                | UIDNA_NONTRANSITIONAL_TO_UNICODE,
            &open_status);
    }();
    if (!idna)
        return failure(INVALID_IDNA);
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
        static_cast<int32_t>(out.size()), &info, &status);
    // On overflow ICU returns the length it needs, so a second call with a buffer of that size can
    // succeed. Status must be reset first, because ICU does nothing when it is given a failed
    // status.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        out.assign(static_cast<std::size_t>(length), '\0');
        info = UIDNA_INFO_INITIALIZER;
        length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
            static_cast<int32_t>(out.size()), &info, &status);
    }
    if (U_FAILURE(status))
        return failure(INVALID_IDNA);
    // Length limits and hyphen rules are off in URLs.
    const std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG
        | UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if ((info.errors & ~ignored) != 0)
        return failure(INVALID_IDNA);
    out.resize(static_cast<std::size_t>(length));
    // Characters that the mapping removes, such as the soft hyphen, can leave nothing of a domain.
    if (out.empty())
        return failure(INVALID_IDNA);
    return out;
}

// Turns the raw host text into the form kept in Url::host. Brackets mean IPv6 for every scheme,
// while domain names and IPv4 are recognised for special schemes alone.
Result<std::string> parse_host(std::string_view input, bool special)
{
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2)
            return failure(INVALID_IPV6);
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (!special) {
        // Hosts of other schemes keep their case and are not decoded; a forbidden character is an
        // error, and controls and non-ASCII bytes are escaped.
        std::string out;
        for (char c : input) {
            if (is_forbidden_host_code_point(static_cast<unsigned char>(c)))
                return failure(INVALID_DOMAIN_CHARACTER);
            append_encoded(out, static_cast<unsigned char>(c), EncodeSet::C0);
        }
        return out;
    }
    // The order matters: decoding and IDNA mapping come before the checks, so that a '/' written
    // as "%2F" is refused and full-width digits are recognised as an IPv4 address.
    const std::string domain = unicode::lossy_utf8(percent_decode(input));
    std::string ascii = TAVRIK_TRY(domain_to_ascii(domain));
    for (char c : ascii)
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
            return failure(INVALID_DOMAIN_CHARACTER);
    if (ends_in_a_number(ascii))
        return parse_ipv4(ascii);
    return ascii;
}

// ---- the state machine ----

enum class State {
    // Each state handles one byte, or END, in the switch in parse. The special and file states are
    // there for schemes with looser slash rules.
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
    SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost,
    PathStart, Path, OpaquePath, Query, Fragment,
};

void shorten_path(Url& url)
{
    if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0]))
        return;
    if (!url.path.empty())
        url.path.pop_back();
}

// Lies outside the byte values 0 to 255, so it cannot be mistaken for an input byte.
constexpr int END = -1;

} // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

// An opaque path is one string in path[0], without a slash of its own. Otherwise each segment gets
// a '/' before it, so "a" and "" give "/a/", and no segments give an empty text.
std::string Url::path_text() const
{
    if (opaque_path)
        return path.empty() ? std::string() : path[0];
    std::string out;
    for (const auto& segment : path) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

std::string Url::serialize() const
{
    std::string out = scheme + ":";
    // A host that is present but empty still writes "//", which is how a file URL gets its three
    // slashes.
    if (host) {
        out += "//";
        if (has_credentials()) {
            out += username;
            if (!password.empty())
                out += ":" + password;
            out.push_back('@');
        }
        out += *host;
        if (port)
            out += ":" + std::to_string(*port);
    } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
        // Without a host, a path that starts with an empty segment would print as "//x" and be
        // read back as a host. The "/." before it prevents that, and the parser drops it again as
        // a single dot segment.
        out += "/.";
    }
    out += path_text();
    if (query)
        out += "?" + *query;
    if (fragment)
        out += "#" + *fragment;
    return out;
}

// Resolves raw against base, which may be null; a text without a scheme then fails. The result
// owns its strings and does not refer to raw or base. The default port is dropped, and dot
// segments are resolved as the path is read.
Result<Url> parse(std::string_view raw, const Url* base)
{
    // Surrounding C0 controls and spaces go, then tabs and line breaks.
    std::size_t begin = 0, end = raw.size();
    while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20)
        ++begin;
    while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20)
        --end;
    std::string cleaned;
    cleaned.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i)
        if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r')
            cleaned.push_back(raw[i]);
    // Malformed bytes become U+FFFD here, so the states below work on valid UTF-8.
    const std::string input = unicode::valid_utf8(cleaned) ? std::move(cleaned) : unicode::lossy_utf8(cleaned);

    Url url;
    State state = State::SchemeStart;
    std::string buffer;
    // These flags outlive a single state run: whether an '@' has been seen, whether the host is
    // inside '[' and ']', and whether the ':' before the password has been read.
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    const auto size = static_cast<std::ptrdiff_t>(input.size());
    // Takes any index and gives END outside the input, which lets the states look one byte ahead.
    auto c_at = [&](std::ptrdiff_t i) -> int { return i >= 0 && i < size ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : END; };
    auto from = [&](std::ptrdiff_t i) { return std::string_view(input).substr(static_cast<std::size_t>(i)); };

    // The pointer moves on after every run, so a state that lowers it by one hands the same byte
    // to the next state. It is signed because it can go to -1.
    for (std::ptrdiff_t pointer = 0;; ++pointer) {
        const int c = c_at(pointer);
        switch (state) {
        case State::SchemeStart:
            if (c != END && is_alpha(static_cast<char>(c))) {
                buffer.push_back(lower(static_cast<char>(c)));
                state = State::Scheme;
            } else {
                state = State::NoScheme;
                --pointer;
            }
            break;
        case State::Scheme:
            if (c != END && (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) || c == '+' || c == '-' || c == '.')) {
                buffer.push_back(lower(static_cast<char>(c)));
            } else if (c == ':') {
                url.scheme = std::move(buffer);
                buffer.clear();
                // file is tested before the special schemes, since it is one of them but has its
                // own states.
                if (url.scheme == "file") {
                    state = State::File;
                } else if (url.is_special() && base && base->scheme == url.scheme) {
                    // With a base of the same scheme, "https:page" is a relative reference; with
                    // another base or none, "page" is the host.
                    state = State::SpecialRelativeOrAuthority;
                } else if (url.is_special()) {
                    state = State::SpecialAuthoritySlashes;
                } else if (c_at(pointer + 1) == '/') {
                    state = State::PathOrAuthority;
                    // Skips the slash just looked at, so the next state sees what follows it.
                    ++pointer;
                } else {
                    url.opaque_path = true;
                    // The opaque path state appends to path[0], so the one segment must exist
                    // before it runs.
                    url.path.emplace_back();
                    state = State::OpaquePath;
                }
            } else {
                // The text read so far was no scheme, as in "a/b", so it is dropped and read again
                // as a relative reference.
                buffer.clear();
                state = State::NoScheme;
                pointer = -1; // start over from the first character
            }
            break;
        case State::NoScheme:
            if (!base || (base->opaque_path && c != '#'))
                return failure(RELATIVE_WITHOUT_BASE);
            // A base with an opaque path has no segments to resolve against, so a fragment alone
            // can be added to it; the rest is copied.
            if (base->opaque_path && c == '#') {
                url.scheme = base->scheme;
                url.path = base->path;
                url.opaque_path = true;
                url.query = base->query;
                url.fragment = "";
                state = State::Fragment;
            } else if (base->scheme != "file") {
                state = State::Relative;
                --pointer;
            } else {
                state = State::File;
                --pointer;
            }
            break;
        case State::SpecialRelativeOrAuthority:
            if (c == '/' && c_at(pointer + 1) == '/') {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++pointer;
            } else {
                state = State::Relative;
                --pointer;
            }
            break;
        case State::PathOrAuthority:
            if (c == '/') {
                state = State::Authority;
            } else {
                state = State::Path;
                --pointer;
            }
            break;
        case State::Relative:
            // The base is not null here, since the states that lead to this one have tested it.
            url.scheme = base->scheme;
            if (c == '/') {
                state = State::RelativeSlash;
            } else if (url.is_special() && c == '\\') {
                state = State::RelativeSlash;
            } else {
                // Everything but the fragment is copied, and the next byte decides what is
                // replaced. At the end of the input all of it stays, and '#' keeps the path and
                // the query.
                url.username = base->username;
                url.password = base->password;
                url.host = base->host;
                url.port = base->port;
                url.path = base->path;
                url.query = base->query;
                if (c == '?') {
                    url.query = "";
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                } else if (c != END) {
                    url.query.reset();
                    // The last segment gives way to the new text: "c" against "/a/b" gives "/a/c".
                    shorten_path(url);
                    state = State::Path;
                    --pointer;
                }
            }
            break;
        case State::RelativeSlash:
            if (url.is_special() && (c == '/' || c == '\\')) {
                state = State::SpecialAuthorityIgnoreSlashes;
            } else if (c == '/') {
                state = State::Authority;
            } else {
                // One slash keeps the authority of the base but not its path or query, so "/x"
                // starts again at the root.
                url.username = base->username;
                url.password = base->password;
                url.host = base->host;
                url.port = base->port;
                state = State::Path;
                --pointer;
            }
            break;
        case State::SpecialAuthoritySlashes:
            if (c == '/' && c_at(pointer + 1) == '/') {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++pointer;
            } else {
                state = State::SpecialAuthorityIgnoreSlashes;
                --pointer;
            }
            break;
        case State::SpecialAuthorityIgnoreSlashes:
            // Skips any further slashes and backslashes before the authority.
            if (c != '/' && c != '\\') {
                state = State::Authority;
                --pointer;
            }
            break;
        case State::Authority:
            if (c == '@') {
                // An earlier '@' turns out to belong to the credentials. For "a@b@c" the user name
                // is first "a", then "%40b" is added to make "a%40b", and c is left as the host.
                if (at_sign_seen)
                    buffer.insert(0, "%40");
                at_sign_seen = true;
                for (char b : buffer) {
                    // The first colon parts the user name from the password; later ones go into
                    // the password, escaped.
                    if (b == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    append_encoded(password_token_seen ? url.password : url.username, static_cast<unsigned char>(b),
                        EncodeSet::Userinfo);
                }
                buffer.clear();
            } else if (c == END || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
                // An '@' with nothing after it leaves no host.
                if (at_sign_seen && buffer.empty())
                    return failure("invalid credentials");
                pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                buffer.clear();
                state = State::Host;
            } else {
                buffer.push_back(static_cast<char>(c));
            }
            break;
        case State::Host:
            // Colons inside brackets belong to an IPv6 address and do not start a port.
            if (c == ':' && !inside_brackets) {
                if (buffer.empty())
                    return failure(EMPTY_HOST);
                url.host = TAVRIK_TRY(parse_host(buffer, url.is_special()));
                buffer.clear();
                state = State::Port;
            } else if (c == END || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
                // Hands the delimiter on to the path start state, or lets the end of the input be
                // seen there again.
                --pointer;
                if (url.is_special() && buffer.empty())
                    return failure(EMPTY_HOST);
                url.host = TAVRIK_TRY(parse_host(buffer, url.is_special()));
                buffer.clear();
                state = State::PathStart;
            } else {
                if (c == '[')
                    inside_brackets = true;
                if (c == ']')
                    inside_brackets = false;
                buffer.push_back(static_cast<char>(c));
            }
            break;
        case State::Port:
            if (c != END && is_digit(static_cast<char>(c))) {
                buffer.push_back(static_cast<char>(c));
            } else if (c == END || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
                // A colon with no digits after it is accepted and sets no port.
                if (!buffer.empty()) {
                    std::uint32_t port = 0;
                    for (char d : buffer) {
                        port = port * 10 + static_cast<std::uint32_t>(d - '0');
                        // Tested after each digit, so port cannot overflow however many digits
                        // there are.
                        if (port > 65535)
                            return failure(INVALID_PORT);
                    }
                    if (default_port(url.scheme) == port)
                        url.port.reset();
                    else
                        url.port = static_cast<std::uint16_t>(port);
                    buffer.clear();
                }
                state = State::PathStart;
                --pointer;
            } else {
                return failure(INVALID_PORT);
            }
            break;
        case State::File:
            url.scheme = "file";
            // A file URL has a host that is present but empty unless one is read later or taken
            // from the base.
            url.host = "";
            if (c == '/' || c == '\\') {
                state = State::FileSlash;
            } else if (base && base->scheme == "file") {
                url.host = base->host;
                url.path = base->path;
                url.query = base->query;
                if (c == '?') {
                    url.query = "";
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                } else if (c != END) {
                    url.query.reset();
                    // A reference that names a drive of its own drops the whole base path; any
                    // other replaces the last segment.
                    if (!starts_with_windows_drive_letter(from(pointer)))
                        shorten_path(url);
                    else
                        url.path.clear();
                    state = State::Path;
                    --pointer;
                }
            } else {
                state = State::Path;
                --pointer;
            }
            break;
        case State::FileSlash:
            if (c == '/' || c == '\\') {
                state = State::FileHost;
            } else {
                if (base && base->scheme == "file") {
                    url.host = base->host;
                    if (!starts_with_windows_drive_letter(from(pointer)) && !base->path.empty()
                        && is_normalized_windows_drive_letter(base->path[0]))
                        url.path.push_back(base->path[0]);
                }
                state = State::Path;
                --pointer;
            }
            break;
        case State::FileHost:
            if (c == END || c == '/' || c == '\\' || c == '?' || c == '#') {
                --pointer;
                if (is_windows_drive_letter(buffer)) {
                    state = State::Path;
                } else if (buffer.empty()) {
                    url.host = "";
                    state = State::PathStart;
                } else {
                    std::string host = TAVRIK_TRY(parse_host(buffer, true));
                    // "localhost" means the same as no host in a file URL, so both are stored as
                    // an empty one.
                    if (host == "localhost")
                        host.clear();
                    url.host = std::move(host);
                    buffer.clear();
                    state = State::PathStart;
                }
            } else {
                buffer.push_back(static_cast<char>(c));
            }
            break;
        case State::PathStart:
            if (url.is_special()) {
                state = State::Path;
                if (c != '/' && c != '\\')
                    --pointer;
            } else if (c == '?') {
                url.query = "";
                state = State::Query;
            } else if (c == '#') {
                url.fragment = "";
                state = State::Fragment;
            } else if (c != END) {
                state = State::Path;
                // The leading slash is skipped, since path_text writes one before each segment.
                if (c != '/')
                    --pointer;
            }
            break;
        case State::Path:
            if (c == END || c == '/' || (url.is_special() && c == '\\') || c == '?' || c == '#') {
                const bool slash = c == '/' || (url.is_special() && c == '\\');
                if (is_double_dot_segment(buffer)) {
                    shorten_path(url);
                    // Without a slash after it, ".." still leaves the path ending in one:
                    // "/a/b/.." gives "/a/".
                    if (!slash)
                        url.path.emplace_back();
                } else if (is_single_dot_segment(buffer) && !slash) {
                    // A closing "." likewise becomes an empty segment, so "/a/." gives "/a/". With
                    // a slash after it, it adds nothing.
                    url.path.emplace_back();
                } else if (!is_single_dot_segment(buffer)) {
                    // Just the first segment of a file path can be a drive letter.
                    if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer))
                        buffer[1] = ':';
                    url.path.push_back(std::move(buffer));
                }
                // The state stays the same after a slash, so the next segment needs an empty
                // buffer.
                buffer.clear();
                if (c == '?') {
                    url.query = "";
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                }
            } else {
                // Percent signs stay as they are, so the dot tests above also see segments written
                // as "%2e".
                append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
            }
            break;
        case State::OpaquePath:
            if (c == '?') {
                url.query = "";
                state = State::Query;
            } else if (c == '#') {
                url.fragment = "";
                state = State::Fragment;
            } else if (c != END) {
                // Neither slashes nor dots have a meaning here; the text is kept apart from
                // escaped controls and non-ASCII bytes.
                append_encoded(url.path[0], static_cast<unsigned char>(c), EncodeSet::C0);
            }
            break;
        case State::Query:
            if (c == '#' || c == END) {
                // Special schemes also have the single quote escaped in the query.
                const EncodeSet set = url.is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
                for (char b : buffer)
                    append_encoded(*url.query, static_cast<unsigned char>(b), set);
                buffer.clear();
                if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                }
            } else {
                buffer.push_back(static_cast<char>(c));
            }
            break;
        case State::Fragment:
            if (c != END)
                append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
            break;
        }
        // A run that leaves the pointer on the end of the input was the last.
        if (pointer >= size)
            break;
    }
    return url;
}

// Splits form data into decoded names and values, in order and with repeated names kept. Empty
// pieces are skipped and a piece without '=' has an empty value: "a=1&&b" gives ("a", "1") and
// ("b", "").
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view text)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    auto decode = [](std::string_view piece) {
        std::string plus;
        plus.reserve(piece.size());
        // Plus signs become spaces before the escapes are decoded, so that "%2B" still yields a
        // real '+'.
        for (char c : piece)
            plus.push_back(c == '+' ? ' ' : c);
        return unicode::lossy_utf8(percent_decode(plus));
    };
    std::size_t start = 0;
    // The start may equal the size when the text ends in '&'; the piece is then empty and is
    // skipped.
    while (start <= text.size()) {
        std::size_t amp = text.find('&', start);
        std::string_view piece = text.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        if (!piece.empty()) {
            // The first '=' divides the piece, so a value may contain more of them.
            std::size_t equals = piece.find('=');
            pairs.emplace_back(decode(piece.substr(0, equals)),
                equals == std::string_view::npos ? std::string() : decode(piece.substr(equals + 1)));
        }
        if (amp == std::string_view::npos)
            break;
        start = amp + 1;
    }
    return pairs;
}

// Decodes valid escapes and leaves any other '%' as it is, so "100%" comes back unchanged. The
// result can be any bytes, so callers here that need text pass it through lossy_utf8.
std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 && hex_digit_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Keeps ASCII letters, digits, '-', '_', '~' and most dots, and escapes each other byte, so "a/b"
// gives "a%2Fb" and "é" gives "%C3%A9". An existing '%' is escaped too, unlike in append_encoded.
std::string encode_component(std::string_view text)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    const bool only_dots = !text.empty() && text.find_first_not_of('.') == std::string_view::npos;
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_alpha(ch) || is_digit(ch) || ch == '-' || ch == '_' || ch == '~' || (ch == '.' && !only_dots)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 15]);
        }
    }
    return out;
}

// The escaped dot counts too, in either case, as in "%2E".
bool is_single_dot_segment(std::string_view segment)
{
    return segment == "." || unicode::equals_ascii_ignoring_case(segment, "%2e");
}

// Each of the two dots may be plain or escaped, which gives four spellings.
bool is_double_dot_segment(std::string_view segment)
{
    using unicode::equals_ascii_ignoring_case;
    return segment == ".." || equals_ascii_ignoring_case(segment, ".%2e") || equals_ascii_ignoring_case(segment, "%2e.")
        || equals_ascii_ignoring_case(segment, "%2e%2e");
}

// Resolves dots in a path as the parser's path state does, but without drive letters or escaping.
// "/a/../b/." gives "b" and "", and ".." at the root does nothing. The segments are views into
// path, which must outlive them.
std::vector<std::string_view> resolve_dot_segments(std::string_view path)
{
    std::vector<std::string_view> segments;
    if (path.empty())
        return segments;
    // `path` starts with "/"; each segment runs to the next "/" or the end.
    std::size_t start = 1;
    while (true) {
        const std::size_t end = path.find('/', start);
        const bool last = end == std::string_view::npos;
        const std::string_view segment = path.substr(start, last ? std::string_view::npos : end - start);
        if (is_double_dot_segment(segment)) {
            if (!segments.empty())
                segments.pop_back();
            // Keeps the closing slash of a path that ends in a dot segment, as an empty last
            // segment.
            if (last)
                segments.emplace_back();
        } else if (is_single_dot_segment(segment)) {
            if (last)
                segments.emplace_back();
        } else {
            segments.push_back(segment);
        }
        if (last)
            break;
        start = end + 1;
    }
    return segments;
}

} // namespace tavrik_common::url
