// A foreign sync client, written over the reference Automerge implementation
// (tests/js/peer.cjs under node), and this client's command interface on a
// real notebook folder, both against the loopback server: what one side
// writes the other reads, and concurrent edits end alike on both.
#include "tavrik_sync/execute.h"

#include "node_oracle.h"
#include "server.h"
#include "tavrik_common/json.h"
#include "tavrik_sync/api.h"
#include "tavrik_sync/replica.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstdio>
#include <random>
#include <sstream>
#include <unistd.h>

using tavrik_automerge::testing::NodeOracle;
using tavrik_common::Json;
using tavrik_sync::api::Account;
using tavrik_sync::testing::Server;
namespace fs = std::filesystem;
using tavrik_sync::testing::read_file;
using tavrik_sync::testing::write_file;

namespace {

// As plain strings and Text objects are told apart by "kind", a comparison fails if an entry
// arrives with the right content in the wrong form.
Json peer_string_value(std::string value) { return Json { { "kind", "string" }, { "value", std::move(value) } }; }
Json peer_text_value(std::string value) { return Json { { "kind", "text" }, { "value", std::move(value) } }; }

// Two clients of one account that share nothing but the server: the peer keeps its documents in
// the node process, this client keeps a folder and a state file. Anything one side learns of the
// other has therefore passed through a sync.
class ForeignPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/tavrik-peer-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        base = name;
        root = base / "notebook";
        fs::create_directories(root);
        fs::create_directories(base / "config");
        notebook = server->add_notebook("ada@example.com", "Notes");
        Account account;
        account.server = server->url();
        account.token = server->session_for("ada@example.com");
        account.user_id = server->user_id("ada@example.com");
        account.email = "ada@example.com";
        account.device_id = server->add_device("ada@example.com", "Tavrik (linux) desk");
        // Built as JSON and written out once. Every cpp_sync() sends this same text, so each run
        // continues the replica the one before left behind.
        Json request = Json::object();
        request["action"] = "sync";
        request["account"] = account.to_json();
        request["root"] = root.string();
        request["state"] = (base / "config" / "replica.json").string();
        request["notebook_id"] = notebook;
        request["role"] = "owner";
        sync_request = tavrik_common::write_compact(request);

        // The peer signs in by e-mail code as another device of the account.
        const Json challenge = js({ { "cmd", "request_code" }, { "server", server->url() }, { "email", "ada@example.com" } });
        // The fallbacks to empty text keep a failed step from throwing here; the user id compared
        // next then differs and stops the test.
        const Json signed_in = js({ { "cmd", "sign_in" }, { "challenge_id", challenge.value("challenge_id", "") },
            { "code", server->code_sent_to("ada@example.com").value_or("") }, { "device_name", "Node peer" } });
        ASSERT_EQ(signed_in.value("user_id", ""), account.user_id);
    }
    void TearDown() override { fs::remove_all(base); }

    // The peer's answer; a failed one fails the test (a missing node or
    // package included).
    Json js(const Json& request)
    {
        // A failure is recorded but does not end the test, and the answer is returned either way.
        Json answer = peer.call(request);
        EXPECT_TRUE(answer.value("ok", false)) << request.value("cmd", "") << ": " << answer.dump();
        return answer;
    }
    void js_sync(bool compressed = false)
    {
        js({ { "cmd", "sync" }, { "notebook_id", notebook }, { "compressed", compressed } });
    }
    // The peer's documents by their "path".
    Json js_documents() { return js({ { "cmd", "documents" } })["documents"]; }
    // Creates the document in the peer alone; it reaches the server with the next js_sync().
    // `text` travels apart from the fields because it becomes a Text object and they become
    // strings.
    void make(const std::string& entity, const std::string& path, const std::string& kind, const std::string& text,
        Json extra = Json::object())
    {
        Json fields = Json { { "path", path }, { "kind", kind }, { "deleted", "false" } };
        // Merged last, so an entry in `extra` would replace a default of the same name.
        fields.update(extra);
        js({ { "cmd", "make" }, { "entity", entity }, { "fields", fields }, { "text", text } });
    }

    // The ASSERT leaves just this helper, so the calling test goes on after a failed run and its
    // own checks fail in turn.
    void cpp_sync()
    {
        auto answer = tavrik_sync::execute(sync_request);
        ASSERT_TRUE(answer) << answer.error();
        const Json report = tavrik_common::parse_json(*answer).value();
        EXPECT_EQ(report["published"], true) << *answer;
    }

    std::unique_ptr<Server> server = Server::start();
    // Declared after the server and therefore destroyed before it, so the peer never outlives the
    // server it talks to.
    NodeOracle peer { TAVRIK_SYNC_PEER_SCRIPT };
    fs::path base;
    fs::path root;
    std::string notebook;
    std::string sync_request;
};

