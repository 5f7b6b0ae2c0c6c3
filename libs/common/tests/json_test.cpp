/*
 * Checks writing, reading and comparing JSON. Numbers are formatted first on their own, then
 * inside compact, pretty and comment-proof output. The reader is held to its refusals (repeated
 * keys, too deep nesting, stray bytes), to short printable error messages, and to nlohmann's own
 * reader as the reference for values and member order. Several tests write back what they read, so
 * they need the reader and the writer to agree.
 */
#include "tavrik_common/json.h"
#include "tavrik_common/json_read.h"
#include "tavrik_common/unicode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>

using namespace tavrik_common;

TEST(JsonNumbers, DefaultStyle)
{
    struct Case {
        double value;
        const char* text;
    };
    // The default style writes plain digits from 1e-5 up to 1e15 and an exponent outside: 0.00001
    // stays plain, 0.000001 becomes 1e-6, and 1e16 becomes 1e+16. Plain whole numbers keep ".0",
    // so that they read back as floating point.
    const Case cases[] = {
        { 0.0, "0.0" },
        { -0.0, "-0.0" },
        { 1.0, "1.0" },
        { 184.0, "184.0" },
        { 12.5, "12.5" },
        { 0.1, "0.1" },
        { 0.00001, "0.00001" },
        { 0.000001, "1e-6" },
        { 1.5e-7, "1.5e-7" },
        { 1e15, "1000000000000000.0" },
        { 1e16, "1e+16" },
        { 1.25e20, "1.25e+20" },
        { -72.5, "-72.5" },
        { 123456.789, "123456.789" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_double(c.value), c.text) << c.value;
}

TEST(JsonNumbers, FloatShortestDigitsAndCustomStyle)
{
    // The two bounds are the smallest and the largest decimal exponent written in plain digits,
    // and the flag puts a plus before a positive exponent. With -6 the value 1e-6 stays plain,
    // while 5e-7 has exponent -7 and does not.
    NumberStyle canvas { -6, 12, true };
    EXPECT_EQ(format_float(0.1f, canvas), "0.1");
    EXPECT_EQ(format_float(184.0f, canvas), "184.0");
    EXPECT_EQ(format_float(0.000001f, canvas), "0.000001");
    EXPECT_EQ(format_float(5e-7f, canvas), "5e-7");
    EXPECT_EQ(format_float(1.5e-7f, canvas), "1.5e-7");
    EXPECT_EQ(format_float(-0.0f, canvas), "-0.0");
    EXPECT_EQ(format_float(1e13f, canvas), "1e+13");
    // The widened double of 0.1f has more digits than the float itself.
    EXPECT_EQ(format_double(static_cast<double>(0.1f)), "0.10000000149011612");
    NumberStyle no_plus { -5, 15, false };
    EXPECT_EQ(format_double(1e20, no_plus), "1e20");
    // JSON has no infinity, so null is written in its place.
    EXPECT_EQ(format_double(std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonWriter, CompactEscapesAndIntegers)
{
    Json value = Json::object();
    value["s"] = "a\"b\\c\b\t\n\f\r\x01\x1f/<>é";
    value["i"] = -3;
    // The largest unsigned 64-bit number fits neither a signed integer nor, exactly, a double, so
    // it shows that unsigned values keep their own path to the text.
    value["u"] = 18446744073709551615ull;
    value["f"] = 2.0;
    value["b"] = false;
    value["n"] = nullptr;
    value["a"] = Json::array({ 1, Json::object(), Json::array() });
    EXPECT_EQ(write_compact(value),
        R"({"s":"a\"b\\c\b\t\n\f\r\u0001\u001f/<>é","i":-3,"u":18446744073709551615,"f":2.0,"b":false,"n":null,"a":[1,{},[]]})");
}

TEST(JsonWriter, PrettyForm)
{
    Json value = Json::object();
    value["a"] = 1;
    value["b"] = Json::array({ 1.5, "x" });
    value["c"] = Json::object();
    // Empty containers stay on one line, at the top level as well as inside another value.
    EXPECT_EQ(write_pretty(value), "{\n  \"a\": 1,\n  \"b\": [\n    1.5,\n    \"x\"\n  ],\n  \"c\": {}\n}");
    EXPECT_EQ(write_pretty(Json::array()), "[]");
}

TEST(JsonWriter, CommentDashes)
{
    // Dashes are taken in pairs from the left, and a dash left over stays: three dashes become two
    // escapes and a plain one. No two plain dashes then stand side by side.
    EXPECT_EQ(escape_comment_dashes("a--b---c----"), "a\\u002d\\u002db\\u002d\\u002d-c\\u002d\\u002d\\u002d\\u002d");
    Json value = Json::object();
    value["title"] = "x -- y";
    auto text = write_comment_json(value);
    EXPECT_EQ(text, R"({"title":"x \u002d\u002d y"})");
    // The escapes stand inside a JSON string, so an ordinary reader gives the dashes back and the
    // value is unchanged.
    auto back = parse_json(text);
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["title"], "x -- y");
}

TEST(JsonReader, Refusals)
{
    struct Case {
        const char* text;
        bool ok;
    };
    // The same key is fine at another level or in a sibling object, but not twice in one object,
    // however deep it lies. A byte order mark, a second value, empty text and invalid UTF-8 are
    // refused too.
    const Case cases[] = {
        { R"({"a":1})", true },
        { " \n{\"a\":1} \t", true },
        { R"({"a":1,"a":2})", false },
        { R"({"a":{"b":1},"b":{"b":2}})", true },
        { R"([{"a":1},{"a":2}])", true },
        { R"({"x":[{"a":1,"a":1}]})", false },
        { "\xEF\xBB\xBF{}", false },
        { "{} {}", false },
        { "{} x", false },
        { "", false },
        { "\"\xff\"", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_json(c.text).has_value(), c.ok) << c.text;
    // A NUL byte is no white space: nothing may follow the value, not even after one.
    EXPECT_FALSE(parse_json(std::string("{}\0", 3)));
    // The length is given because a std::string made from a plain literal would end at the NUL and
    // hide the bytes after it.
    EXPECT_FALSE(parse_json(std::string("{}\0 x", 5)));

    auto dup = parse_json(R"({"key":1,"key":2})");
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().kind, ErrorKind::InvalidData);
    EXPECT_EQ(dup.error().message, "duplicate key \"key\"");

    // With the check turned off a repeated key is no error, and the later value wins.
    ParseOptions lenient;
    lenient.reject_duplicate_keys = false;
    auto last = parse_json(R"({"a":1,"a":2})", lenient);
    ASSERT_TRUE(last);
    EXPECT_EQ((*last)["a"], 2);
}

TEST(JsonReader, DepthLimit)
{
    ParseOptions options;
    // Containers are counted, not the scalar inside them: [[[1]]] has depth 3. An empty innermost
    // object counts as well, so the last text below has depth 4.
    options.max_depth = 3;
    EXPECT_TRUE(parse_json("[[[1]]]", options));
    EXPECT_FALSE(parse_json("[[[[1]]]]", options));
    EXPECT_FALSE(parse_json(R"({"a":{"b":{"c":{}}}})", options));
}

// Nesting is limited without being asked for: values are copied and written
// recursively. A member nested at the limit, followed by enough keys to grow
// its object, reads; far past it, the reading is refused.
TEST(JsonReader, DefaultDepthLimit)
{
    // Builds objects nested to exactly the given depth, the innermost one empty: 3 gives
    // {"m":{"m":{}}}. The depth must be at least 1.
    auto nested = [](std::size_t depth) {
        std::string text;
        for (std::size_t i = 1; i < depth; ++i)
            text += "{\"m\":";
        text += "{}";
        for (std::size_t i = 1; i < depth; ++i)
            text += "}";
        return text;
    };
    // Each key brings its own leading comma, so the run can follow a first member directly.
    std::string keys;
    for (int i = 0; i < 40; ++i)
        keys += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);

    // The outer object is a level of its own, hence the minus one: the whole text stands exactly
    // at the limit. The object has 41 members, "deep" and the 40 keys.
    auto at_limit = parse_json("{\"deep\":" + nested(DEFAULT_MAX_DEPTH - 1) + keys + "}");
    ASSERT_TRUE(at_limit) << at_limit.error().message;
    EXPECT_EQ(at_limit->size(), 41u);
    EXPECT_EQ((*at_limit)["k39"], 39);
    // The input has no spaces, so writing it must give the same length: 8 for {"deep": at the
    // front, the nested part, the keys, and 1 for the closing brace.
    EXPECT_EQ(write_compact(*at_limit).size(), 8 + nested(DEFAULT_MAX_DEPTH - 1).size() + keys.size() + 1);

    // One level past the limit finds a bound that is off by one. The far larger depth would strain
    // the stack of any recursive step that ran before the refusal.
    for (std::size_t depth : { DEFAULT_MAX_DEPTH + 1, std::size_t(52000) }) {
        SCOPED_TRACE(depth);
        std::string member_then_keys = nested(depth);
        // Inserted before the last brace, the keys belong to the outermost object and come after
        // its deep member.
        member_then_keys.insert(member_then_keys.size() - 1, keys);
        auto deep = parse_json(member_then_keys);
        ASSERT_FALSE(deep);
        EXPECT_EQ(deep.error().message, "nesting too deep");
        auto in_array = parse_json(std::string(depth, '[') + std::string(depth, ']'));
        ASSERT_FALSE(in_array);
        EXPECT_EQ(in_array.error().message, "nesting too deep");
    }
}

