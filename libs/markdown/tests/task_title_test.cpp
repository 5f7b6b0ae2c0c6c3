// Plain task titles and the inline task marker's read form.
#include "tavrik_markdown/tasks.h"

#include <gtest/gtest.h>

using namespace tavrik_markdown::tasks;

// Block prefixes come off repeatedly, so "- [x] > ### Deep" gives "Deep", but four hashes are not
// taken for a heading. An underscore between word characters stays, also beside non-ASCII letters.
// A backslash makes the next punctuation mark literal, which is how "<b>" survives.
TEST(PlainTaskTitle, Cases)
{
    struct Case {
        std::string title;
        std::string plain;
    };
    // An unclosed "<" cuts off the rest only when a letter, "/" or "!" follows: "x<y" gives "x",
    // while "1 < 2" is kept. With a later ">" the whole span goes. The control-character literal
    // is split because "c" and "e" are hex digits and would otherwise extend the escapes before
    // them.
    const std::vector<Case> cases = {
        { "- [ ] # Plan", "Plan" },
        { "## Plan <!-- note --> the *trip*", "Plan the trip" },
        { "Call [Anna](people.md)", "Call Anna" },
        { "snake_case", "snake_case" },
        { "_x_", "x" },
        { "a\\*b", "a*b" },
        { "1 < 2", "1 < 2" },
        { "x<y", "x" },
        { "1 < 2 > 0", "1 0" },
        { "keep <!-- unclosed comment and more", "keep" },
        { "* [x] Done", "[x] Done" },
        { "  [ ]  [x] <!-- a -->  ", "" },
        { "- [x] > ### Deep", "Deep" },
        { "#### Four", "#### Four" },
        { "See ![logo](a.png) and [ **bold** ](x \"t\") end", "See logo and bold end" },
        { "[no link] (x)", "[no link] (x)" },
        { "[open](never closed", "[open](never closed" },
        { "a <b>bold</b> c", "a bold c" },
        { "path </", "path" },
        { "wow <!", "wow" },
        { "ends with \\", "ends with" },
        { "\\<b>", "<b>" },
        { "__init__ and ä_ö", "init and ä_ö" },
        { "x_ y", "x y" },
        { "tabs\tand\nlines\r\n", "tabs and lines" },
        { "ctrl\x01\x7f" "char\xc2\x85" "end", "ctrlchar end" },
        { "emoji 🎉 `code` ~~gone~~", "emoji 🎉 code gone" },
        { "bad \xff byte", "bad \xEF\xBF\xBD byte" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(plain_task_title(c.title), c.plain) << c.title;
}

// The checks compare results, so a quadratic scan would show up as a very long run: 200000
// openers, each rescanning the rest, come to about 20 billion steps.
TEST(PlainTaskTitle, StaysLinearOnHostileInput)
{
    // Many openers without closers must not rescan the rest for each one.
    const std::string brackets(200000, '[');
    EXPECT_EQ(plain_task_title(brackets), brackets);
    std::string angles;
    for (int k = 0; k < 100000; ++k)
        angles += "< ";
    // The input is 200000 bytes long and only its last blank is trimmed, leaving 199999.
    EXPECT_EQ(plain_task_title(angles).size(), angles.size() - 1);
}

TEST(PlainTaskTitle, IsStableAndOneLine)
{
    for (const char* title : { "- [ ] # Plan", "a\n\nb", "x_y_z", "[a](b) <!-- c --> d" }) {
        // For "[a](b) <!-- c --> d" the first pass gives "a d", and the second must find nothing
        // more to strip.
        const std::string once = plain_task_title(title);
        EXPECT_EQ(plain_task_title(once), once) << title;
        EXPECT_EQ(once.find('\n'), std::string::npos);
    }
}

// Markup is removed as for a plain title, but a run of blanks at the end shrinks to one instead of
// vanishing. When no text is left before it, that blank goes too.
TEST(TaskTitleInput, KeepsOneTrailingBlank)
{
    EXPECT_EQ(task_title_input("Buy *milk*   "), "Buy milk ");
    EXPECT_EQ(task_title_input("Buy"), "Buy");
    EXPECT_EQ(task_title_input("<!-- x --> "), "");
}

// A marker counts only at the end of the text, with nothing but blanks or tabs after it, and only
// as a JSON object whose "v" is the integer 2 or 3. Otherwise the title is the whole input
// unchanged, trailing blanks included.
TEST(SplitTaskMarker, ReadForm)
{
    struct Case {
        std::string text;
        std::string title;
        std::optional<Json> marker;
    };
    const Json v3 = { { "v", 3 }, { "id", "tsk_1" } };
    // The huge version number is 2^64 + 2, which would wrap to the accepted 2 if it were cut to 64
    // bits. In the last row the raw string keeps the backslashes, so it is the JSON parser that
    // turns the escapes into "--".
    const std::vector<Case> cases = {
        { "Call Anna", "Call Anna", std::nullopt },
        { "Call Anna  ", "Call Anna  ", std::nullopt },
        { R"(Call Anna   <!-- tavrik:task {"v":3,"id":"tsk_1"} -->)", "Call Anna", v3 },
        { R"(Call <!-- tavrik:task {"v":3,"id":"tsk_1"} -->  )" "\t", "Call", v3 },
        { R"(Call <!-- tavrik:task {"v":2} -->)", "Call", Json { { "v", 2 } } },
        { R"(<!-- tavrik:task {"v":3,"id":"tsk_1"} -->)", "", v3 },
        { R"(Call <!-- tavrik:task {"v":3,"id":"tsk_1"} --> later)",
            R"(Call <!-- tavrik:task {"v":3,"id":"tsk_1"} --> later)", std::nullopt },
        { R"(A <!-- tavrik:task {"v":1} -->)", R"(A <!-- tavrik:task {"v":1} -->)", std::nullopt },
        { R"(A <!-- tavrik:task {"v":4} -->)", R"(A <!-- tavrik:task {"v":4} -->)", std::nullopt },
        { R"(A <!-- tavrik:task {"v":3.0} -->)", R"(A <!-- tavrik:task {"v":3.0} -->)", std::nullopt },
        { R"(A <!-- tavrik:task {"v":18446744073709551618} -->)",
            R"(A <!-- tavrik:task {"v":18446744073709551618} -->)", std::nullopt },
        { R"(A <!-- tavrik:task [3] -->)", R"(A <!-- tavrik:task [3] -->)", std::nullopt },
        { R"(A <!-- tavrik:task {"v":3} {} -->)", R"(A <!-- tavrik:task {"v":3} {} -->)", std::nullopt },
        { "A <!-- tavrik:task  -->", "A <!-- tavrik:task  -->", std::nullopt },
        { "A <!-- tavrik:task -->", "A <!-- tavrik:task -->", std::nullopt },
        // Of two markers the last is read; the first stays in the title.
        { R"(A <!-- tavrik:task {"v":3,"id":"tsk_0"} --> <!-- tavrik:task {"v":3,"id":"tsk_1"} -->)",
            R"(A <!-- tavrik:task {"v":3,"id":"tsk_0"} -->)", v3 },
        // A broken last marker hides an earlier good one.
        { R"(A <!-- tavrik:task {"v":3,"id":"tsk_0"} --> <!-- tavrik:task {"v":1} -->)",
            R"(A <!-- tavrik:task {"v":3,"id":"tsk_0"} --> <!-- tavrik:task {"v":1} -->)", std::nullopt },
        { R"(A <!-- tavrik:task {"v":3,"due":"a\u002d\u002db"} -->)", "A",
            Json { { "v", 3 }, { "due", "a--b" } } },
    };
    for (const auto& c : cases) {
        auto split = split_task_marker(c.text);
        EXPECT_EQ(split.title, c.title) << c.text;
        EXPECT_EQ(split.marker, c.marker) << c.text;
    }
}