// Fixed entity ids let a test edit a document again or look for it in the server's log.
constexpr const char* FIRST = "11111111-1111-4111-8111-111111111111";
constexpr const char* SECOND = "22222222-2222-4222-8222-222222222222";

TEST_F(ForeignPeer, NotesTravelBothWaysAndConcurrentEditsConverge)
{
    // The side that writes syncs first and the side that reads second; the other way round the
    // reader would find nothing new.
    make(FIRST, "from-js.md", "text", "# From JS\n\nhello\n");
    js_sync();
    cpp_sync();
    EXPECT_EQ(read_file(root / "from-js.md"), "# From JS\n\nhello\n");

    write_file(root / "from-cpp.md", "made in C++ é\n");
    cpp_sync();
    js_sync();
    Json documents = js_documents();
    ASSERT_TRUE(documents.contains("from-cpp.md")) << documents.dump();
    const Json& values = documents["from-cpp.md"]["values"];
    EXPECT_EQ(values["path"], peer_string_value("from-cpp.md"));
    EXPECT_EQ(values["kind"], peer_string_value("text"));
    EXPECT_EQ(values["deleted"], peer_string_value("false"));
    EXPECT_EQ(values["text"], peer_text_value("made in C++ é\n"));

    // An edit on disk reaches the peer's copy of its note.
    write_file(root / "from-js.md", "# From JS\n\nhello from the desk\n");
    cpp_sync();
    js_sync();
    EXPECT_EQ(js_documents()["from-js.md"]["values"]["text"], peer_text_value("# From JS\n\nhello from the desk\n"));

    // Both sides edit another paragraph at the same time.
    js({ { "cmd", "edit" }, { "entity", FIRST }, { "splice", { { "pos", 2 }, { "del", 7 }, { "text", "Edited in JS" } } } });
    // The splice above removes 7 characters from position 2, the "From JS" behind "# ". The file
    // is still written with the old heading, since no sync ran in between, so neither side knows
    // of the other's edit.
    write_file(root / "from-js.md", "# From JS\n\nhello from the desk, twice\n");
    // The peer uploads its edit, this client merges it and uploads its own, and the peer fetches
    // that. The last run shows that the result is settled and is not written over again.
    js_sync();
    cpp_sync();
    js_sync();
    cpp_sync();
    const std::string merged = "# Edited in JS\n\nhello from the desk, twice\n";
    EXPECT_EQ(read_file(root / "from-js.md"), merged);
    EXPECT_EQ(js_documents()["from-js.md"]["values"]["text"], peer_text_value(merged));
}

