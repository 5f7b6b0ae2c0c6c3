#include "tavrik_common/json.h"

#include <charconv>
#include <cmath>
#include <string>
#include <unordered_set>
#include <vector>

namespace tavrik_common {

namespace {

// Lays out shortest digits given as std::to_chars' scientific form
// ("-1.25e-07") by `style`.
std::string layout_scientific(std::string_view sci, const NumberStyle& style)
{
    bool negative = false;
    if (!sci.empty() && sci.front() == '-') {
        negative = true;
        sci.remove_prefix(1);
    }
    auto e_pos = sci.find('e');
    std::string_view mantissa = sci.substr(0, e_pos);
    int exponent = 0;
    if (e_pos != std::string_view::npos) {
        auto exp_text = sci.substr(e_pos + 1);
        if (!exp_text.empty() && exp_text.front() == '+')
            exp_text.remove_prefix(1);
        std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits.push_back(c);
    // to_chars gives no trailing zeros in shortest form, but be safe.
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string out;
    if (negative)
        out.push_back('-');
    bool zero = digits == "0";
    if (zero)
        exponent = 0;
    if (zero || (exponent >= style.plain_min_exponent && exponent <= style.plain_max_exponent)) {
        int point = exponent + 1; // digits before the decimal point
        if (point <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-point), '0');
            out += digits;
        } else if (static_cast<std::size_t>(point) >= digits.size()) {
            out += digits;
            out.append(static_cast<std::size_t>(point) - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, static_cast<std::size_t>(point));
            out.push_back('.');
            out.append(digits, static_cast<std::size_t>(point));
        }
        return out;
    }
    out.push_back(digits[0]);
    if (digits.size() > 1) {
        out.push_back('.');
        out.append(digits, 1);
    }
    out.push_back('e');
    if (exponent < 0)
        out.push_back('-');
    else if (style.exponent_plus_sign)
        out.push_back('+');
    out += std::to_string(exponent < 0 ? -exponent : exponent);
    return out;
}

template<typename Float>
std::string format_floating(Float value, const NumberStyle& style)
{
    if (!std::isfinite(value))
        return "null";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    (void)ec;
    return layout_scientific(std::string_view(buffer, static_cast<std::size_t>(end - buffer)), style);
}

void append_number(std::string& out, const Json& value, const NumberStyle& style)
{
    if (value.is_number_unsigned())
        out += std::to_string(value.get<std::uint64_t>());
    else if (value.is_number_integer())
        out += std::to_string(value.get<std::int64_t>());
    else
        out += format_double(value.get<double>(), style);
}

void write_value(std::string& out, const Json& value, const NumberStyle& style, int indent, bool pretty)
{
    auto newline = [&](int level) {
        if (!pretty)
            return;
        out.push_back('\n');
        out.append(static_cast<std::size_t>(level) * 2, ' ');
    };
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        out += "null";
        break;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        append_number(out, value, style);
        break;
    case Json::value_t::string:
        append_json_string(out, value.get_ref<const std::string&>());
        break;
    case Json::value_t::binary:
        out += "null";
        break;
    case Json::value_t::array: {
        if (value.empty()) {
            out += "[]";
            break;
        }
        out.push_back('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first)
                out.push_back(',');
            first = false;
            newline(indent + 1);
            write_value(out, element, style, indent + 1, pretty);
        }
        newline(indent);
        out.push_back(']');
        break;
    }
    case Json::value_t::object: {
        if (value.empty()) {
            out += "{}";
            break;
        }
        out.push_back('{');
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first)
                out.push_back(',');
            first = false;
            newline(indent + 1);
            append_json_string(out, it.key());
            out += pretty ? ": " : ":";
            write_value(out, it.value(), style, indent + 1, pretty);
        }
        newline(indent);
        out.push_back('}');
        break;
    }
    }
}

struct ParseFailure {
    std::string message;
};

} // namespace

std::string format_double(double value, const NumberStyle& style)
{
    return format_floating(value, style);
}

std::string format_float(float value, const NumberStyle& style)
{
    return format_floating(value, style);
}

