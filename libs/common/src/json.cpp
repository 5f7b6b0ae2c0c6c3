#include "tavrik_common/json.h"

#include "tavrik_common/json_read.h"

#include <charconv>
#include <cmath>
#include <string>
#include <memory>
#include <optional>
#include <unordered_map>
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

// Builds the value from nlohmann's parse events, with our refusals. Values
// are appended where they belong, so that each one costs the same however
// many siblings it has: nlohmann's callback parser looks through the whole
// enclosing array or object after every object it closes, and an ordered
// object looks through its keys for every key it is given, both of which
// make one large array or object quadratic.
//
// An object's members are gathered with keys that can move and placed into
// the object, with its exact size reserved, when it closes: the member vector
// of an ordered object holds const keys, so growing it copies the members,
// and a copy of a deeply nested member recurses as deep as it goes.
class Builder {
public:
    explicit Builder(const ParseOptions& options) : m_options(options) { }

    Json& result() { return m_root; }
    const std::string& error() const { return m_error; }

    bool null() { return add(Json(nullptr)); }
    bool boolean(bool value) { return add(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return add(Json(value)); }
    bool string(Json::string_t& value) { return add(Json(std::move(value))); }
    bool binary(Json::binary_t&) { return fail("unexpected binary value"); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Json::string_t& key)
    {
        Level& level = m_open.back();
        level.pending = std::nullopt;
        if (auto at = find(level, key)) {
            if (m_options.reject_duplicate_keys)
                return fail("duplicate key " + json_string(printable_excerpt(key)));
            // The first place and the last value, as nlohmann keeps them.
            level.pending = *at;
            return true;
        }
        if (level.index)
            level.index->emplace(key, level.members.size());
        level.members.emplace_back(std::move(key), Json());
        if (!level.index && level.members.size() > SMALL_OBJECT)
            level.build_index();
        return true;
    }

    bool parse_error(std::size_t, const std::string& last_token, const nlohmann::detail::exception& e)
    {
        // nlohmann quotes everything the failing token read, which for an
        // unterminated string is the rest of the input, in any bytes.
        std::string message = e.what();
        constexpr std::string_view LAST_READ = "; last read: '";
        if (auto at = message.find(LAST_READ); at != std::string::npos)
            message = message.substr(0, at + LAST_READ.size()) + printable_excerpt(last_token) + "'";
        return fail(std::move(message));
    }

private:
    // Members of an object while it is read.
    using Members = std::vector<std::pair<std::string, Json>>;

    // Objects of up to this many members are searched for a key in place.
    static constexpr std::size_t SMALL_OBJECT = 16;

    struct Level {
        Json* value;
        // Where the next value of an object goes when its key was given
        // before; otherwise it fills the last member.
        std::optional<std::size_t> pending;
        // Member positions by key, once an object has more than a few.
        std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
        Members members;

        void build_index()
        {
            index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
            index->reserve(members.size() * 2);
            for (std::size_t i = 0; i < members.size(); ++i)
                index->emplace(members[i].first, i);
        }
    };

    std::optional<std::size_t> find(Level& level, const std::string& key)
    {
        if (level.index) {
            auto found = level.index->find(key);
            if (found == level.index->end())
                return std::nullopt;
            return found->second;
        }
        for (std::size_t i = 0; i < level.members.size(); ++i)
            if (level.members[i].first == key)
                return i;
        return std::nullopt;
    }

    // Puts `value` where the parse stands and gives its place. Only the
    // innermost open container grows, so the places of the open ones stay.
    Json* place(Json&& value)
    {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Level& level = m_open.back();
        if (level.value->is_array()) {
            auto& elements = level.value->get_ref<Json::array_t&>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        Json& slot = level.pending ? level.members[*level.pending].second : level.members.back().second;
        level.pending = std::nullopt;
        slot = std::move(value);
        return &slot;
    }

    bool add(Json&& value)
    {
        place(std::move(value));
        return true;
    }

    bool open(Json&& container)
    {
        const std::size_t limit = m_options.max_depth ? m_options.max_depth : DEFAULT_MAX_DEPTH;
        if (m_open.size() + 1 > limit)
            return fail("nesting too deep");
        Json* placed = place(std::move(container));
        m_open.push_back(Level { placed, std::nullopt, nullptr, {} });
        return true;
    }

    bool close()
    {
        Level& level = m_open.back();
        if (level.value->is_object()) {
            // The vector's own growth, not the ordered map's emplace, which
            // looks through the keys for every member.
            auto& members = static_cast<Json::object_t::Container&>(level.value->get_ref<Json::object_t&>());
            members.reserve(level.members.size());
            for (auto& [key, value] : level.members)
                members.emplace_back(std::move(key), std::move(value));
        }
        m_open.pop_back();
        return true;
    }

    bool fail(std::string message)
    {
        if (m_error.empty())
            m_error = std::move(message);
        return false;
    }

    const ParseOptions& m_options;
    Json m_root;
    std::vector<Level> m_open;
    std::string m_error;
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
    // Bytes that need no escape go out a run at a time: long texts (tool
    // catalogues, notes in tool results) are almost all such bytes.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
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
            out += "\\u00";
            out.push_back(HEX[byte >> 4]);
            out.push_back(HEX[byte & 0xf]);
        }
    }
    out.append(text.data() + run, text.size() - run);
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

    Builder builder(options);
    bool parsed = false;
    try {
        parsed = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
            /*strict=*/true, /*ignore_comments=*/false);
    } catch (const Json::exception& e) {
        return make_error(ErrorKind::InvalidData, e.what());
    }
    if (!parsed)
        return make_error(ErrorKind::InvalidData, builder.error().empty() ? "invalid JSON text" : builder.error());
    return std::move(builder.result());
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
