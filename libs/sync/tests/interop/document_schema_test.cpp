// The documents capture saves are what other devices read: the reference
// Automerge implementation must find the keys, string scalars and Text
// objects of a captured note, task file and board.
#include "tavrik_sync/replica.h"

#include "node_oracle.h"
#include "tavrik_automerge/automerge.h"
#include "tavrik_common/digest.h"
#include "tavrik_core/canvas/board.h"
#include "tavrik_sync/api.h"
#include "tavrik_sync/canvas_replica.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace tavrik_sync::replica;
using tavrik_automerge::testing::NodeOracle;
using tavrik_common::Json;
using tavrik_core::canvas::Board;
using tavrik_core::canvas::Node;
using tavrik_core::canvas::NodeKind;
namespace fs = std::filesystem;

namespace {

// Merely handed to Replica::open; no server runs in these tests that would have to know it.
constexpr const char* NOTEBOOK_ID = "6f1c2d3e-4b5a-4c7d-8e9f-0a1b2c3d4e5f";

// The temporary stream is closed at the end of its statement, so the bytes are in the file before
// capture reads it. Binary mode keeps line ends as given.
void write_schema_file(const fs::path& path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The two helpers differ in "kind" alone: a plain string and a Text object with the same content
// must not compare equal, since a Text can be merged by character and a string is replaced as a
// whole.
Json string_value(std::string value) { return Json { { "kind", "string" }, { "value", std::move(value) } }; }
Json text_value(std::string value) { return Json { { "kind", "text" }, { "value", std::move(value) } }; }

// The account is made up and serves to build the Api object that open() and capture() ask for.
// What is tested is the local document.
class DocumentSchema : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/tavrik-schema-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        base = name;
        root = base / "notebook";
        fs::create_directories(root);
        fs::create_directories(base / "replicas");
        tavrik_sync::api::Account account { "https://sync.example.com", "token", "U", std::nullopt, "D" };
        api = std::make_unique<tavrik_sync::api::Api>(tavrik_sync::api::Api::create(account).value());
    }
    void TearDown() override { fs::remove_all(base); }

    // The saved document of the entity captured at `path`.
    std::string captured(const State& state, std::string_view path)
    {
        // Entities are filed by id, so the path has to be searched for.
        for (const auto& [id, file] : state.files)
            if (file.disk_path == path)
                return file.doc;
        ADD_FAILURE() << "nothing captured at " << path;
        return {};
    }

    // `name` is the handle under which the oracle keeps the document for later commands; the
    // second test edits "peer" through it.
    Json oracle_load(const std::string& name, const std::string& saved)
    {
        Json answer = oracle.call({ { "cmd", "load" }, { "doc", name }, { "data", saved } });
        EXPECT_TRUE(answer.value("ok", false)) << answer.dump();
        return answer;
    }

    fs::path base;
    fs::path root;
    std::unique_ptr<tavrik_sync::api::Api> api;
    NodeOracle oracle;
};