TEST_F(ForeignPeer, ALargePasteInACompressedChangeOverManyChunksIsReassembled)
{
    // The fixed seed gives the same text on every run, so a failure can be repeated.
    std::mt19937 random(87);
    std::string text;
    const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789 \n";
    // Random picks from 38 characters carry about 5.2 bits per byte, so even compressed the
    // 300,000 bytes stay near 197,000. A repeated phrase would shrink to almost nothing and need
    // no splitting.
    while (text.size() < 300'000)
        text += letters[random() % letters.size()];
    // Short notes first, so that the paste's parts straddle the end of
    // the first page of 200 operations.
    constexpr int SHORT_NOTES = 195;
    for (int n = 0; n < SHORT_NOTES; ++n) {
        // Room for 36 characters and the closing zero: 24 of fixed text and 12 digits, so that n =
        // 7 ends in "000000000007".
        char entity[37];
        std::snprintf(entity, sizeof entity, "00000000-0000-4000-8000-%012d", n);
        make(entity, "short/" + std::to_string(n) + ".md", "text", "note " + std::to_string(n) + "\n");
    }
    make(SECOND, "paste.md", "text", text);
    js_sync(/*compressed=*/true);
    // Remembers where the peer's operations end; what this client adds later starts at this index.
    const std::size_t operations = server->sync_log(notebook).size();
    // Makes sure that the log really is longer than one page, without which the test would prove
    // nothing about parts on two pages.
    EXPECT_GT(operations, 200u);
    cpp_sync();
    EXPECT_EQ(read_file(root / "paste.md"), text);
    // The last short note, number 195 - 1, must have arrived along with the paste.
    EXPECT_EQ(read_file(root / "short" / "194.md"), "note 194\n");
    std::size_t sync_requests = 0;
    for (const auto& request : server->requests())
        sync_requests += request.target == "/sync" ? 1 : 0;
    EXPECT_GE(sync_requests, 2u);
    // Read back by capture without a change of its own (the folder the
    // short notes came in gets its own document here).
    cpp_sync();
    // Looks at the operations added since the peer's upload. One for the paste would mean that the
    // file, once written, was taken for an edit and sent back.
    const auto log = server->sync_log(notebook);
    for (std::size_t at = operations; at < log.size(); ++at)
        EXPECT_NE(log[at].payload.value("entity", ""), SECOND) << log[at].payload.dump();
}

TEST_F(ForeignPeer, ATaskDocumentFromThePeerIsWrittenAsATaskFileThatReadsBackUnchanged)
{
    // The same header entries that capturing a task file produces, here written by the peer, so
    // the way from document to file is tested.
    make(FIRST, ".tavrik/tasks/t.md", "task", "- [ ] task\n",
        Json { { "meta:name", "\"Dom\"" }, { "meta:properties", "[\"p1\"]" },
            { "property:p1", "{\"id\":\"p1\",\"type\":\"text\"}" } });
    js_sync();
    cpp_sync();
    const std::string file = read_file(root / ".tavrik" / "tasks" / "t.md");
    const auto header = tavrik_sync::replica::task_header(".tavrik/tasks/t.md", file);
    ASSERT_TRUE(header) << file;
    EXPECT_EQ(header->header["name"], "Dom");
    // The document lists just the id "p1"; in the file the definition itself has to stand in its
    // place.
    EXPECT_EQ(header->header["properties"], (Json::array({ Json { { "id", "p1" }, { "type", "text" } } })));
    EXPECT_EQ(header->body, "- [ ] task\n");

    // An unchanged log length after another run shows that capture reads the written file back as
    // the same document. Otherwise each sync would send a new change to the other devices.
    const std::size_t operations = server->sync_log(notebook).size();
    cpp_sync();
    EXPECT_EQ(server->sync_log(notebook).size(), operations);
    EXPECT_EQ(read_file(root / ".tavrik" / "tasks" / "t.md"), file);
    // The peer looks once more, so a change made on the way through the file would show up in its
    // copy.
    js_sync();
    const Json values = js_documents()[".tavrik/tasks/t.md"]["values"];
    EXPECT_EQ(values["meta:name"], peer_string_value("\"Dom\""));
    EXPECT_EQ(values["text"], peer_text_value("- [ ] task\n"));
}

} // namespace
