// The catalogue that tools/list answers with: its exact text, and the rules
// each entry follows.
#include "tavrik_core/ai/tools.h"

#include "tavrik_platform/file.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tools = tavrik_core::ai::tools;
using tavrik_common::Json;

namespace {

// Searches the array in order and returns a reference into `catalogue` itself, so the caller must
// hold the catalogue in a variable that outlives the result. A missing name marks the test failed
// but does not stop it.
const Json& tool(const Json& catalogue, std::string_view name)
{
    for (const auto& entry : catalogue["tools"]) {
        if (entry["name"] == name)
            return entry;
    }
    // Static, so that the reference returned for an unknown name stays valid after the function
    // has returned.
    static const Json none;
    ADD_FAILURE() << "no tool " << name;
    return none;
}

// The keys come in the object's own order and are compared as vectors, so these checks pin the
// order of the keys as well as their presence.
std::vector<std::string> keys(const Json& object)
{
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items())
        out.push_back(key);
    return out;
}

TEST(Catalogue, IsTheGoldenTextByteForByte)
{
    // The golden file ends in a newline that write_compact does not add, hence the "\n" in the
    // comparison. A change of wording, key order or spacing in the catalogue has to be made in the
    // golden file too.
    auto golden = tavrik_platform::read_regular_file(std::string(TAVRIK_AI_GOLDEN) + "/catalogue.json");
    ASSERT_TRUE(golden) << golden.error();
    EXPECT_EQ(tavrik_common::write_compact(tools::catalogue()) + "\n", *golden);
}

TEST(Catalogue, ListsTheToolsInOrderWithTheirSchemaRules)
{
    const Json catalogue = tools::catalogue();
    ASSERT_EQ(keys(catalogue), std::vector<std::string> { "tools" });
    const Json& list = catalogue["tools"];
    // Fatal on purpose: front() and back() below need a list that is not empty.
    ASSERT_EQ(list.size(), 33u);
    EXPECT_EQ(list.front()["name"], "list_notes");
    EXPECT_EQ(list.back()["name"], "app_action");

    // A set drops duplicates, so its size equals the length of the list at the end only if no two
    // tools share a name.
    std::set<std::string> names;
    for (const auto& entry : list) {
        const std::string name = entry["name"];
        SCOPED_TRACE(name);
        names.insert(name);
        EXPECT_EQ(keys(entry), (std::vector<std::string> { "name", "description", "inputSchema", "annotations" }));
        const Json& input = entry["inputSchema"];
        EXPECT_EQ(keys(input), (std::vector<std::string> { "type", "properties", "required", "additionalProperties" }));
        EXPECT_EQ(input["type"], "object");
        EXPECT_TRUE(input["required"].is_array());
        EXPECT_EQ(input["additionalProperties"], false);
        // A required argument that is not among the properties could never be passed, since
        // additionalProperties is false.
        for (const auto& required : input["required"])
            EXPECT_TRUE(input["properties"].contains(required)) << required;
        EXPECT_EQ(keys(entry["annotations"]), (std::vector<std::string> { "readOnlyHint", "destructiveHint", "openWorldHint" }));
        EXPECT_EQ(entry["annotations"]["readOnlyHint"], tools::read_only(name));
        EXPECT_EQ(entry["annotations"]["openWorldHint"], name == "app_action");

        auto properties = keys(input["properties"]);
        // These two tools take no notebook. For the others it must be the last property, and the
        // check for an empty list comes first because back() on an empty vector is undefined.
        if (name == "get_app_state" || name == "app_action") {
            EXPECT_FALSE(input["properties"].contains("notebook"));
        } else {
            ASSERT_FALSE(properties.empty());
            EXPECT_EQ(properties.back(), "notebook");
            EXPECT_EQ(keys(input["properties"]["notebook"]), (std::vector<std::string> { "type", "description" }));
        }
        for (const auto& [key, schema] : input["properties"].items()) {
            if (key != "notebook") {
                EXPECT_FALSE(schema.contains("description")) << key;
            }
        }
    }
    EXPECT_EQ(names.size(), 33u);
}