void append_json_string(std::string& out, std::string_view text)
{
    static constexpr char HEX[] = "0123456789abcdef";
    out.push_back('"');
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out.push_back(HEX[byte >> 4]);
                out.push_back(HEX[byte & 0xf]);
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

std::string json_string(std::string_view text)
{
    std::string out;
    append_json_string(out, text);
    return out;
}

std::string write_compact(const Json& value, const NumberStyle& style)
{
    std::string out;
    write_value(out, value, style, 0, false);
    return out;
}

std::string write_pretty(const Json& value, const NumberStyle& style)
{
    std::string out;
    write_value(out, value, style, 0, true);
    return out;
}

std::string escape_comment_dashes(std::string_view json_text)
{
    std::string out;
    out.reserve(json_text.size());
    for (std::size_t i = 0; i < json_text.size(); ++i) {
        if (json_text[i] == '-' && i + 1 < json_text.size() && json_text[i + 1] == '-') {
            out += "\\u002d\\u002d";
            ++i;
        } else {
            out.push_back(json_text[i]);
        }
    }
    return out;
}

std::string write_comment_json(const Json& value, const NumberStyle& style)
{
    return escape_comment_dashes(write_compact(value, style));
}

Result<Json> parse_json(std::string_view text, const ParseOptions& options)
{
    if (options.reject_byte_order_mark && text.substr(0, 3) == "\xEF\xBB\xBF")
        return make_error(ErrorKind::InvalidData, "unexpected byte-order mark");
    // nlohmann takes a NUL byte for the end of the input and would ignore
    // whatever follows it. JSON text holds none (inside strings it must be
    // escaped), so refuse it outright.
    if (auto nul = text.find('\0'); nul != std::string_view::npos)
        return make_error(ErrorKind::InvalidData, "unexpected NUL byte at offset " + std::to_string(nul));

    // One set of seen keys per open object; arrays push nothing.
    std::vector<std::unordered_set<std::string>> seen;
    std::vector<bool> container_is_object;
    auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) -> bool {
        switch (event) {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start:
            if (options.max_depth && static_cast<std::size_t>(depth) + 1 > options.max_depth)
                throw ParseFailure { "nesting too deep" };
            container_is_object.push_back(event == Json::parse_event_t::object_start);
            if (event == Json::parse_event_t::object_start && options.reject_duplicate_keys)
                seen.emplace_back();
            break;
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
            if (!container_is_object.empty()) {
                if (container_is_object.back() && options.reject_duplicate_keys && !seen.empty())
                    seen.pop_back();
                container_is_object.pop_back();
            }
            break;
        case Json::parse_event_t::key:
            if (options.reject_duplicate_keys && !seen.empty()) {
                const auto& key = parsed.get_ref<const std::string&>();
                if (!seen.back().insert(key).second)
                    throw ParseFailure { "duplicate key " + json_string(key) };
            }
            break;
        case Json::parse_event_t::value:
            break;
        }
        return true;
    };

    try {
        return Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true, /*ignore_comments=*/false);
    } catch (const ParseFailure& failure) {
        return make_error(ErrorKind::InvalidData, failure.message);
    } catch (const Json::exception& e) {
        return make_error(ErrorKind::InvalidData, e.what());
    }
}

bool json_equal(const Json& a, const Json& b)
{
    auto is_integer = [](const Json& v) { return v.is_number_integer(); }; // true for unsigned too
    if (is_integer(a) && is_integer(b)) {
        if (a.is_number_unsigned() && b.is_number_unsigned())
            return a.get<std::uint64_t>() == b.get<std::uint64_t>();
        if (a.is_number_unsigned() || b.is_number_unsigned()) {
            const Json& u = a.is_number_unsigned() ? a : b;
            const Json& s = a.is_number_unsigned() ? b : a;
            auto sv = s.get<std::int64_t>();
            return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
        }
        return a.get<std::int64_t>() == b.get<std::int64_t>();
    }
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case Json::value_t::number_float:
        return a.get<double>() == b.get<double>();
    case Json::value_t::array: {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!json_equal(a[i], b[i]))
                return false;
        return true;
    }
    case Json::value_t::object: {
        if (a.size() != b.size())
            return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !json_equal(it.value(), *other))
                return false;
        }
        return true;
    }
    default:
        return a == b;
    }
}

} // namespace tavrik_common
