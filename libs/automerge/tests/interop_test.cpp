// Interoperability with the reference implementation (@automerge/automerge
// under node): changes travel both ways, byte for byte, and replicas of both
// kinds converge.
#include "node_oracle.h"
#include "test_util.h"
#include "tavrik_automerge/automerge.h"
#include "tavrik_common/digest.h"
#include "tavrik_common/random.h"
#include "tavrik_common/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace tavrik_automerge {
namespace {

using tavrik_common::Json;
using testing::NodeOracle;

// Chunks hold arbitrary bytes, which a JSON string cannot carry as they are, so whatever crosses
// to the oracle goes as base64. unb64 is the way back.
std::string b64(std::string_view bytes)
{
    return tavrik_common::base64_encode(bytes);
}

// The EXPECTs record a failed decode or parse, with the parser's message, and let the function go
// on. Text that does not decode reaches the parser as empty input, so the parse has to settle it.
Change parse_b64(const std::string& text)
{
    auto bytes = tavrik_common::base64_decode(text);
    EXPECT_TRUE(bytes.has_value());
    auto change = Change::parse(bytes.value_or(""));
    EXPECT_TRUE(change.has_value()) << (change ? "" : change.error().message);
    return std::move(change).expect("a change from the reference parses");
}

// Keeps the order of the list. Tests that check arrival order or compare by index depend on that.
std::vector<Change> parse_all(const Json& list)
{
    std::vector<Change> out;
    for (const auto& text : list)
        out.push_back(parse_b64(text.get<std::string>()));
    return out;
}

// The counterpart of parse_all, in the shape the oracle takes for its "changes" field. It sends
// bytes(), which for a change that arrived compressed is the uncompressed form.
Json to_b64(const std::vector<Change>& changes)
{
    Json out = Json::array();
    for (const auto& change : changes)
        out.push_back(b64(change.bytes()));
    return out;
}

// An empty list of heads stands for a peer that has nothing, so the answer is the whole history.
// Queued changes are not part of it until their parents arrive.
std::vector<Change> all_changes(Document& doc)
{
    return doc.changes_since({}).value();
}

// The document's state in the form the oracle reports it.
Json state_of(Document& doc)
{
    // Built to compare equal to js_state with a plain ==. The arrays for keys and heads compare
    // element by element, so both sides must also agree on their order.
    Json values = Json::object();
    Json keys = Json::array();
    for (const auto& key : doc.keys()) {
        keys.push_back(key);
        auto value = doc.get(key);
        switch (value->kind) {
        case ValueKind::String:
            values[key] = { { "kind", "string" }, { "value", value->string } };
            break;
        case ValueKind::Text:
            values[key] = { { "kind", "text" }, { "value", doc.text(key).value() } };
            break;
        // Numbers, counters, maps and lists end up here without a value. Equal states therefore
        // prove that such a key exists on both sides, not that its content is equal; the byte
        // comparisons of changes cover that.
        case ValueKind::Other:
            values[key] = { { "kind", "other" } };
            break;
        }
    }
    Json heads = Json::array();
    // Heads are hashes over change bytes, so equal heads tie the two sides to the same history and
    // not just to the same visible values.
    for (const auto& head : doc.heads())
        heads.push_back(head.hex());
    return { { "keys", keys }, { "values", values }, { "heads", heads } };
}

std::size_t code_points(std::string_view text)
{
    std::size_t count = 0;
    // next_code_point moves offset past the character it reads; the loop itself advances nothing
    // but the count.
    for (std::size_t offset = 0; offset < text.size(); ++count)
        tavrik_common::unicode::next_code_point(text, offset);
    return count;
}

// One oracle process handle serves a whole suite, so the tests share its documents, which are told
// apart by name. A new test should pick names that no other test uses. Convergence inherits the
// two suite hooks and gets an oracle of its own through the same static pointer, after this suite
// has released its one.
class Interop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_oracle = new NodeOracle(); }
    static void TearDownTestSuite()
    {
        delete s_oracle;
        // The pointer is shared with the derived suite, so it is cleared here and set again when
        // that suite starts.
        s_oracle = nullptr;
    }

public:
    // build_rich_js_document is a free function and cannot reach the protected call, so it goes
    // through this.
    static Json call_oracle(const Json& request) { return call(request); }

protected:
    // A refused request is recorded with both request and answer, and the test goes on with
    // whatever came back. An answer without an "ok" field counts as refused.
    static Json call(const Json& request)
    {
        Json answer = s_oracle->call(request);
        EXPECT_TRUE(answer.value("ok", false)) << request.dump() << " -> " << answer.dump();
        return answer;
    }
    static Json js_state(const std::string& name)
    {
        Json answer = call({ { "cmd", "state" }, { "doc", name } });
        // state_of has no "ok" field, so it must go before the two can be compared. Tests that use
        // the state in a "load" answer do the same.
        answer.erase("ok");
        return answer;
    }
    // Returns the changes this edit made, as base64. All the operations of one request go into one
    // change, which the tests rely on when they take element 0.
    static Json edit(const std::string& name, Json ops)
    {
        return call({ { "cmd", "edit" }, { "doc", name }, { "ops", std::move(ops) } })["changes"];
    }
    static void new_js(const std::string& name) { call({ { "cmd", "new" }, { "doc", name } }); }
    static void apply_js(const std::string& name, const Json& changes)
    {
        call({ { "cmd", "apply" }, { "doc", name }, { "changes", changes } });
    }

    // Static because the suite hooks that create and delete it run outside any test object.
    static NodeOracle* s_oracle;
};

NodeOracle* Interop::s_oracle = nullptr;

// This and the next four helpers build the oracle's edit operations. random_edit also reads the
// same JSON back to replay it on a Document, so a changed field name has to be changed there too.
Json put(std::string key, std::string value)
{
    return { { "op", "put" }, { "key", std::move(key) }, { "value", std::move(value) } };
}
Json del(std::string key)
{
    return { { "op", "del" }, { "key", std::move(key) } };
}
// Makes a new text object under the key, replacing what was there. update, in contrast, keeps the
// object and changes its content, so concurrent edits to it still merge.
Json text(std::string key, std::string value)
{
    return { { "op", "text" }, { "key", std::move(key) }, { "value", std::move(value) } };
}
Json update(std::string key, std::string value)
{
    return { { "op", "update" }, { "key", std::move(key) }, { "value", std::move(value) } };
}
// Both pos and count are in code points, as in Document::splice_text. The inserted string travels
// under the name "text".
Json splice(std::string key, std::size_t pos, std::size_t count, std::string insert)
{
    return { { "op", "splice" }, { "key", std::move(key) }, { "pos", pos }, { "del", count },
        { "text", std::move(insert) } };
}

