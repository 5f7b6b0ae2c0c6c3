/*
 * Parses version strings of three numbers with optional pre-release and build parts, and puts them
 * in a total order. parse_version cuts the text at its separators and checks each piece, so the
 * comparison can rely on non-empty ASCII identifiers. The order looks at the numbers, then the
 * pre-release, then the build. Unlike Semantic Versioning it lets build metadata decide:
 * 0.1.1+build.5 is above 0.1.1.
 */
#include "tavrik_desktop/update/version.h"

#include "tavrik_common/json_read.h"

#include <algorithm>
#include <tuple>

namespace tavrik_desktop::update {

namespace {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;

bool is_digits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
    });
}

// Writes out only on success. Empty text, a sign and a leading zero are refused; a lone 0 is fine.
bool parse_number(std::string_view text, std::uint64_t& out)
{
    if (!is_digits(text) || (text.size() > 1 && text[0] == '0'))
        return false;
    std::uint64_t value = 0;
    for (char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before it can happen. With value 1844674407370955161 the digit 5
        // still fits and gives UINT64_MAX, while 6 lowers the bound to 1844674407370955160 and is
        // refused.
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

// Empty parts are kept: "1..2" gives three parts and empty text gives one. The callers' checks
// then refuse them, so stray dots don't pass unnoticed.
std::vector<std::string_view> split_dots(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            return parts;
        start = dot + 1;
    }
}

// Numeric identifiers are lower than alphanumeric ones and compare as numbers.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b)
{
    const bool a_numeric = is_digits(a);
    const bool b_numeric = is_digits(b);
    if (a_numeric && b_numeric) {
        // No leading zeros in pre-release numbers; build numbers may have
        // them, so compare without them.
        std::string_view x(a), y(b);
        // For a text of zeros only, the search returns npos; min cuts that to the size and leaves
        // an empty view.
        x.remove_prefix(std::min(x.find_first_not_of('0'), x.size()));
        y.remove_prefix(std::min(y.find_first_not_of('0'), y.size()));
        // Without leading zeros the longer number is the larger, as 10 is above 9. Comparing
        // digits as text also avoids overflow, since identifiers have no length limit.
        if (x.size() != y.size())
            return x.size() <=> y.size();
        if (auto order = x.compare(y) <=> 0; order != 0)
            return order;
        // Equal values with different spelling still need an order: 7 comes before 007.
        return a.size() <=> b.size();
    }
    if (a_numeric != b_numeric)
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (auto order = compare_identifier(a[i], b[i]); order != 0)
            return order;
    }
    // When one list begins with the whole of the other, the longer is greater: rc is below rc.1.
    return a.size() <=> b.size();
}

} // namespace

std::strong_ordering operator<=>(const Version& a, const Version& b)
{
    if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0)
        return order;
    // A pre-release comes before its release: 1.0.0-rc.1 is below 1.0.0.
    if (a.pre_release.empty() != b.pre_release.empty())
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto order = compare_identifiers(a.pre_release, b.pre_release); order != 0)
        return order;
    if (a.build.empty() != b.build.empty())
        return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    return compare_identifiers(a.build, b.build);
}

tavrik_common::Result<Version> parse_version(std::string_view text)
{
    auto invalid = [text](std::string_view why) {
        return make_error(ErrorKind::InvalidData,
            "invalid version \"" + tavrik_common::printable_excerpt(text) + "\": " + std::string(why));
    };
    std::string_view rest = text;
    std::string_view build;
    // The plus is cut off first because build metadata may contain dashes: in 1.0.0+a-b the dash
    // must not start a pre-release.
    if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
        build = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
        if (build.empty())
            return invalid("empty build metadata");
    }
    std::string_view pre;
    // Tells "1.0.0-" from "1.0.0". The first has an empty pre-release, which is split into one
    // empty part and refused below.
    bool has_pre = false;
    if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
        pre = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
        has_pre = true;
    }
    Version version;
    const auto numbers = split_dots(rest);
    if (numbers.size() != 3 || !parse_number(numbers[0], version.major) || !parse_number(numbers[1], version.minor)
        || !parse_number(numbers[2], version.patch))
        return invalid("expected three numbers without leading zeros");
    if (has_pre) {
        for (std::string_view part : split_dots(pre)) {
            if (!is_identifier(part))
                return invalid("bad pre-release identifier");
            if (is_digits(part) && part.size() > 1 && part[0] == '0')
                return invalid("leading zero in a pre-release number");
            version.pre_release.emplace_back(part);
        }
    }
    // An empty build was refused above, so empty here means that there was no plus. Leading zeros
    // are allowed in this part.
    if (!build.empty()) {
        for (std::string_view part : split_dots(build)) {
            if (!is_identifier(part))
                return invalid("bad build identifier");
            version.build.emplace_back(part);
        }
    }
    return version;
}

} // namespace tavrik_desktop::update
