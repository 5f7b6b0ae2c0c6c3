/*
 * Checks the page the editor starts from, the filter on where it may navigate, and the writing of
 * texts as JSON. The assembled page is compared with a policy worked out here from the startup
 * script, for each mix of scope, language and origins, so policy, script and addresses must agree
 * with one another. For JSON the library serves as the model: json_string has to give the same
 * bytes, also for input that is not UTF-8.
 */
#include "tavrik_desktop/workspace/web_editor/page.h"

#include "tavrik_common/digest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <vector>

namespace tavrik_desktop::workspace::web_editor {
namespace {

// A content policy names an inline script by the base64 form of the raw digest bytes, not of their
// hex digits, inside single quotes.
std::string hash_source(std::string_view script)
{
    auto digest = tavrik_common::sha256(script);
    return "'sha256-" + tavrik_common::base64_encode(std::string(digest.begin(), digest.end())) + "'";
}

std::size_t count(std::string_view text, std::string_view part)
{
    std::size_t n = 0;
    // The search goes on one character after the last match, so overlapping matches count as well:
    // "aa" is found twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(AssemblePage, FillsEveryPlaceholderAndPinsTheStartupScript)
{
    for (EditorScope scope : { EditorScope::Document, EditorScope::Task, EditorScope::Canvas }) {
        for (PageLanguage language : { PageLanguage::Polish, PageLanguage::English }) {
            for (const PageOrigins& origins : { scheme_origins(), secure_localhost_origins() }) {
                SCOPED_TRACE(std::string(scope_text(scope)) + " " + std::string(language_code(language)) + " " + origins.editor);
                AssembledPage page = assemble_page(language, scope, origins);
                std::string script = startup_script(language, scope);

                // The browser hashes the exact text between the script tags. The hash here is made
                // from startup_script, and a check below finds that same text between the tags; a
                // single space added on one side only would keep the script from running.
                EXPECT_EQ(page.content_policy,
                    "default-src 'none'; script-src 'self' " + hash_source(script)
                        + "; style-src 'self' 'unsafe-inline'; font-src data:; img-src " + origins.asset + " data: blob:");
                EXPECT_EQ(count(page.html, "content=\"" + page.content_policy + "\""), 1u);
                EXPECT_EQ(count(page.html, "'unsafe-inline'"), 1u) << "only styles may be inline";

                for (std::string_view absent : { "__TAVRIK_", "img-src file:", "<style>", "tavrikEditor = " })
                    EXPECT_EQ(page.html.find(absent), std::string::npos) << absent;
                EXPECT_EQ(count(page.html, "<script>" + script + "</script>"), 1u);
                // Without the closing bracket the search also finds tags with attributes. The two
                // are the startup script and editor.js, so no further script can slip into the
                // page unnoticed.
                EXPECT_EQ(count(page.html, "<script"), 2u);
                EXPECT_EQ(count(page.html, "<script src=\"" + origins.editor + "/editor.js\"></script>"), 1u);
                EXPECT_EQ(count(page.html, "<link rel=\"stylesheet\" href=\"" + origins.editor + "/editor.css\">"), 1u);
                std::string lang = "<html lang=\"" + std::string(language_code(language)) + "\">";
                EXPECT_EQ(count(page.html, lang), 1u);

                EXPECT_EQ(count(script, "window.TAVRIK_LANGUAGE='" + std::string(language_code(language)) + "';"), 1u);
                EXPECT_EQ(count(script, "window.TAVRIK_EDITOR_SCOPE='" + std::string(scope_text(scope)) + "';"), 1u);
                EXPECT_EQ(count(script, "window.TAVRIK_GENERATION=0;"), 1u);
                EXPECT_EQ(count(script, "window.TAVRIK_THEME={};"), 1u);
                EXPECT_EQ(count(script, "window.TAVRIK_CARET=\"composited\";"), 1u);
                std::string task_source = scope == EditorScope::Task ? "true" : "false";
                EXPECT_EQ(count(script, "window.TAVRIK_TASK_SOURCE=" + task_source + ";"), 1u);
                // The bridge is part of the startup script, so the one hash covers it too.
                EXPECT_EQ(count(script, bridge_script()), 1u);
            }
        }
    }
}

TEST(AssemblePage, KeepsTheTemplateElements)
{
    AssembledPage page = assemble_page(PageLanguage::English, EditorScope::Document, scheme_origins());
    // Each element is looked for with its exact attributes and must come once: a second one with
    // the same id would make a lookup by id ambiguous.
    for (std::string_view element : { "<base id=\"tavrik-base\">", "<section id=\"note-header\" class=\"note-header\" hidden>",
             "<input id=\"note-title\" type=\"text\" spellcheck=\"false\">", "<div id=\"note-tags\" hidden></div>",
             "<div id=\"editor\"></div>", "<div id=\"markdown-source\" hidden></div>", "<button id=\"note-cover-add\" type=\"button\">",
             "<button id=\"note-cover-change\" type=\"button\">", "<button id=\"note-cover-remove\" type=\"button\">" })
        EXPECT_EQ(count(page.html, element), 1u) << element;
    // The policy comes before anything it governs.
    EXPECT_LT(page.html.find("Content-Security-Policy"), page.html.find("<link"));
    EXPECT_LT(page.html.find("Content-Security-Policy"), page.html.find("<script"));
}

TEST(NavigationFilter, AllowsOnlyTheStartPageAndBlank)
{
    // Addresses are compared whole, not by origin or beginning: the start page with a query or a
    // fragment is refused, and so are the editor's own script and "about:blank#x".
    for (const PageOrigins& origins : { scheme_origins(), secure_localhost_origins() }) {
        EXPECT_TRUE(allow_navigation(start_url(origins), origins));
        EXPECT_TRUE(allow_navigation("about:blank", origins));
        for (std::string refused : { start_url(origins) + "?x=1", start_url(origins) + "#top", origins.editor + "/editor.js",
                 origins.editor + "/", std::string("https://example.com/"), std::string("about:blank#x"), std::string(""),
                 std::string("javascript:alert(1)"), origins.asset + "/notebook-0000000000000000/a.png" })
            EXPECT_FALSE(allow_navigation(refused, origins)) << refused;
    }
    // The start page of one form of origins is a foreign address under the other, so the filter
    // must be given the pair the page was started with.
    EXPECT_FALSE(allow_navigation(start_url(secure_localhost_origins()), scheme_origins()));
}

// The JSON library's own writing of a text: what the page has always been given.
std::string library_json(const std::string& text)
{
    // The arguments ask for no line breaks or indentation and leave characters beyond ASCII as
    // they are. With "replace", bytes that are not UTF-8 become U+FFFD; the default handler would
    // throw instead.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct JsonCase {
    // Used as the last piece of the test's name, so it may hold only letters, digits and
    // underscores and must differ from case to case.
    const char* name;
    std::string text;
};

class JsonString : public testing::TestWithParam<JsonCase> {};

TEST_P(JsonString, WritesWhatTheLibraryWrites)
{
    const std::string& text = GetParam().text;
    EXPECT_EQ(json_string(text), library_json(text));
}

std::string every_byte_below(int limit)
{
    std::string text;
    // Starts at the zero byte, which is why the text is built byte by byte: a plain literal turned
    // into a string would end there. A limit of 0x80 stops at the last ASCII byte.
    for (int c = 0; c < limit; ++c)
        text += static_cast<char>(c);
    return text;
}

// Some literals are split, as in "a\x80" "b", because "b" is a hex digit and would otherwise be
// read as part of the escape.
INSTANTIATE_TEST_SUITE_P(Texts, JsonString,
    testing::Values(JsonCase { "empty", "" }, JsonCase { "plain", "# Plan\n\nFirst line\n" },
        JsonCase { "quotes_and_backslashes", "say \"hi\" \\ C:\\path \\\"" },
        JsonCase { "every_ascii_byte", every_byte_below(0x80) },
        JsonCase { "line_endings_and_tabs", "a\r\nb\tc\fd\be" },
        JsonCase { "two_three_and_four_bytes", "zażółć \u20ac \U0001F600 \u2028\u2029 \uFEFF" },
        JsonCase { "last_code_points", "\U0010FFFF \uFFFF \uD7FF \uE000" },
        // Not UTF-8: the library's replacement characters, not a refusal.
        JsonCase { "lone_continuation", "a\x80" "b" }, JsonCase { "truncated_at_the_end", "ab\xE2\x82" },
        JsonCase { "truncated_in_the_middle", "a\xF0\x9F\x98" "b" }, JsonCase { "overlong", "\xC0\xAF \xE0\x80\xAF" },
        JsonCase { "surrogate", "\xED\xA0\x80" }, JsonCase { "past_the_last_code_point", "\xF4\x90\x80\x80" },
        JsonCase { "bytes_never_in_utf8", "\xFE\xFF\xF8" }, JsonCase { "valid_then_invalid", "\"é\"\n\xC3" }),
    [](const testing::TestParamInfo<JsonCase>& info) { return std::string(info.param.name); });

TEST(JsonString, WritesWhatTheLibraryWritesForTextsMadeOfPieces)
{
    // Characters that need escaping, of each length, and pieces that are
    // not UTF-8, in random order.
    const std::vector<std::string> pieces = { "a", " ", "\"", "\\", "\n", "\x01", "\x1f", "\x7f", "ł", "€", "\U0001F600",
        "\x80", "\xC3", "\xE2\x82", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC0\x80", "\xFF" };
    // The fixed seed repeats the same texts on each run with the same standard library. The
    // distributions may turn the numbers into other picks in another library.
    std::mt19937 random(109);
    std::uniform_int_distribution<std::size_t> length(0, 24);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        // Joined pieces can change their meaning: "\xC3" followed by "\x80" is a valid two-byte
        // character, though each alone is not UTF-8. Zero pieces give the empty text.
        for (std::size_t i = length(random); i > 0; --i)
            text += pieces[pick(random)];
        // Stops at the first difference, since thousands more could follow, and prints the text in
        // escaped form so that its odd bytes can be read.
        ASSERT_EQ(json_string(text), library_json(text)) << testing::PrintToString(text);
    }
}

} // namespace
} // namespace tavrik_desktop::workspace::web_editor