// The text mixes two-byte letters, an emoji joined from several code points and a letter with a
// separate accent, so any confusion of bytes, code points and visible characters would shift the
// content.
TEST_F(Interop, JsChangeIsAppliedInCpp)
{
    new_js("single");
    Json changes = edit("single",
        { put("title", "Zakupy"), text("text", "héllo 👩‍👩‍👧 wörld e\u0301"), put("ключ", "значение") });
    ASSERT_EQ(changes.size(), 1u);
    Document doc;
    ASSERT_TRUE(doc.apply_changes(parse_all(changes)));
    EXPECT_EQ(state_of(doc), js_state("single"));
    // Checked against a literal as well, so the test does not rest solely on the two sides
    // agreeing with each other.
    EXPECT_EQ(doc.get("title"), (Value { ValueKind::String, "Zakupy" }));
}

TEST_F(Interop, CompressedJsChangeIsAppliedInCpp)
{
    new_js("large");
    std::string content;
    // A fixed seed gives the same content in each run.
    std::mt19937 random(7);
    // Random letters keep the text large even when compressed, yet leave room to shrink: one of 26
    // letters carries about 4.7 bits, so 20000 of them need roughly 11,750 bytes instead of
    // 20,000.
    for (int i = 0; i < 20000; ++i)
        content.push_back(static_cast<char>('a' + random() % 26));
    Json changes = edit("large", { text("text", content), put("k", "v") });
    ASSERT_EQ(changes.size(), 1u);
    Json compressed = call({ { "cmd", "compress" }, { "change", changes[0] } })["data"];
    Change raw = parse_b64(changes[0].get<std::string>());
    Change packed = parse_b64(compressed.get<std::string>());
    EXPECT_LT(compressed.get<std::string>().size(), changes[0].get<std::string>().size());
    // Compression is only a wrapping. Parsing undoes it, so the hash and the bytes are those of
    // the raw change, and peers that got different forms still agree on its identity.
    EXPECT_EQ(packed.hash(), raw.hash());
    EXPECT_EQ(packed.bytes(), raw.bytes());
    Document doc;
    ASSERT_TRUE(doc.apply_changes(std::vector { packed }));
    EXPECT_EQ(state_of(doc), js_state("large"));
}

