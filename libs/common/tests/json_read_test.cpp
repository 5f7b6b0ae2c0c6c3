/*
 * Checks the helpers that put a place or a value of JSON text into words for an error report.
 * Places are found in the raw text and given as line and column, both counted from 1, so the
 * expected numbers depend on the exact spacing of the literals. Reading an enum word works on a
 * parsed value instead, and gives an index into the caller's word list or an error with its
 * message.
 */
#include "tavrik_common/json_read.h"

#include <gtest/gtest.h>

using namespace tavrik_common;

TEST(JsonRead, ValuePositionsFollowThePointer)
{
    const std::string_view text = "{\n  \"a\": [1, {\"b\\\"c\": \"x\"}],\n  \"a2\": {},\n  \"d\": \"}\"\n}";
    struct Case {
        JsonPointer pointer;
        TextPosition position;
    };
    const Case cases[] = {
        { {}, { 1, 1 } },
        { { std::string("a") }, { 2, 8 } },
        { { std::string("a"), std::size_t(0) }, { 2, 9 } },
        { { std::string("a"), std::size_t(1), std::string("b\"c") }, { 2, 21 } },
        { { std::string("a2") }, { 3, 9 } },
        { { std::string("d") }, { 4, 8 } },
        // A missing step stops at the deepest value found.
        { { std::string("a"), std::size_t(7) }, { 2, 8 } },
        { { std::string("zz") }, { 1, 1 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_value_position(text, c.pointer), c.position) << c.pointer.size();
}

TEST(JsonRead, RepeatedKeyPointsAtTheLastOneAndIsFound)
{
    // Both objects repeat a key. The position of a value is that of the value (3 at column 39),
    // while a duplicate is reported at its second key ("x" at column 25), and the inner pair is
    // completed before the second "k".
    const std::string_view text = "{\"k\": 1, \"n\": {\"x\": [], \"x\": 2}, \"k\": 3}";
    EXPECT_EQ(json_value_position(text, { std::string("k") }), (TextPosition { 1, 39 }));
    auto duplicate = first_duplicate_key(text);
    ASSERT_TRUE(duplicate);
    EXPECT_EQ(duplicate->key, "x");
    EXPECT_EQ(duplicate->position, (TextPosition { 1, 25 }));
    // Keys are compared within one object, so sibling objects may share them, and a string element
    // is no key.
    EXPECT_FALSE(first_duplicate_key("[{\"a\": 1}, {\"a\": 2}, \"a\"]"));
    EXPECT_FALSE(first_duplicate_key("{}"));
}

TEST(JsonRead, DescribesValuesForErrors)
{
    EXPECT_EQ(describe_json(Json()), "null");
    EXPECT_EQ(describe_json(Json(true)), "boolean `true`");
    EXPECT_EQ(describe_json(Json(-4)), "integer `-4`");
    EXPECT_EQ(describe_json(Json(16.5)), "floating point `16.5`");
    EXPECT_EQ(describe_json(Json("16")), "string \"16\"");
    EXPECT_EQ(describe_json(Json::array()), "sequence");
    EXPECT_EQ(describe_json(Json::object()), "map");
}

TEST(JsonRead, UnitVariants)
{
    static constexpr std::string_view WORDS[] = { "light", "dark", "automatic" };
    struct Case {
        const char* json;
        // Place of the word in WORDS, or nullopt where the reading must fail with the message
        // below.
        std::optional<std::size_t> index;
        const char* message;
    };
    const Case cases[] = {
        { R"("dark")", 1, "" },
        { R"({"automatic": null})", 2, "" },
        { R"("Dark")", std::nullopt, "unknown variant `Dark`, expected one of `light`, `dark`, `automatic`" },
        { R"({"system": null})", std::nullopt, "unknown variant `system`, expected one of `light`, `dark`, `automatic`" },
        { "null", std::nullopt, "invalid type: null, expected enum Theme" },
        { "1", std::nullopt, "invalid type: integer `1`, expected enum Theme" },
        { R"({"dark": 1})", std::nullopt, "invalid type: integer `1`, expected unit variant" },
        { R"({"dark": null, "light": null})", std::nullopt, "invalid type: map, expected enum Theme" },
    };
    for (const auto& c : cases) {
        auto read = read_unit_variant(Json::parse(c.json), WORDS, "Theme");
        if (c.index) {
            ASSERT_TRUE(read) << c.json;
            EXPECT_EQ(*read, *c.index);
        } else {
            ASSERT_FALSE(read) << c.json;
            EXPECT_EQ(read.error().kind, ErrorKind::InvalidData);
            EXPECT_EQ(read.error().message, c.message);
        }
    }
}