TEST(Catalogue, TheEntriesThatDiffer)
{
    const Json catalogue = tools::catalogue();
    for (const char* name : { "list_notes", "list_tree", "list_trash", "list_tasks", "list_assets", "get_app_state" })
        EXPECT_EQ(tool(catalogue, name)["inputSchema"]["required"], Json::array()) << name;

    // The whole schema is compared, so an extra key such as a description would fail here too.
    const Json& list_tasks = tool(catalogue, "list_tasks")["inputSchema"];
    EXPECT_EQ(list_tasks["properties"]["path"], Json::object({ { "type", "string" } }));

    // A new note may be left "unassigned", but choosing a kind afterwards must settle on one of
    // the other two.
    EXPECT_EQ(tool(catalogue, "create_note")["inputSchema"]["properties"]["document_kind"],
        Json::parse(R"({"enum":["note","task_list","unassigned"]})"));
    EXPECT_EQ(tool(catalogue, "choose_document_kind")["inputSchema"]["properties"]["document_kind"],
        Json::parse(R"({"enum":["note","task_list"]})"));
    EXPECT_EQ(tool(catalogue, "get_app_state")["inputSchema"]["properties"], Json::object());
    EXPECT_EQ(keys(tool(catalogue, "app_action")["inputSchema"]["properties"]),
        (std::vector<std::string> { "action", "parameters" }));
    EXPECT_EQ(tool(catalogue, "delete_task")["inputSchema"]["properties"]["index"],
        Json::parse(R"({"type":"integer","minimum":0})"));
    // before_id may be null as well as a string, so the schema has to list both types.
    EXPECT_EQ(tool(catalogue, "reorder_task")["inputSchema"]["properties"]["before_id"],
        Json::parse(R"({"type":["string","null"]})"));

    struct Hints {
        const char* name;
        bool destructive;
    };
    // The destructive hint is not the opposite of the read-only one: write_note changes a note,
    // yet both of its hints are false.
    for (auto [name, destructive] : { Hints { "delete_task", true }, Hints { "materialize_task", false },
             Hints { "trash_entry", true }, Hints { "restore_trash", false }, Hints { "delete_asset", true },
             Hints { "app_action", true }, Hints { "write_note", false } })
        EXPECT_EQ(tool(catalogue, name)["annotations"]["destructiveHint"], destructive) << name;
    EXPECT_EQ(tools::catalogue(), catalogue) << "built afresh, alike every time";
}

TEST(Catalogue, ReadOnlyNamesExactlyThirteenTools)
{
    struct Case {
        const char* name;
        bool read_only;
    };
    // Names match exactly, capitals included, and an unknown or empty name counts as not
    // read-only.
    for (auto [name, read_only] : { Case { "list_notes", true }, Case { "get_app_state", true },
             Case { "read_asset", true }, Case { "write_note", false }, Case { "app_action", false },
             Case { "nope", false }, Case { "List_notes", false }, Case { "", false } })
        EXPECT_EQ(tools::read_only(name), read_only) << name;
    // Each true adds one. The count catches a tool added to the read-only set that the few names
    // above would not show.
    int count = 0;
    const Json catalogue = tools::catalogue();
    for (const auto& entry : catalogue["tools"])
        count += tools::read_only(entry["name"].get<std::string>());
    EXPECT_EQ(count, 13);
}

TEST(Catalogue, DefinitionBuildsOneEntry)
{
    // No hints are passed in, yet destructiveHint comes out true for trash_entry. The empty last
    // argument must appear as "required":[] and not be left out.
    Json entry = tools::definition("trash_entry", "Words.", Json::object({ { "b", { { "type", "boolean" } } } }), {});
    EXPECT_EQ(tavrik_common::write_compact(entry),
        R"({"name":"trash_entry","description":"Words.","inputSchema":{"type":"object","properties":{"b":{"type":"boolean"}},)"
        R"("required":[],"additionalProperties":false},"annotations":{"readOnlyHint":false,"destructiveHint":true,"openWorldHint":false}})");
}

} // namespace