// Three replicas start from the same base and edit without seeing each other. Their edits collide
// on purpose: a key set twice and deleted once, two insertions at the same position, and a key
// deleted by one and set again by another.
TEST_F(Interop, ConcurrentJsChangesConvergeInEveryArrivalOrder)
{
    new_js("base");
    Json base = edit("base", { text("t", "shared text"), put("k", "base"), put("gone", "x") });
    std::vector<Json> concurrent;
    // Position 6 is right after the six letters of "shared", so ONE and TWO compete for the same
    // gap while the third replica rewrites the text around it.
    std::vector<Json> edits = {
        { put("k", "one"), splice("t", 6, 0, "ONE ") },
        { put("k", "two"), splice("t", 6, 0, "TWO "), del("gone") },
        { del("k"), update("t", "shared  text!"), put("gone", "back") },
    };
    for (std::size_t i = 0; i < edits.size(); ++i) {
        std::string name = "replica" + std::to_string(i);
        new_js(name);
        apply_js(name, base);
        concurrent.push_back(edit(name, edits[i]));
    }
    new_js("merged");
    apply_js("merged", base);
    for (const auto& changes : concurrent)
        apply_js("merged", changes);
    // The reference merges in one order. Its result is what each order tried below has to reach.
    Json expected = js_state("merged");

    // next_permutation stops when it wraps round to the sorted order, so the list must start
    // sorted for the loop to visit all 3! = 6 orders.
    std::vector<int> order = { 0, 1, 2 };
    do {
        // A fresh document for each order; one that already held the changes would take them as
        // duplicates and prove nothing.
        Document doc;
        ASSERT_TRUE(doc.apply_changes(parse_all(base)));
        for (int i : order)
            ASSERT_TRUE(doc.apply_changes(parse_all(concurrent[i])));
        EXPECT_EQ(state_of(doc), expected) << order[0] << order[1] << order[2];
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(Interop, DuplicateAndOutOfOrderJsChanges)
{
    new_js("chain");
    std::vector<Json> chain;
    // Each edit follows the previous one in the same document, so change i has change i - 1 as its
    // parent.
    for (int i = 0; i < 5; ++i)
        chain.push_back(edit("chain", { put("k" + std::to_string(i), std::to_string(i)) })[0]);

    Document doc;
    // Newest first: each waits for its parent.
    for (int i = 4; i >= 1; --i) {
        // After change 4 the missing hash is that of change 3. Once 3 arrives it is held, though
        // still queued, and the list moves on to change 2. A held change is thus no longer
        // reported, even if it cannot be applied yet.
        ASSERT_TRUE(doc.apply_changes(std::vector { parse_b64(chain[i].get<std::string>()) }));
        EXPECT_TRUE(doc.keys().empty());
        EXPECT_TRUE(doc.heads().empty());
        ASSERT_EQ(doc.missing_deps().size(), 1u);
        EXPECT_EQ(doc.missing_deps()[0], parse_b64(chain[i - 1].get<std::string>()).hash());
    }
    // The oldest change has no parent to wait for. Applying it releases the four queued ones in
    // turn.
    ASSERT_TRUE(doc.apply_changes(std::vector { parse_b64(chain[0].get<std::string>()) }));
    EXPECT_TRUE(doc.missing_deps().empty());
    Json expected = js_state("chain");
    EXPECT_EQ(state_of(doc), expected);

    // Everything again, twice, in one batch: nothing changes.
    Json all = call({ { "cmd", "changes" }, { "doc", "chain" } })["changes"];
    auto again = parse_all(all);
    auto twice = parse_all(all);
    // Ten changes, each of the five twice, so duplicates are met both against the history and
    // within the batch.
    again.insert(again.end(), twice.begin(), twice.end());
    ASSERT_TRUE(doc.apply_changes(again));
    EXPECT_EQ(state_of(doc), expected);
    // The state alone would not show a change stored twice; the length of the history does.
    EXPECT_EQ(all_changes(doc).size(), 5u);
}

// This library shows numbers, maps, counters and marks as Other or not at all, but it must keep
// and pass on their operations unchanged.
TEST_F(Interop, ValuesOutsideTheModelAreCarriedAlong)
{
    new_js("wide");
    Json changes = edit("wide",
        { text("t", "bold and plain"), { { "op", "number" }, { "key", "n" }, { "value", 1.5 } },
            { { "op", "map" }, { "key", "m" } }, { { "op", "counter" }, { "key", "c" }, { "value", 1 } },
            put("s", "string") });
    // Sent as a second change, so the increment and the mark refer to operations of an earlier
    // one. The mark covers characters 0 to 4, the word "bold".
    Json more = edit("wide",
        { { { "op", "increment" }, { "key", "c" }, { "value", 2 } },
            { { "op", "mark" }, { "key", "t" }, { "start", 0 }, { "end", 4 }, { "name", "bold" } } });
    Document doc;
    ASSERT_TRUE(doc.apply_changes(parse_all(changes)));
    ASSERT_TRUE(doc.apply_changes(parse_all(more)));
    EXPECT_EQ(state_of(doc), js_state("wide"));
    // Named checks, since state_of would also match if both sides misreported the kind in the same
    // way.
    EXPECT_EQ(doc.get("c")->kind, ValueKind::Other);
    EXPECT_EQ(doc.get("m")->kind, ValueKind::Other);

    // Edits next to the marks and over the counter, sent back.
    auto heads = doc.heads();
    // Changes the first letter, which lies at the start of the marked range, and adds text after
    // its end, so the new characters are placed among the mark's operations.
    ASSERT_TRUE(doc.update_text("t", "Bold and plain text"));
    ASSERT_TRUE(doc.put_str("c", "no longer a counter"));
    ASSERT_TRUE(doc.del("m"));
    // The heads were taken before the three edits, so just those edits travel. The reference
    // already has the rest.
    apply_js("wide", to_b64(doc.changes_since(heads).value()));
    EXPECT_EQ(js_state("wide"), state_of(doc));
    Json reencoded = call({ { "cmd", "reencode" }, { "changes", to_b64(all_changes(doc)) } });
    // Compared as sets because the question is whether the bytes of each change survive, not in
    // which order the reference lists them.
    std::set<std::string> ours, theirs;
    for (const auto& change : all_changes(doc))
        ours.insert(b64(change.bytes()));
    for (const auto& change : reencoded["changes"])
        theirs.insert(change.get<std::string>());
    EXPECT_EQ(ours, theirs);
}

// The reverse direction: three documents of this library diverge and merge here, and the reference
// then has to read the result and write the same changes again.
TEST_F(Interop, CppChangesAreAppliedInJsAndReencodedIdentically)
{
    Document a, b, c;
    ASSERT_TRUE(a.put_str("k", "a"));
    ASSERT_TRUE(a.put_text_object("t"));
    ASSERT_TRUE(a.update_text("t", "Grüße, 👩‍👩‍👧 world"));
    ASSERT_TRUE(a.put_str("deleted", "false"));
    auto base = all_changes(a);
    // Taken before b and c diverge, so that changes_since can later pick out what each of them
    // added.
    auto base_heads = a.heads();
    ASSERT_TRUE(b.apply_changes(base));
    ASSERT_TRUE(c.apply_changes(base));

    // The two emoji differ in their last joined person alone, so the change falls inside one
    // visible character.
    ASSERT_TRUE(b.update_text("t", "Grüße, 👩‍👩‍👦 world!"));
    ASSERT_TRUE(b.put_str("k", "b"));
    ASSERT_TRUE(b.put_str("x", "only b"));
    // Replaces the first letter while b edits the same text further on; c also deletes the key
    // that b sets. Both pairs are concurrent, since neither has seen the other's changes.
    ASSERT_TRUE(c.splice_text("t", 0, 1, "g"));
    ASSERT_TRUE(c.del("k"));
    ASSERT_TRUE(c.put_text_object("notes"));
    ASSERT_TRUE(c.update_text("notes", "n"));
    ASSERT_TRUE(a.apply_changes(b.changes_since(base_heads).value()));
    ASSERT_TRUE(a.apply_changes(c.changes_since(base_heads).value()));
    // After the merge a changes what others made: x is b's key and notes is c's object. The new
    // operations therefore refer to other actors' operations, which the change has to encode as
    // well.
    ASSERT_TRUE(a.del("x"));
    ASSERT_TRUE(a.update_text("notes", "notes\nline 2"));
    ASSERT_TRUE(a.put_str("deleted", "true"));
    auto all = all_changes(a);

    new_js("from_cpp");
    apply_js("from_cpp", to_b64(all));
    Json expected = state_of(a);
    EXPECT_EQ(js_state("from_cpp"), expected);

    // The reference rebuilds every change from its own store after save and
    // load; each must come out byte for byte as this library wrote it.
    Json reencoded = call({ { "cmd", "reencode" }, { "changes", to_b64(all) } });
    // A failed comparison of sets shows which changes differ, whatever order the reference returns
    // them in.
    std::set<std::string> ours, theirs;
    for (const auto& change : all)
        ours.insert(b64(change.bytes()));
    for (const auto& change : reencoded["changes"])
        theirs.insert(change.get<std::string>());
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(reencoded["state"], expected);
}

// A save has to hold two things: the applied history, and changes still waiting for a parent. The
// reference must find both in it too.
TEST_F(Interop, SaveAndLoadKeepHistoryAndQueuedChanges)
{
    Document source;
    ASSERT_TRUE(source.put_str("a", "1"));
    ASSERT_TRUE(source.put_text_object("long"));
    std::string long_text;
    for (int i = 0; i < 400; ++i)
        long_text += "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(source.update_text("long", long_text));
    // Taken before "b" is set, so first and second split the history into the parents and the
    // change that needs them.
    auto first = all_changes(source);
    auto first_heads = source.heads();
    ASSERT_TRUE(source.put_str("b", "2"));
    auto second = source.changes_since(first_heads).value();

    Document doc;
    // Gives the document an applied change of its own, so the save mixes applied and queued ones.
    ASSERT_TRUE(doc.put_str("z", "own"));
    ASSERT_TRUE(doc.apply_changes(second)); // queued: its parent is missing
    std::string saved = doc.save();
    auto loaded = Document::load(saved);
    ASSERT_TRUE(loaded) << loaded.error().message;
    // A queued change is not a head. The heads stay those of the applied history, before and after
    // loading.
    EXPECT_EQ(loaded->heads(), doc.heads());
    EXPECT_EQ(loaded->missing_deps(), doc.missing_deps());
    EXPECT_EQ(loaded->missing_deps().size(), 1u);
    EXPECT_EQ(loaded->keys(), std::vector<std::string> { "z" });

    // The reference takes the queued change too when loading incrementally.
    Json incremental = call({ { "cmd", "load_incremental" }, { "doc", "queued" }, { "data", b64(saved) } });
    incremental.erase("ok");
    EXPECT_EQ(incremental, state_of(doc));
    EXPECT_EQ(call({ { "cmd", "missing" }, { "doc", "queued" } })["missing"], Json::array({ doc.missing_deps()[0].hex() }));

    // The parents arrive after the load, so this also shows that the queue is still live: "b"
    // appears without being sent again.
    ASSERT_TRUE(loaded->apply_changes(first));
    EXPECT_TRUE(loaded->missing_deps().empty());
    EXPECT_EQ(loaded->keys(), (std::vector<std::string> { "a", "b", "long", "z" }));
    EXPECT_EQ(loaded->text("long").value(), long_text);

    // A complete save, one compacted document chunk, loads in the reference.
    std::string complete = loaded->save();
    // The text alone is 3490 bytes: 10 lines of 7 bytes, 90 of 8 and 300 of 9. The full save with
    // its history must be smaller, which storing each character's operation separately would not
    // achieve.
    EXPECT_LT(complete.size(), long_text.size());
    Json js_loaded = call({ { "cmd", "load" }, { "doc", "complete" }, { "data", b64(complete) } });
    js_loaded.erase("ok");
    EXPECT_EQ(js_loaded, state_of(*loaded));
    auto reloaded = Document::load(complete);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(state_of(*reloaded), state_of(*loaded));
    EXPECT_EQ(all_changes(*reloaded).size(), all_changes(*loaded).size());
}

// The inverse of b64 for raw saves and chunks. Text that does not decode gives an empty string, so
// a test that indexes into the result depends on the request having succeeded.
std::string unb64(const Json& text)
{
    return tavrik_common::base64_decode(text.get<std::string>()).value_or("");
}

// In history order. The tests compare these lists directly, so both the hashes and their order
// have to match.
std::vector<std::string> hashes_of(const std::vector<Change>& changes)
{
    std::vector<std::string> out;
    for (const auto& change : changes)
        out.push_back(change.hash().hex());
    return out;
}

// A reference document with every kind of operation the format has: texts
// edited concurrently by three actors, marks, counters with increments,
// nested maps and lists, numbers, deleted keys and messages.
void build_rich_js_document(Interop& test, const std::string& name)
{
    auto call = [&](const Json& request) { return Interop::call_oracle(request); };
    // Fixed actors matter here: they decide the order of concurrent operations, and with it the
    // merged document.
    call({ { "cmd", "new" }, { "doc", name }, { "actor", "aaaaaaaa" } });
    Json base = call({ { "cmd", "edit" }, { "doc", name },
        { "ops",
            { text("t", "Hello wide world"), put("title", "Tytuł"), put("gone", "soon"),
                { { "op", "counter" }, { "key", "c" }, { "value", 1 } }, { { "op", "map" }, { "key", "m" } },
                { { "op", "list" }, { "key", "l" }, { "value", { 1, "two" } } },
                { { "op", "number" }, { "key", "n" }, { "value", 2.5 } } } } })["changes"];
    std::vector<Json> concurrent;
    int index = 0;
    for (const auto& [actor, ops] : std::vector<std::pair<std::string, Json>> {
             { "bbbbbbbb", { splice("t", 0, 5, "Hi"), put("k", "b"), del("gone") } },
             { "cccccccc", { splice("t", 6, 5, ""), put("k", "c"), { { "op", "increment" }, { "key", "c" }, { "value", 3 } } } },
         }) {
        // The two extra documents are named after the main one, such as rich_0 and rich_1, and
        // both start from the base alone.
        std::string other = name + "_" + std::to_string(index++);
        call({ { "cmd", "new" }, { "doc", other }, { "actor", actor } });
        call({ { "cmd", "apply" }, { "doc", other }, { "changes", base } });
        concurrent.push_back(call({ { "cmd", "edit" }, { "doc", other }, { "ops", ops }, { "message", "from " + actor } })["changes"]);
    }
    // The main document makes its own edits before it receives the others, which gives three
    // concurrent lines. The list goes from [1, "two"] to [1, 3, 4, "two"] and then to [3, 4,
    // "two"]. The "!" goes in at 11, right before "world".
    call({ { "cmd", "edit" }, { "doc", name },
        { "ops",
            { { { "op", "mark" }, { "key", "t" }, { "start", 0 }, { "end", 5 }, { "name", "bold" }, { "expand", "after" } },
                { { "op", "list_insert" }, { "key", "l" }, { "pos", 1 }, { "values", { 3, 4 } } },
                { { "op", "list_delete" }, { "key", "l" }, { "pos", 0 } }, splice("t", 11, 0, "!") } },
        { "message", "marked" } });
    // Merged, the text reads "Hi !world": one author turned "Hello" into "Hi", the other removed
    // "wide ", and the "!" is from this document.
    for (const auto& changes : concurrent)
        call({ { "cmd", "apply" }, { "doc", name }, { "changes", changes } });
    // A last change on top of the merge has all three lines as ancestors. It clears part of the
    // mark and rewrites the text, so its operations touch characters of several authors.
    call({ { "cmd", "edit" }, { "doc", name },
        { "ops", { { { "op", "unmark" }, { "key", "t" }, { "start", 1 }, { "end", 3 }, { "name", "bold" } }, update("t", "Hi wide wonderful world!") } } });
    (void)test;
}

TEST_F(Interop, ReferenceDocumentsLoadWithTheirHistoryAndSaveBack)
{
    build_rich_js_document(*this, "rich");
    Json expected = js_state("rich");
    // Checks the fixture before the library: if the script no longer gives this document, the rest
    // of the test would compare something else. "gone" is absent because one author deleted it.
    ASSERT_EQ(expected["values"]["t"], (Json { { "kind", "text" }, { "value", "Hi wide wonderful world!" } }));
    ASSERT_EQ(expected["keys"], Json::array({ "c", "k", "l", "m", "n", "t", "title" }));
    std::string saved = unb64(call({ { "cmd", "save" }, { "doc", "rich" } })["data"]);
    // A chunk starts with four magic bytes and a four-byte checksum, so the byte at index 8 is its
    // type: 0 for a document, 1 for a change.
    ASSERT_EQ(saved[8], '\0') << "the reference saves one document chunk";

    auto loaded = Document::load(saved);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(state_of(*loaded), expected);
    auto changes = all_changes(*loaded);
    Json reference_hashes = call({ { "cmd", "hashes" }, { "doc", "rich" } })["hashes"];
    // A document chunk does not store its changes as such, so the loader has to rebuild them. Each
    // hash matches only if the rebuilt bytes are exact.
    EXPECT_EQ(Json(hashes_of(changes)), reference_hashes);
    // Each rebuilt change is the reference's own, byte for byte.
    Json reference_changes = call({ { "cmd", "changes" }, { "doc", "rich" } })["changes"];
    // An ASSERT, because the loop below indexes both lists by the same i.
    ASSERT_EQ(reference_changes.size(), changes.size());
    for (std::size_t i = 0; i < changes.size(); ++i)
        EXPECT_EQ(b64(changes[i].bytes()), reference_changes[i].get<std::string>()) << i;

    // Saved again here: one document chunk, as small as the reference's,
    // which loads in the reference with the same history and in this library
    // to the same bytes once more.
    std::string ours = loaded->save();
    EXPECT_EQ(ours[8], '\0');
    // Allows a tenth more, in whole numbers: a reference save of 1000 bytes lets this one have
    // 1100.
    EXPECT_LE(ours.size(), saved.size() * 11 / 10);
    Json back = call({ { "cmd", "load" }, { "doc", "rich_back" }, { "data", b64(ours) } });
    back.erase("ok");
    EXPECT_EQ(back, expected);
    EXPECT_EQ(call({ { "cmd", "hashes" }, { "doc", "rich_back" } })["hashes"], reference_hashes);
    auto again = Document::load(ours);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->save(), ours);

    // Edits after loading go on from the loaded history, in both directions.
    auto heads = loaded->heads();
    ASSERT_TRUE(loaded->update_text("t", "Hi wide world, again"));
    ASSERT_TRUE(loaded->put_str("k", "after load"));
    // Goes to rich_back, the copy the reference loaded from this library's save, so the new
    // changes must find their parents in a history that went through both savers.
    apply_js("rich_back", to_b64(loaded->changes_since(heads).value()));
    EXPECT_EQ(js_state("rich_back"), state_of(*loaded));
}

// Texts whose rows mostly repeat (characters typed one after the other)
// and texts broken up by deletions, wide characters, insertions at the
// head and concurrent authors: a save here of what the reference saved is
// its save byte for byte (documents small enough to keep every column
// uncompressed, since the two deflate differently).
TEST_F(Interop, TextsSaveAsTheReferenceSavesThem)
{
    // Characters of one, two, three and four UTF-8 bytes. A hex escape takes in all hex digits
    // that follow it, so when editing this string keep a letter from a to f from standing directly
    // after one.
    const std::string wide = "h\xc3\xa9llo w\xc3\xb6rld \xe2\x9c\x93 \xf0\x9f\x98\x80 caf\xc3\xa9";
    struct Case {
        const char* name;
        Json first; // edits by one author
        Json second; // concurrent edits by another, merged; none when null
        Json after; // edits by the first author after the merge
    };
    // In "deleted", the first splice removes the 11 characters of " drop this," after "keep
    // this,", the next puts "> " in front, and the last replaces the character now at 4, giving ">
    // keEp this, keep that".
    const std::vector<Case> cases {
        { "typed", Json::array({ text("t", "typed one character after the other") }), nullptr, Json::array() },
        { "wide", Json::array({ text("t", wide) }), nullptr, Json::array() },
        { "deleted", Json::array({ text("t", "keep this, drop this, keep that") }), nullptr,
            Json::array({ splice("t", 10, 11, ""), splice("t", 0, 0, "> "), splice("t", 4, 1, "E") }) },
        { "concurrent", Json::array({ text("t", "shared start"), text("u", "second text") }),
            Json::array({ splice("t", 6, 0, "and concurrent "), splice("u", 0, 7, "") }),
            Json::array({ splice("t", 0, 0, "head "), update("u", "second text, retyped \xc3\xa9") }) },
    };
    for (const auto& c : cases) {
        const std::string a = std::string(c.name) + "_a";
        // 32 hex digits make a 16-byte actor. Fixed ids keep the order of the actors, and so the
        // saved bytes, the same in each run.
        call({ { "cmd", "new" }, { "doc", a }, { "actor", std::string(32, 'a') } });
        edit(a, c.first);
        // A null second skips the other author, while an empty after skips the last edit. The two
        // are told apart because edit expects a list.
        if (!c.second.is_null()) {
            const std::string b = std::string(c.name) + "_b";
            call({ { "cmd", "new" }, { "doc", b }, { "actor", std::string(32, 'b') } });
            // The second author needs the first one's whole history, since the splices work on
            // texts created there.
            apply_js(b, call({ { "cmd", "changes" }, { "doc", a } })["changes"]);
            apply_js(a, edit(b, c.second));
        }
        if (!c.after.empty())
            edit(a, c.after);
        const std::string reference = unb64(call({ { "cmd", "save" }, { "doc", a } })["data"]);
        auto loaded = Document::load(reference);
        ASSERT_TRUE(loaded) << c.name << ": " << loaded.error().message;
        // Compared in hex so that a mismatch prints readably instead of as raw bytes.
        EXPECT_EQ(test::hex(loaded->save()), test::hex(reference)) << c.name;
    }
}

TEST_F(Interop, IncrementalSavesLoadAsAMixOfChunks)
{
    new_js("incremental");
    edit("incremental", { text("t", "first"), put("k", "1") });
    std::string bytes = unb64(call({ { "cmd", "save" }, { "doc", "incremental" } })["data"]);
    call({ { "cmd", "save_incremental" }, { "doc", "incremental" } }); // marks what the full save holds
    // With the next edit this turns "first" into "first second" and then "First second", and k is
    // set and deleted again. None of it is in the full save, so the tail alone has to bring it.
    edit("incremental", { splice("t", 5, 0, " second"), put("k", "2") });
    edit("incremental", { del("k"), splice("t", 0, 1, "F") });
    std::string tail = unb64(call({ { "cmd", "save_incremental" }, { "doc", "incremental" } })["data"]);
    ASSERT_FALSE(tail.empty());
    ASSERT_EQ(tail[8], '\1') << "incremental saves are change chunks";

    // Chunks simply follow one another, so joining the strings gives a valid input: a document
    // chunk and then the newer changes.
    auto loaded = Document::load(bytes + tail);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(state_of(*loaded), js_state("incremental"));
    // And the same mix the other way round: a save here followed by new changes.
    Json more = edit("incremental", { put("late", "x") });
    // loaded has not seen the "late" change, so the key can come from nowhere but the chunk
    // appended below.
    std::string mixed = loaded->save();
    for (const auto& change : more)
        mixed += unb64(change);
    Json js_loaded = call({ { "cmd", "load" }, { "doc", "mixed" }, { "data", b64(mixed) } });
    js_loaded.erase("ok");
    EXPECT_EQ(js_loaded, js_state("incremental"));
    auto reloaded = Document::load(mixed);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(state_of(*reloaded), js_state("incremental"));
}

// A note typed one keystroke per change: this library's save of the history
// is about as small as the reference's, whichever side made the changes.
TEST_F(Interop, KeystrokeHistorySavesAsSmallAsTheReference)
{
    new_js("typed");
    call({ { "cmd", "keystrokes" }, { "doc", "typed" }, { "count", 4000 } });
    std::size_t reference = unb64(call({ { "cmd", "save" }, { "doc", "typed" } })["data"]).size();
    Document doc;
    // The document gets the loose changes and not the reference's save, so the compact form has to
    // come from this library's own saver.
    ASSERT_TRUE(doc.apply_changes(parse_all(call({ { "cmd", "changes" }, { "doc", "typed" } })["changes"])));
    std::string ours = doc.save();
    // The bound is 1.1 times the reference's size, rounded down. Bytes need not match here.
    EXPECT_LE(ours.size(), reference * 11 / 10) << ours.size() << " against " << reference;
    auto loaded = Document::load(ours);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(state_of(*loaded), js_state("typed"));
}

// Changes that a document chunk cannot hold as they are follow it as change
// chunks, so their hashes and those of their descendants survive.
TEST_F(Interop, ChangesThatCannotBeCompactedAreSavedAsTheyCame)
{
    using test::ChangeSpec;
    // A plain change to be the parent of each odd one. It is parsed first because its hash is
    // needed to name it as a dependency.
    ChangeSpec base = test::root_put();
    Change first = Change::parse(base.bytes()).value();
    // Dependencies in encoded form: the number of hashes, here 1, and then the bytes of the hash.
    std::string dep = test::uleb(1) + std::string(first.hash().bytes.begin(), first.hash().bytes.end());

    struct Case {
        const char* name;
        ChangeSpec change;
    };
    std::vector<Case> cases;
    {
        ChangeSpec extra = test::root_put();
        extra.extra = "\x01\x02\x03";
        cases.push_back({ "extension bytes after the columns", extra });
        ChangeSpec unknown = test::root_put();
        unknown.columns.push_back({ 0xf5, test::unhex("7f0161") });
        cases.push_back({ "a column of a later version", unknown });
        ChangeSpec nothing; // deletion of a key nobody set
        nothing.columns = { { 0x15, test::unhex("7f0171") }, { 0x34, test::unhex("01") }, { 0x42, test::unhex("7f03") },
            { 0x56, test::unhex("7f00") }, { 0x70, test::unhex("7f00") } };
        cases.push_back({ "a deletion of nothing", nothing });
    }
    for (std::size_t index = 0; index < cases.size(); ++index) {
        // Taken by reference because the actor and the dependency are filled in here, after the
        // cases were listed; they are the same for each case.
        auto& [name, change] = cases[index];
        SCOPED_TRACE(name);
        // The length, 16, comes before the actor's bytes, as the format writes them.
        change.actor = test::uleb(16) + std::string(16, '\xbb');
        change.deps = dep;
        Change odd = Change::parse(change.bytes()).value();
        Document doc;
        ASSERT_TRUE(doc.apply_changes(std::vector { first, odd }));
        // The new change names the odd one by hash. If saving rewrote the odd change, its hash
        // would differ and this descendant would lose its parent.
        ASSERT_TRUE(doc.put_str("after", "yes")); // a descendant of the odd change
        auto expected = hashes_of(all_changes(doc));
        std::string saved = doc.save();

        auto loaded = Document::load(saved);
        ASSERT_TRUE(loaded) << loaded.error().message;
        EXPECT_EQ(hashes_of(all_changes(*loaded)), expected);
        // Index 1 is the odd change: the history runs first, odd, and then the put of "after".
        EXPECT_EQ(all_changes(*loaded)[1].bytes(), odd.bytes());
        EXPECT_EQ(state_of(*loaded), state_of(doc));
        EXPECT_EQ(loaded->save(), saved);
        std::string js = "odd_" + std::to_string(index);
        Json js_loaded = call({ { "cmd", "load" }, { "doc", js }, { "data", b64(saved) } });
        js_loaded.erase("ok");
        // The head is the change that set "after". Its hash covers the hash it depends on, so
        // equal heads show that the odd change kept its identity in the reference as well.
        EXPECT_EQ(js_loaded["heads"], state_of(doc)["heads"]);
    }
}

// Malformed changes written by the reference's own encoder: each is refused
// here with the document left as it was, where the reference would show
// another document than a peer that skipped the operation.
TEST_F(Interop, ChangesWhosePredecessorsAreElsewhereAreRefused)
{
    call({ { "cmd", "new" }, { "doc", "base_for_bad" }, { "actor", "aaaa" } });
    // The cases below name operations by number. The text object is 1@aaaa, its letters a, b and c
    // are 2, 3 and 4, the value of "s" is 5 and the counter is 6. Editing this line shifts those
    // numbers.
    Json base = edit("base_for_bad",
        { text("t", "abc"), put("s", "x"), { { "op", "counter" }, { "key", "c" }, { "value", 1 } } });
    Json heads = js_state("base_for_bad")["heads"];
    // Gives an operation an empty list of predecessors unless the case sets one, so the cases
    // spell it out just where it matters.
    auto op = [](Json fields) {
        fields["pred"] = fields.value("pred", Json::array());
        return fields;
    };
    struct Case {
        const char* name;
        Json ops;
        const char* message;
    };
    // In the first case the deletion is addressed to element 3, the letter b, but names 2, the
    // letter a, as what it removes. The message is a fragment that must occur in the error, so a
    // refusal for another reason fails the test.
    for (const auto& [name, ops, message] : std::vector<Case> {
             { "a deletion of one character naming another",
                 Json::array({ op({ { "action", "del" }, { "obj", "1@aaaa" }, { "elemId", "3@aaaa" }, { "pred", { "2@aaaa" } } }) }),
                 "predecessor" },
             { "an overwrite of one character naming another",
                 Json::array({ op({ { "action", "set" }, { "obj", "1@aaaa" }, { "elemId", "3@aaaa" }, { "value", "Z" },
                     { "pred", { "2@aaaa" } } }) }),
                 "predecessor" },
             { "a deletion of a key naming another key's value",
                 Json::array({ op({ { "action", "del" }, { "obj", "_root" }, { "key", "s" }, { "pred", { "1@aaaa" } } }) }),
                 "predecessor" },
             { "a predecessor that does not exist",
                 Json::array({ op({ { "action", "del" }, { "obj", "1@aaaa" }, { "elemId", "3@aaaa" }, { "pred", { "99@aaaa" } } }) }),
                 "predecessor" },
             { "a mark that updates an element",
                 Json::array({ op({ { "action", "markBegin" }, { "obj", "1@aaaa" }, { "elemId", "3@aaaa" }, { "name", "bold" },
                     { "value", true }, { "expand", false } }) }),
                 "mark that is not an insertion" },
             { "a mark on a map key, which one peer shows as a value",
                 Json::array({ op({ { "action", "markBegin" }, { "obj", "_root" }, { "key", "q" }, { "name", "b" },
                     { "value", true }, { "expand", false } }) }),
                 "mark that is not an insertion" },
             { "an insertion with predecessors",
                 Json::array({ op({ { "action", "set" }, { "obj", "1@aaaa" }, { "elemId", "3@aaaa" }, { "insert", true },
                     { "value", "Q" }, { "pred", { "3@aaaa" } } }) }),
                 "insertion with predecessors" },
             { "a second operation naming the first, a deletion",
                 Json::array({ op({ { "action", "del" }, { "obj", "_root" }, { "key", "s" }, { "pred", { "5@aaaa" } } }),
                     op({ { "action", "set" }, { "obj", "_root" }, { "key", "s" }, { "value", "y" },
                         { "pred", { "10@bbbb" } } }) }),
                 "predecessor" },
         }) {
        SCOPED_TRACE(name);
        // Numbering starts at 10, beyond the base's last operation, 6. The first operation of a
        // change is thus 10@bbbb, which the last case uses to name its own deletion as a
        // predecessor.
        Json change = { { "actor", "bbbb" }, { "seq", 1 }, { "startOp", 10 }, { "time", 0 }, { "message", nullptr },
            { "deps", heads }, { "ops", ops } };
        std::string bytes = unb64(call({ { "cmd", "encode" }, { "change", change } })["data"]);
        auto parsed = Change::parse(bytes);
        Document doc;
        ASSERT_TRUE(doc.apply_changes(parse_all(base)));
        Json before = state_of(doc);
        // Some cases may fail while parsing and others while being applied. Both count as a
        // refusal, so the two errors are brought into one result.
        auto refused = parsed ? doc.apply_changes(std::vector { *parsed }) : Result<void>(parsed.error());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, tavrik_common::ErrorKind::InvalidData);
        EXPECT_NE(refused.error().message.find(message), std::string::npos) << refused.error().message;
        // A change is taken whole or not at all: after a refusal the keys, values and heads are
        // those from before.
        EXPECT_EQ(state_of(doc), before);
        EXPECT_EQ(doc.text("t").value(), "abc");
    }

    // Odd changes that both sides take: each shows the same document on both.
    int index = 0;
    // These name predecessors that fit, or none, and so have to be accepted. They are checked
    // against what the reference shows, not against a fixed answer.
    for (const auto& [name, ops] : std::vector<std::pair<const char*, Json>> {
             { "an increment of a string, which hides it",
                 Json::array({ op({ { "action", "inc" }, { "obj", "_root" }, { "key", "s" }, { "value", 2 }, { "pred", { "5@aaaa" } } }) }) },
             { "an increment of a counter",
                 Json::array({ op({ { "action", "inc" }, { "obj", "_root" }, { "key", "c" }, { "value", 2 }, { "pred", { "6@aaaa" } } }) }) },
             { "a deletion of nothing", Json::array({ op({ { "action", "del" }, { "obj", "_root" }, { "key", "nothing" } }) }) },
         }) {
        SCOPED_TRACE(name);
        Json change = { { "actor", "bbbb" }, { "seq", 1 }, { "startOp", 10 }, { "time", 0 }, { "message", nullptr },
            { "deps", heads }, { "ops", ops } };
        Json encoded = call({ { "cmd", "encode" }, { "change", change } })["data"];
        Document doc;
        ASSERT_TRUE(doc.apply_changes(parse_all(base)));
        auto applied = doc.apply_changes(parse_all(Json::array({ encoded })));
        ASSERT_TRUE(applied) << applied.error().message;
        std::string js = "odd_accepted_" + std::to_string(index++);
        call({ { "cmd", "new" }, { "doc", js } });
        apply_js(js, base);
        apply_js(js, Json::array({ encoded }));
        EXPECT_EQ(state_of(doc), js_state(js));
        // The odd operations must also survive a save, where the history is rebuilt from the
        // stored form.
        auto reloaded = Document::load(doc.save());
        ASSERT_TRUE(reloaded) << reloaded.error().message;
        EXPECT_EQ(state_of(*reloaded), js_state(js));
    }
}

