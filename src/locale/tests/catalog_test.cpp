#include "tavrik_desktop/locale/detail/tables.h"

#include <gtest/gtest.h>

using namespace tavrik_desktop::locale::detail;

namespace {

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
    EXPECT_TRUE(build_catalog_map("{\"version\": \"1.0\"}")->empty());
    EXPECT_TRUE(build_catalog_map("{\"strings\": []}")->empty());
    EXPECT_TRUE(build_catalog_map("[]")->empty());
    EXPECT_FALSE(build_catalog_map("{\"strings\": {"));
}

TEST(Catalog, EmbeddedDocumentParses)
{
    auto built = build_catalog_map(catalog_document());
    ASSERT_TRUE(built) << built.error().message;
    EXPECT_EQ(built->at("Termin"), "Due date");
    EXPECT_EQ(built->at("Wybór"), "Select");
    EXPECT_EQ(built->at("Ponów"), "Retry");
    EXPECT_EQ(built->at("Krok %lld z 5"), "Step %lld of 5");
}