// A refusal quotes at most a short, valid, printable part of the input,
// however long or broken the text it stopped in.
TEST(JsonReader, MessagesQuoteOnlyAShortPrintableExcerpt)
{
    const std::string long_key(100000, 'k');
    // Each text fails in its own way: a key without an end, invalid UTF-8, control characters, a
    // raw newline after a right-to-left override, and a huge key given twice. The last one makes
    // the message quote a key of 100000 characters, which has to be cut too.
    const std::string cases[] = {
        "{\"" + std::string(100000, 'x'),
        "{\"a\":\"" + std::string(50000, '\xff') + "\"}",
        "{\"a\":\"\x01\x02\x1b[31m" + std::string(50000, 'y'),
        "[\"\xe2\x80\xae" + std::string(40000, 'z') + "\n",
        "{\"" + long_key + "\":1,\"" + long_key + "\":2}",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text.substr(0, 12));
        auto parsed = parse_json(text);
        ASSERT_FALSE(parsed);
        const std::string& message = parsed.error().message;
        EXPECT_LT(message.size(), 300u) << message.substr(0, 300);
        EXPECT_TRUE(unicode::valid_utf8(message));
        // The cast is needed where char is signed: the bytes of a multi-byte character would be
        // negative there and fail the comparison.
        for (char c : message)
            EXPECT_GE(static_cast<unsigned char>(c), 0x20) << message;
        EXPECT_EQ(message.find("\xe2\x80\xae"), std::string::npos);
    }
}