// A replica is either this library or the reference; both take the same
// kinds of edits and exchange changes in random orders.
class Replica {
public:
    // For a replica in the reference the content lives in the oracle under the name, and m_doc
    // stays empty. For one of this library m_doc holds it, and the name serves for messages and
    // for the copy loaded into the oracle.
    Replica(bool in_js, std::string name) : m_in_js(in_js), m_name(std::move(name)) {}

    bool in_js() const { return m_in_js; }
    const std::string& name() const { return m_name; }
    Document& doc() { return m_doc; }

private:
    bool m_in_js;
    std::string m_name;
    Document m_doc;
};

// Gives both kinds of replica one set of operations: read the state, list the changes, receive
// changes, make a random edit. The test body can then mix them without asking which kind it has.
class Convergence : public Interop {
protected:
    Json state(Replica& replica) { return replica.in_js() ? js_state(replica.name()) : state_of(replica.doc()); }

    // Both kinds return base64 strings, so changes from either can be shuffled, joined and sent to
    // the other, and equal bytes compare as equal strings.
    std::vector<std::string> changes(Replica& replica)
    {
        std::vector<std::string> out;
        if (replica.in_js()) {
            Json answer = call({ { "cmd", "changes" }, { "doc", replica.name() } });
            for (const auto& change : answer["changes"])
                out.push_back(change.get<std::string>());
        } else {
            for (const auto& change : all_changes(replica.doc()))
                out.push_back(b64(change.bytes()));
        }
        return out;
    }

