#include "tavrik_common/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tavrik_common;

TEST(JsonNumbers, DefaultStyle)
{
    struct Case {
        double value;
        const char* text;
    };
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
    EXPECT_EQ(format_double(std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonWriter, CompactEscapesAndIntegers)
{
    Json value = Json::object();
    value["s"] = "a\"b\\c\b\t\n\f\r\x01\x1f/<>é";
    value["i"] = -3;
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
    EXPECT_EQ(write_pretty(value), "{\n  \"a\": 1,\n  \"b\": [\n    1.5,\n    \"x\"\n  ],\n  \"c\": {}\n}");
    EXPECT_EQ(write_pretty(Json::array()), "[]");
}

TEST(JsonWriter, CommentDashes)
{
    EXPECT_EQ(escape_comment_dashes("a--b---c----"), "a\\u002d\\u002db\\u002d\\u002d-c\\u002d\\u002d\\u002d\\u002d");
    Json value = Json::object();
    value["title"] = "x -- y";
    auto text = write_comment_json(value);
    EXPECT_EQ(text, R"({"title":"x \u002d\u002d y"})");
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
    EXPECT_FALSE(parse_json(std::string("{}\0 x", 5)));

    auto dup = parse_json(R"({"key":1,"key":2})");
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().kind, ErrorKind::InvalidData);
    EXPECT_EQ(dup.error().message, "duplicate key \"key\"");

    ParseOptions lenient;
    lenient.reject_duplicate_keys = false;
    auto last = parse_json(R"({"a":1,"a":2})", lenient);
    ASSERT_TRUE(last);
    EXPECT_EQ((*last)["a"], 2);
}

TEST(JsonReader, DepthLimit)
{
    ParseOptions options;
    options.max_depth = 3;
    EXPECT_TRUE(parse_json("[[[1]]]", options));
    EXPECT_FALSE(parse_json("[[[[1]]]]", options));
    EXPECT_FALSE(parse_json(R"({"a":{"b":{"c":{}}}})", options));
}

TEST(JsonEqual, NumbersAndMemberOrder)
{
    auto j = [](const char* text) { return parse_json(text).value(); };
    EXPECT_TRUE(json_equal(j("1"), j("1")));
    EXPECT_FALSE(json_equal(j("1"), j("1.0")));
    EXPECT_FALSE(json_equal(j("1"), j("\"1\"")));
    EXPECT_TRUE(json_equal(j("-1"), j("-1")));
    EXPECT_TRUE(json_equal(Json(std::int64_t { 5 }), Json(std::uint64_t { 5 })));
    EXPECT_TRUE(json_equal(j(R"({"a":1,"b":[1,2]})"), j(R"({"b":[1,2],"a":1})")));
    EXPECT_FALSE(json_equal(j("[1,2]"), j("[2,1]")));
    EXPECT_FALSE(json_equal(j(R"({"a":1})"), j(R"({"a":1,"b":2})")));
}