TEST_F(DocumentSchema, TheReferenceReadsCapturedNotesTaskFilesAndBoards)
{
    // The emoji is one visible sign made of several code points, which shows that both
    // implementations agree on the text beyond plain ASCII.
    const std::string note = "# Zakupy\n\nmleko, chleb 👩‍👩‍👧 é\n";
    write_schema_file(root / "notes" / "a.md", note);
    // Capture takes this file apart: the JSON in the first line goes into "meta:" and "property:"
    // entries, and what follows that line becomes the text.
    write_schema_file(root / ".tavrik" / "tasks" / "t.md",
        "<!-- tavrik:task-file {\"name\":\"Dom\",\"properties\":[{\"id\":\"p1\",\"type\":\"text\"}]} -->\n- [ ] task\n");
    Board board;
    Node card = Node::make(NodeKind::Sticky, 10, 20);
    card.id = "card-1";
    card.text = "on the board";
    board.nodes.push_back(card);
    write_schema_file(root / "b.canvas", board.encode().value());

    auto replica = Replica::open(root, base / "replicas" / "H.json", *api, NOTEBOOK_ID, "editor");
    ASSERT_TRUE(replica) << replica.error();
    ASSERT_TRUE(replica->capture(*api));
    const State state = replica->state;

    const Json note_state = oracle_load("note", captured(state, "notes/a.md"));
    EXPECT_EQ(note_state["values"]["path"], string_value("notes/a.md"));
    EXPECT_EQ(note_state["values"]["kind"], string_value("text"));
    // The flag is the string "false" and not a boolean; a device that writes a boolean would not
    // match this form.
    EXPECT_EQ(note_state["values"]["deleted"], string_value("false"));
    EXPECT_EQ(note_state["values"]["text"], text_value(note));
    // The whole key list is compared, so an additional entry fails too. The extra parentheses keep
    // the macro from splitting the braces at their commas.
    EXPECT_EQ(note_state["keys"], (Json { "deleted", "kind", "path", "text" }));

    const Json task_state = oracle_load("task", captured(state, ".tavrik/tasks/t.md"));
    EXPECT_EQ(task_state["values"]["kind"], string_value("task"));
    // Header values are stored as JSON text, hence the quotes inside the string.
    EXPECT_EQ(task_state["values"]["meta:name"], string_value("\"Dom\""));
    // This entry holds just the ids in their order; each definition has its own "property:" entry,
    // so two devices can change different properties without touching the same key.
    EXPECT_EQ(task_state["values"]["meta:properties"], string_value("[\"p1\"]"));
    EXPECT_EQ(task_state["values"]["property:p1"], string_value("{\"id\":\"p1\",\"type\":\"text\"}"));
    EXPECT_EQ(task_state["values"]["text"], text_value("- [ ] task\n"));

    const Json board_state = oracle_load("board", captured(state, "b.canvas"));
    const Json& values = board_state["values"];
    EXPECT_EQ(values["kind"], string_value("text"));
    // The base is the encoding of an empty board: the card is found in the field entries alone.
    EXPECT_EQ(values["canvas:base"], string_value(Board().encode().value()));
    std::size_t fields = 0;
    // The expected entries are derived from the board itself. Keys ending in "/text" must be Text
    // objects, and the others strings with the value as compact JSON.
    for (const auto& [key, value] : board.fields().value()) {
        const Json& entry = values["canvas:field:" + key];
        if (key.ends_with("/text"))
            EXPECT_EQ(entry, text_value("on the board"));
        else
            EXPECT_EQ(entry, string_value(tavrik_common::write_compact(value))) << key;
        ++fields;
    }
    // Guards the loop above, which would pass without checking anything if fields() gave nothing
    // back.
    EXPECT_GT(fields, 5u);
    ASSERT_EQ(values["text"]["kind"], "text");
    // The plain text entry is still a readable board, but its first node has this fixed id and not
    // "card-1", so the board's content must be read from the fields.
    EXPECT_EQ(Board::decode(values["text"]["value"].get<std::string>()).value().nodes.at(0).id, "tavrik-canvas-update");
}

TEST_F(DocumentSchema, AFieldEntryThatIsNoTextIsRefused)
{
    Board board;
    board.nodes.push_back(Node::make(NodeKind::Sticky, 0, 0));
    tavrik_automerge::Document doc;
    ASSERT_TRUE(tavrik_sync::canvas_replica::capture(doc, board, nullptr));
    // Any field would do; the first one is sure to exist because the board has a node.
    const std::string key = "canvas:field:" + board.fields().value().begin()->first;
    oracle_load("peer", save(doc));
    // Another device writes a number there.
    Json edited = oracle.call({ { "cmd", "edit" }, { "doc", "peer" },
        { "ops", Json::array({ Json { { "op", "number" }, { "key", key }, { "value", 5 } } }) } });
    ASSERT_TRUE(edited.value("ok", false)) << edited.dump();
    // The oracle edited its own copy. Its changes come back as base64 and have to be decoded and
    // applied before `doc` sees the number.
    std::vector<tavrik_automerge::Change> changes;
    for (const auto& data : edited["changes"])
        changes.push_back(
            tavrik_automerge::Change::parse(tavrik_common::base64_decode(data.get<std::string>()).value()).value());
    ASSERT_TRUE(doc.apply_changes(changes));
    // Reading the fields and rendering the board must both refuse, with the same text.
    for (const auto& message :
        { tavrik_sync::canvas_replica::fields(doc).error().message, tavrik_sync::canvas_replica::render(doc).error().message })
        EXPECT_EQ(message, "Invalid Canvas field");
}

} // namespace