    // The ASSERT leaves this helper but not the test that called it, so the caller has to look for
    // a fatal failure itself.
    void receive(Replica& replica, const std::vector<std::string>& changes)
    {
        if (replica.in_js()) {
            apply_js(replica.name(), Json(changes));
            return;
        }
        std::vector<Change> parsed;
        for (const auto& change : changes)
            parsed.push_back(parse_b64(change));
        auto applied = replica.doc().apply_changes(parsed);
        ASSERT_TRUE(applied) << applied.error().message;
    }

    // Writes one round of edits as JSON first and then carries it out on either side, so both
    // kinds of replica go through the same choices. All randomness comes from the caller's
    // generator, which makes a round repeatable from its seed.
    void random_edit(Replica& replica, std::mt19937& random)
    {
        static const std::vector<std::string> pieces
            = { "a", "b", "é", "e\u0301", "👩‍👩‍👧", "🇵🇱", "\n", " ", "ż", "xyz" };
        auto piece = [&] { return pieces[random() % pieces.size()]; };
        // A working copy of the values. It follows the operations chosen in this round, which the
        // replica itself has not seen yet.
        Json current = state(replica)["values"];
        Json ops = Json::array();
        int count = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < count; ++i) {
            std::string key = "k" + std::to_string(random() % 3);
            std::string text_key = "t" + std::to_string(random() % 2);
            // Of six outcomes one sets a string, one deletes, and the other four work on a text.
            switch (random() % 6) {
            case 0:
                ops.push_back(put(key, piece() + piece()));
                break;
            case 1: {
                // The key may well be absent, so both sides also have to accept a deletion of
                // nothing.
                std::string target = random() % 2 ? key : text_key;
                ops.push_back(del(target));
                current.erase(target);
                break;
            }
            default: {
                // False also for a text that was deleted or edited earlier in this round, in which
                // case a new text object takes its place.
                bool is_text = current.contains(text_key) && current[text_key]["kind"] == "text";
                if (!is_text) {
                    std::string initial = piece() + piece() + piece();
                    ops.push_back(text(text_key, initial));
                    // Remembered so that a later operation of the same round can edit this text.
                    current[text_key] = { { "kind", "text" }, { "value", initial } };
                    break;
                }
                std::string value = current[text_key]["value"];
                std::size_t length = code_points(value);
                if (random() % 2) {
                    std::size_t pos = random() % (length + 1);
                    // Removes at most two code points and never past the end: with length 5 and
                    // pos 4 the limit is 1.
                    std::size_t remove = std::min<std::size_t>(random() % 3, length - pos);
                    ops.push_back(splice(text_key, pos, remove, random() % 3 ? piece() : ""));
                } else {
                    // A new text made from the old one by a few grapheme-level edits.
                    std::string changed = value;
                    // A byte offset, which may fall inside a character. The loop steps back over
                    // continuation bytes, whose top bits are 10: offset 1 in a two-byte "é"
                    // becomes 0. Inserting there keeps the string valid.
                    std::size_t at = random() % (changed.size() + 1);
                    while (at > 0 && at < changed.size() && (static_cast<unsigned char>(changed[at]) & 0xc0) == 0x80)
                        --at;
                    changed.insert(at, piece());
                    // Cuts a quarter off the end by bytes: 10 bytes lose 2. This may split the
                    // last character.
                    if (random() % 2 && changed.size() > 4)
                        changed.erase(changed.size() - changed.size() / 4);
                    // Takes off what is left of a split character, byte by byte, until the string
                    // is valid UTF-8 again.
                    while (!tavrik_common::unicode::valid_utf8(changed))
                        changed.pop_back();
                    ops.push_back(update(text_key, changed));
                }
                // Later edits of this round start from a new text rather than a stale one.
                current.erase(text_key);
                break;
            }
            }
        }
        // A fixed time keeps the change bytes, and so a failing run, repeatable.
        const std::int64_t time = 1700000000;
        if (replica.in_js()) {
            call({ { "cmd", "edit" }, { "doc", replica.name() }, { "ops", ops }, { "time", time } });
            return;
        }
        Document& doc = replica.doc();
        // The same list the reference would get, in the same order. Each operation maps to one
        // call, except "text", which needs an object first and then its content.
        for (const auto& op : ops) {
            std::string kind = op["op"];
            std::string key = op["key"];
            if (kind == "put") {
                ASSERT_TRUE(doc.put_str(key, op["value"].get<std::string>()));
            } else if (kind == "del") {
                ASSERT_TRUE(doc.del(key));
            } else if (kind == "text") {
                ASSERT_TRUE(doc.put_text_object(key));
                ASSERT_TRUE(doc.update_text(key, op["value"].get<std::string>()));
            } else if (kind == "update") {
                ASSERT_TRUE(doc.update_text(key, op["value"].get<std::string>()));
            } else if (kind == "splice") {
                ASSERT_TRUE(doc.splice_text(key, op["pos"], op["del"], op["text"].get<std::string>()));
            }
        }
        // Closes the round's edits as one change with the fixed time; left open, they would be
        // committed later without it.
        doc.commit({ .time = time });
    }
};