// Text quoted in a message: cut at a number of characters, never inside
// one, with whatever cannot be shown as it is replaced.
TEST(JsonMessages, PrintableExcerpt)
{
    struct Case {
        std::string bytes;
        std::size_t max;
        std::string excerpt;
    };
    // The limit counts characters, not bytes, so "ą" is one. The ellipsis comes on top of the
    // limit and appears when something was cut: "abc" with 3 stays whole. Each invalid byte gives
    // a replacement character of its own. The override literal is split because its hex escape
    // would otherwise take in the letters "abc".
    const Case cases[] = {
        { "short text", 32, "short text" },
        { "abcdef", 3, "abc\u2026" },
        { "abc", 3, "abc" },
        { "ząb żółw", 4, "ząb \u2026" },
        { "a\nb\tc\x1b", 32, "a\uFFFDb\uFFFDc\uFFFD" },
        { "x\xff\xfey", 32, "x\uFFFD\uFFFDy" },
        { "\xe2\x80\xae" "abc", 32, "\uFFFDabc" }, // a right-to-left override
        { "\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 1, "\xf0\x9f\x98\x80\u2026" },
        { "", 32, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(printable_excerpt(c.bytes, c.max), c.excerpt) << c.bytes;
    // Without a second argument the limit is 32 characters.
    EXPECT_EQ(printable_excerpt(std::string(100000, 'x')), std::string(32, 'x') + "\u2026");
}

// The limits hold in large values too: nesting past the limit at the end of
// a long array, and a key given again after many others, in the refusing and
// in the lenient reading.
TEST(JsonReader, LimitsHoldInLargeValues)
{
    std::string many_objects;
    // Inside the outer array each element reaches depth 3 by its "tags", which is just what depth3
    // allows. Every element ends with a comma, so the cases must add a last one.
    for (int i = 0; i < 20000; ++i)
        many_objects += "{\"id\":" + std::to_string(i) + ",\"tags\":[\"a\",\"b\"]},";
    std::string many_keys;
    for (int i = 0; i < 20000; ++i)
        many_keys += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";

    ParseOptions depth3;
    depth3.max_depth = 3;
    ParseOptions lenient;
    lenient.reject_duplicate_keys = false;
    struct Case {
        const char* name;
        std::string text;
        ParseOptions options;
        const char* error; // nullptr: read
    };
    // Depth is counted from the outermost bracket: "[[1]]" as an element makes 3 levels and
    // passes, "[[[1]]]" makes 4 and fails. In the long object the braces of "x", "y" and "z" add
    // three levels to the outer one.
    const Case cases[] = {
        { "long array, nesting at the limit", "[" + many_objects + "[[1]]]", depth3, nullptr },
        { "long array, nesting past the limit at its end", "[" + many_objects + "[[[1]]]]", depth3, "nesting too deep" },
        { "long object, nesting past the limit at its end", "{" + many_keys + "\"x\":{\"y\":{\"z\":{}}}}", depth3,
            "nesting too deep" },
        { "long object, distinct keys", "{" + many_keys + "\"last\":0}", {}, nullptr },
        { "long object, a key given again at its end", "{" + many_keys + "\"k12345\":0}", {}, "duplicate key \"k12345\"" },
        { "long object, a key given again inside an element", "[" + many_objects + "{\"a\":1,\"a\":2}]", {},
            "duplicate key \"a\"" },
        { "long object, a key given again, lenient", "{" + many_keys + "\"k12345\":{\"again\":true}}", lenient, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_json(c.text, c.options);
        if (!c.error) {
            EXPECT_TRUE(parsed) << parsed.error().message;
            continue;
        }
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().kind, ErrorKind::InvalidData);
        EXPECT_EQ(parsed.error().message, c.error);
    }

    // Lenient: the first place and the last value, as before.
    auto last = parse_json("{" + many_keys + "\"k12345\":{\"again\":true}}", lenient).value();
    // The repeated key adds no member. It keeps place 12345, where it first stood, and takes the
    // value given last, so the final member is still 19999.
    ASSERT_EQ(last.size(), 20000u);
    auto at = last.begin();
    // Iterators over a nlohmann object refuse an offset, so the place is reached step by step.
    std::advance(at, 12345);
    EXPECT_EQ(at.key(), "k12345");
    EXPECT_EQ(at.value(), Json({ { "again", true } }));
    EXPECT_EQ(last.back(), 19999);
}

// Values read here are the values nlohmann's own reader gives, member order
// included, for texts of every kind of value at several depths.
TEST(JsonReader, SameValuesAsNlohmann)
{
    // The fixed seed gives the same texts in every run, so a failing round can be repeated.
    std::mt19937 random(14);
    std::function<std::string(int)> value = [&](int depth) -> std::string {
        // Past depth 4 the choice is among the six scalars, which ends the recursion. Above that
        // two choices in eight are containers.
        switch (depth > 4 ? random() % 6 : random() % 8) {
        case 0: return "null";
        case 1: return random() % 2 ? "true" : "false";
        // The generator gives 0 to 4294967295. The shift makes this -2147483648 to 2147483647, so
        // both signs occur.
        case 2: return std::to_string(static_cast<std::int64_t>(random()) - 2147483648LL);
        case 3: return "18446744073709551615";
        case 4: return std::to_string(random() % 1000) + ".25e-3";
        // The escapes are part of the JSON text, so the reader has to decode them.
        case 5: return "\"s\\u00e9\\n" + std::to_string(random() % 50) + "\"";
        case 6: {
            std::string out = "[";
            for (unsigned n = random() % 40, i = 0; i < n; ++i)
                out += (i ? "," : "") + value(depth + 1);
            return out + "]";
        }
        default: {
            std::string out = "{";
            for (unsigned n = random() % 40, i = 0; i < n; ++i)
                out += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + value(depth + 1);
            return out + "}";
        }
        }
    };
    for (int round = 0; round < 200; ++round) {
        std::string text = value(0);
        SCOPED_TRACE(text.substr(0, 200));
        auto ours = parse_json(text);
        ASSERT_TRUE(ours) << ours.error().message;
        EXPECT_EQ(*ours, Json::parse(text));
        // The equality above treats 1 and 1.0 as equal, as nlohmann compares numbers by value. The
        // written text also shows whether a number kept its kind.
        EXPECT_EQ(write_compact(*ours), write_compact(Json::parse(text)));
    }
    // Errors keep nlohmann's messages.
    auto bad = parse_json("[1,]");
    ASSERT_FALSE(bad);
    // The expected message is taken from the library at run time, not from a literal that would
    // bind the test to one wording. If nothing were thrown the result would be an empty string.
    EXPECT_EQ(bad.error().message, [] {
        try {
            [[maybe_unused]] const auto parsed = Json::parse("[1,]");
        } catch (const Json::exception& e) {
            return std::string(e.what());
        }
        return std::string();
    }());
}

TEST(JsonEqual, NumbersAndMemberOrder)
{
    auto j = [](const char* text) { return parse_json(text).value(); };
    EXPECT_TRUE(json_equal(j("1"), j("1")));
    EXPECT_FALSE(json_equal(j("1"), j("1.0")));
    EXPECT_FALSE(json_equal(j("1"), j("\"1\"")));
    EXPECT_TRUE(json_equal(j("-1"), j("-1")));
    // Signed and unsigned storage of one number are equal, though an integer and a floating point
    // number never are in the cases above. Member order is ignored below, while the order of array
    // elements counts.
    EXPECT_TRUE(json_equal(Json(std::int64_t { 5 }), Json(std::uint64_t { 5 })));
    EXPECT_TRUE(json_equal(j(R"({"a":1,"b":[1,2]})"), j(R"({"b":[1,2],"a":1})")));
    EXPECT_FALSE(json_equal(j("[1,2]"), j("[2,1]")));
    EXPECT_FALSE(json_equal(j(R"({"a":1})"), j(R"({"a":1,"b":2})")));
}

TEST(JsonString, EscapesWhereverTheyStandInTheText)
{
    using namespace std::string_literals;
    // The s suffix keeps the bytes after the embedded NUL. The last case shows that 0x7f and an
    // invalid byte are copied unchanged: this function escapes and does not check the encoding.
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        { "", R"("")" },
        { "plain text", R"("plain text")" },
        { "\"quoted\"", R"("\"quoted\"")" },
        { "a\\b", R"("a\\b")" },
        { "\n\n", R"("\n\n")" },
        { "end\t", R"("end\t")" },
        { "\b\f\r", R"("\b\f\r")" },
        { "x\x01y\x1f"s, R"("x\u0001y\u001f")" },
        { "nul\0!"s, R"("nul\u0000!")" },
        { "caf\xc3\xa9 \x7f \xff", "\"caf\xc3\xa9 \x7f \xff\"" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_string(c.text), c.expected) << c.text;
        // Appending must leave what the string already holds.
        std::string appended = "[";
        append_json_string(appended, c.text);
        EXPECT_EQ(appended, "[" + c.expected);
    }
}
