/*
 * Tests the catalog parser on small handmade documents and then checks the tables that ship in the
 * program. The helpers build the JSON text from the inside out: unit() makes one language's value,
 * entry() a key with its languages, document() the whole. The last test ties both tables to fixed
 * counts and to rules about their texts, so editing a translation can fail it without any change
 * of code.
 */
#include "tavrik_desktop/locale/detail/tables.h"

#include "tavrik_common/json.h"
#include "tavrik_common/unicode.h"

#include <gtest/gtest.h>

#include <set>

using namespace tavrik_desktop::locale::detail;

namespace {

// The arguments are pasted into the JSON unescaped, so they must not contain quotes or backslashes
// unless they are meant as JSON, as localizations is.
std::string entry(const std::string& key, const std::string& localizations)
{
    return "\"" + key + "\": {\"extractionState\": \"manual\", \"localizations\": {" + localizations + "}}";
}
std::string unit(const std::string& language, const std::string& value)
{
    return "\"" + language + "\": {\"stringUnit\": {\"state\": \"translated\", \"value\": \"" + value + "\"}}";
}
std::string document(const std::string& entries)
{
    return "{\"sourceLanguage\": \"en\", \"strings\": {" + entries + "}, \"version\": \"1.0\"}";
}

} // namespace

TEST(Catalog, MapsPolishValuesToEnglishLaterEntriesWinning)
{
    // Seven entries leave three. "Plural" has no stringUnit, "English only" has no Polish and the
    // value of "Broken" is a number, so these are skipped. "Deadline" and "Due date" share
    // "Termin" and the later one stays. "Close task" takes its "en" value, while "Accept" has none
    // and uses its key.
    auto built = build_catalog_map(document(entry("Deadline", unit("pl", "Termin")) + ","
        + entry("Close task", unit("en", "Close the task") + "," + unit("pl", "Zamknij zadanie")) + ","
        + entry("Plural", "\"pl\": {\"variations\": {\"plural\": {}}}") + ","
        + entry("English only", unit("en", "English only")) + ","
        + entry("Broken", "\"pl\": {\"stringUnit\": {\"value\": 5}}") + ","
        + entry("Due date", unit("pl", "Termin")) + ","
        + entry("Accept", unit("pl", "Przyjmij"))));
    ASSERT_TRUE(built);
    CatalogMap expected = {
        { "Przyjmij", "Accept" },
        { "Termin", "Due date" },
        { "Zamknij zadanie", "Close the task" },
    };
    EXPECT_EQ(*built, expected);
}

TEST(Catalog, OtherShapesGiveAnEmptyMapAndBadJsonAnError)
{
    // Valid JSON without a usable "strings" object counts as an empty catalog; only the cut-off
    // document below is an error.
    EXPECT_TRUE(build_catalog_map("{\"version\": \"1.0\"}")->empty());
    EXPECT_TRUE(build_catalog_map("{\"strings\": []}")->empty());
    EXPECT_TRUE(build_catalog_map("[]")->empty());
    EXPECT_FALSE(build_catalog_map("{\"strings\": {"));
}

TEST(Catalog, EmbeddedDocumentParses)
{
    auto built = build_catalog_map(catalog_document());
    ASSERT_TRUE(built) << built.error().message;
    // "Termin" shows the later entry winning in the real document too, and the last line that a
    // printf specifier comes through untouched.
    EXPECT_EQ(built->at("Termin"), "Due date");
    EXPECT_EQ(built->at("Wybór"), "Select");
    EXPECT_EQ(built->at("Ponów"), "Retry");
    EXPECT_EQ(built->at("Krok %lld z 5"), "Step %lld of 5");
}

namespace {

std::string_view unicode_trimmed(std::string_view text)
{
    return tavrik_common::unicode::trim(text);
}

// The placeholders of a text: "{name}"-style words and printf specifiers.
std::multiset<std::string> placeholders(std::string_view text)
{
    // A multiset, so a placeholder used twice must appear twice in the translation. Order is not
    // compared, as a translation may move its placeholders.
    std::multiset<std::string> found;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{') {
            auto close = text.find('}', i);
            if (close != std::string_view::npos) {
                found.emplace(text.substr(i, close - i + 1));
                // The loop's own increment then steps past the closing brace. A "{" that is never
                // closed is passed over as plain text.
                i = close;
            }
        } else if (text.compare(i, 4, "%lld") == 0) {
            found.emplace("%lld");
        } else if (text.compare(i, 2, "%@") == 0) {
            found.emplace("%@");
        }
    }
    return found;
}

} // namespace

TEST(Catalog, ShippedTablesKeepTheirForm)
{
    auto rows = builtin_rows();
    std::set<std::string_view> polish, english;
    for (const auto& row : rows) {
        // insert reports false for a Polish text already seen; the key has to be unique for the
        // lookup to have one answer.
        EXPECT_TRUE(polish.insert(row.polish).second) << row.polish;
        // Repeats collapse in this set, and the check after the loop allows for three of them. A
        // new row that reuses an existing English text makes that check fail until the number is
        // adjusted.
        english.insert(row.english);
        // The lookup must agree with the row list; a text it does not find gives an empty
        // optional, which fails here as well.
        EXPECT_EQ(builtin_english(row.polish), row.english) << row.polish;
        EXPECT_EQ(placeholders(row.polish), placeholders(row.english)) << row.polish;
        for (auto text : { row.polish, row.english }) {
            // Typographic quotes, apostrophe and ellipsis only.
            EXPECT_EQ(text.find_first_of("\"'"), std::string_view::npos) << text;
            EXPECT_EQ(text.find("..."), std::string_view::npos) << text;
            EXPECT_EQ(unicode_trimmed(text), text) << "surrounding blanks: " << text;
        }
    }
    // The shipped table's 432 rows, and the rows features added since.
    EXPECT_GE(rows.size(), 432u);
    // "Imię" and "Nazwa" share "Name"; both Trash questions share their English;
    // "Motyw" and "Temat" share "Theme".
    EXPECT_EQ(english.size(), rows.size() - 3);

    auto document = tavrik_common::parse_json(catalog_document());
    ASSERT_TRUE(document);
    const auto& strings = (*document)["strings"];
    EXPECT_EQ(strings.size(), 810u);
    for (auto entry = strings.begin(); entry != strings.end(); ++entry) {
        const auto& pl = entry.value()["localizations"]["pl"];
        // An entry without a single Polish text, such as one with plural variations, has nothing
        // to compare.
        if (!pl.contains("stringUnit"))
            continue;
        // The Polish is held against the key, which is also the English text when an entry has no
        // "en" value.
        EXPECT_EQ(placeholders(entry.key()), placeholders(pl["stringUnit"]["value"].get<std::string>())) << entry.key();
    }
    auto map = build_catalog_map(catalog_document());
    ASSERT_TRUE(map);
    // 809 Polish values, 19 of them given twice (the later entry wins).
    EXPECT_EQ(map->size(), 790u);
    EXPECT_FALSE(map->count("%lld zadania czeka na ukończenie."));
    const std::pair<const char*, const char*> later_wins[] = { { "Termin", "Due date" },
        { "Jak masz na imię?", "What’s your name?" }, { "Lista zadań", "Tasks List" }, { "Separator", "Separator" },
        { "Przyjmij zaproszenie", "Accept invitation" }, { "Otwórz notatkę", "Open note" } };
    for (const auto& [pl, en] : later_wins)
        EXPECT_EQ(map->at(pl), en) << pl;
    EXPECT_EQ(map->at("Zamknij zadanie"), "Close task");
}