TEST_F(Convergence, RandomScriptsOnMixedReplicasConverge)
{
    for (unsigned seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        // Gives 2 to 4 replicas: seed 1 has 3, seed 2 has 4 and seed 3 has 2.
        std::size_t count = 2 + seed % 3;
        std::vector<std::unique_ptr<Replica>> replicas;
        for (std::size_t i = 0; i < count; ++i) {
            // Neighbours differ in kind, and with at least two replicas each seed has both kinds.
            bool in_js = (i + seed) % 2 == 0;
            std::string name = "conv" + std::to_string(seed) + "_" + std::to_string(i);
            // Actor ids from the seed keep a failing script repeatable.
            std::vector<std::uint8_t> actor(16);
            for (auto& byte : actor)
                byte = static_cast<std::uint8_t>(random());
            replicas.push_back(std::make_unique<Replica>(in_js, name));
            if (in_js)
                call({ { "cmd", "new" }, { "doc", name }, { "actor", tavrik_common::to_hex(actor) } });
            else
                ASSERT_TRUE(replicas.back()->doc().set_actor(actor));
        }
        // About six steps in ten edit a replica; the others pass changes between two of them.
        for (int step = 0; step < 40; ++step) {
            Replica& replica = *replicas[random() % count];
            if (random() % 10 < 6) {
                random_edit(replica, random);
            } else {
                // May pick the receiver itself, which then gets its own changes again and has to
                // ignore them.
                Replica& other = *replicas[random() % count];
                auto changes = this->changes(other);
                // Shuffled so that changes arrive before their parents and have to be queued.
                std::shuffle(changes.begin(), changes.end(), random);
                // Of 10 changes, 0 to 5 are left out. The + 1 keeps the divisor from being zero
                // when there are none.
                changes.resize(changes.size() - random() % (changes.size() / 2 + 1)); // some stay behind
                receive(replica, changes);
            }
            // A fatal failure inside random_edit or receive ends that helper alone. Without this
            // check the script would run on with broken replicas.
            if (HasFatalFailure())
                return;
        }
        // The changes of all replicas together, duplicates included. With the whole set on hand
        // nothing left behind earlier can still be missing.
        std::vector<std::string> everything;
        for (auto& replica : replicas)
            for (auto& change : changes(*replica))
                everything.push_back(change);
        for (auto& replica : replicas) {
            // A new order for each replica, so they agree because the merge does not depend on
            // order and not because they took the same path.
            std::shuffle(everything.begin(), everything.end(), random);
            receive(*replica, everything);
        }
        Json expected = state(*replicas[0]);
        for (auto& replica : replicas)
            EXPECT_EQ(state(*replica), expected) << replica->name() << (replica->in_js() ? " (js)" : " (c++)");
        for (auto& replica : replicas) {
            if (!replica->in_js()) {
                // With the full set received, no change may still be waiting for a parent.
                EXPECT_TRUE(replica->doc().missing_deps().empty());
            }
        }
        // Every replica's save loads on the other side to the same document.
        for (auto& replica : replicas) {
            if (replica->in_js()) {
                auto loaded = Document::load(unb64(call({ { "cmd", "save" }, { "doc", replica->name() } })["data"]));
                ASSERT_TRUE(loaded) << loaded.error().message;
                EXPECT_EQ(state_of(*loaded), expected) << replica->name();
            } else {
                // Loaded under a new name, so the copy does not mix with another document in the
                // oracle.
                Json loaded = call({ { "cmd", "load" }, { "doc", replica->name() + "_saved" }, { "data", b64(replica->doc().save()) } });
                loaded.erase("ok");
                EXPECT_EQ(loaded, expected) << replica->name();
            }
        }
        // Every change, whoever wrote it, survives the reference's save and
        // load byte for byte.
        std::set<std::string> unique(everything.begin(), everything.end());
        // Duplicates are dropped first, since the answer is compared as a set of distinct changes.
        Json reencoded = call({ { "cmd", "reencode" }, { "changes", Json(std::vector(unique.begin(), unique.end())) } });
        std::set<std::string> again;
        for (const auto& change : reencoded["changes"])
            again.insert(change.get<std::string>());
        EXPECT_EQ(again, unique);
    }
}

} // namespace
} // namespace tavrik_automerge
