// Document semantics: conflicts, deletions, text merging, history and save.
#include "tavrik_automerge/automerge.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <limits>

namespace tavrik_automerge {
namespace {

using tavrik_common::ErrorKind;

// The actor id is one byte repeated, so ids sort as their bytes do. The tests on concurrent edits
// rely on this to know which side wins a tie.
Document with_actor(std::uint8_t byte)
{
    Document doc;
    EXPECT_TRUE(doc.set_actor(std::vector<std::uint8_t>(16, byte)));
    return doc;
}

// Passing no heads asks for the whole history. Edits not yet committed are included, since the
// call closes them into a change first.
std::vector<Change> all_changes(Document& doc)
{
    return doc.changes_since({}).value();
}

// Gives each document the changes of the other.
void exchange(Document& a, Document& b)
{
    // Both lists are taken before either is applied, so each side sends just what it had before
    // the exchange. The ASSERTs below leave only this helper when they fail, not the calling test.
    auto from_a = all_changes(a);
    auto from_b = all_changes(b);
    ASSERT_TRUE(a.apply_changes(from_b));
    ASSERT_TRUE(b.apply_changes(from_a));
}

Value string(std::string text)
{
    return Value { ValueKind::String, std::move(text) };
}

TEST(Document, ConcurrentPutsKeepTheHighestOperation)
{
    Document low = with_actor(0x01), high = with_actor(0x02);
    ASSERT_TRUE(low.put_str("k", "from low"));
    ASSERT_TRUE(high.put_str("k", "from high"));
    exchange(low, high);
    // Same counter: the greater actor id wins, on both sides.
    EXPECT_EQ(low.get("k"), string("from high"));
    EXPECT_EQ(high.get("k"), string("from high"));
    EXPECT_EQ(low.heads(), high.heads());
    // Neither change depends on the other, so both remain heads although only one value shows.
    EXPECT_EQ(low.heads().size(), 2u);

    // A later operation wins whatever its actor.
    ASSERT_TRUE(low.put_str("k", "later"));
    exchange(low, high);
    EXPECT_EQ(high.get("k"), string("later"));
    // The later change was made on top of both heads and names them as dependencies, so it
    // replaces them as the only head.
    EXPECT_EQ(high.heads().size(), 1u);
}

// Change times further apart than an int64 reaches: the time column's
// deltas wrap when saved, and a load takes them back the same way.
TEST(Document, ChangeTimesAtBothEndsSaveAndLoad)
{
    Document doc;
    ASSERT_TRUE(doc.put_str("a", "1"));
    doc.commit({ .time = std::numeric_limits<std::int64_t>::min() });
    ASSERT_TRUE(doc.put_str("a", "2"));
    // The step from -2^63 to 2^63 - 1 is 2^64 - 1, which wraps to -1 in 64 bits. The next one,
    // down to -1, is exactly -2^63 and still fits.
    doc.commit({ .time = std::numeric_limits<std::int64_t>::max() });
    ASSERT_TRUE(doc.put_str("a", "3"));
    doc.commit({ .time = -1 });
    const std::string saved = doc.save();
    auto again = Document::load(saved);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->heads(), doc.heads());
    EXPECT_EQ(again->get("a")->string, "3");
    EXPECT_EQ(again->save(), saved);
}

TEST(Document, DeleteRemovesOnlyWhatItSaw)
{
    Document a = with_actor(0x01), b = with_actor(0x02);
    ASSERT_TRUE(a.put_str("k", "1"));
    exchange(a, b);
    // The deletion names as predecessors only the operations this document has seen, here the put
    // of "1". The concurrent put of "2" gets no successor from it and goes on showing on both
    // sides.
    ASSERT_TRUE(a.del("k"));
    ASSERT_TRUE(b.put_str("k", "2"));
    exchange(a, b);
    EXPECT_EQ(a.get("k"), string("2"));
    EXPECT_EQ(b.get("k"), string("2"));

    // By now b has seen every put of the key, so this deletion covers "2" as well and the key
    // disappears from keys().
    ASSERT_TRUE(b.del("k"));
    exchange(a, b);
    EXPECT_FALSE(a.get("k"));
    EXPECT_TRUE(a.keys().empty());
}

TEST(Document, ConcurrentInsertsAtOnePlaceOrderByDescendingId)
{
    Document a = with_actor(0x01), b = with_actor(0x02);
    ASSERT_TRUE(a.put_text_object("t"));
    ASSERT_TRUE(a.update_text("t", "ac"));
    exchange(a, b);
    // The object took counter 1 and "ac" 2 and 3, so the Xs get 4 and 5 and Y gets 4. The second X
    // is inserted after the first, not after "a", so its higher counter does not put it in front
    // of Y.
    ASSERT_TRUE(a.splice_text("t", 1, 0, "XX"));
    ASSERT_TRUE(b.splice_text("t", 1, 0, "Y"));
    exchange(a, b);
    // Y and the first X share a counter; the greater actor goes first, and the
    // second X stays behind the first.
    EXPECT_EQ(a.text("t").value(), "aYXXc");
    EXPECT_EQ(b.text("t").value(), "aYXXc");
}

TEST(Document, TextUpdatesMergeWhereTheyDoNotOverlap)
{
    Document a = with_actor(0x01), b = with_actor(0x02);
    ASSERT_TRUE(a.put_text_object("t"));
    ASSERT_TRUE(a.update_text("t", "hello world"));
    exchange(a, b);
    ASSERT_TRUE(a.update_text("t", "hello brave world"));
    // The new text is compared with b's own text, which has no "brave" yet. Only "H" and "!"
    // become operations; the letters in between keep their elements, and the other side's
    // insertion stays anchored to them.
    ASSERT_TRUE(b.update_text("t", "Hello world!"));
    exchange(a, b);
    EXPECT_EQ(a.text("t").value(), "Hello brave world!");
    EXPECT_EQ(b.text("t").value(), "Hello brave world!");
}

// Deletions and insertions of elements that an update of the Text at "t" makes.
std::uint64_t update_ops(Document& doc, std::string_view after)
{
    // heads() closes any open change first, so that the count below covers the update alone and
    // not the edits that built the text.
    auto heads = doc.heads();
    EXPECT_TRUE(doc.update_text("t", after));
    EXPECT_EQ(doc.text("t").value(), after);
    std::uint64_t count = 0;
    // Summing over the changes matters because one large update can be split into several.
    for (const auto& change : doc.changes_since(heads).value())
        count += change.op_count();
    return count;
}

TEST(Document, TextUpdatesWorkOnGraphemeClusters)
{
    struct Case {
        const char* before;
        const char* after;
        std::uint64_t ops; // deletions and insertions of code points
    };
    // Each edit alone, then inside long unchanged text on both sides: the
    // clusters at the edges of the unchanged stretches decide the edit.
    const std::string before_pad(300, 'p'), after_pad(300, 'q');
    // A changed cluster is deleted and inserted whole, even if most of its code points stay. The
    // family has five code points, two of them joined by others, so changing the last one costs 5
    // + 5 = 10. The three regional indicators pair as AB, C before and as BC after, so no cluster
    // survives: 3 + 2 = 5.
    for (const auto& [before, after, ops] : std::vector<Case> {
             { "a👩‍👩‍👧b", "a👩‍👩‍👦b", 10 }, // the whole family is one cluster
             { "cafe\u0301", "café", 3 }, // e + combining accent is one cluster, é another
             { "cafe", "cafe\u0301", 3 }, // the accent joins the e before it
             { "cafe\u0301!", "cafe!", 3 },
             { "ae\u0301", "be\u0301", 2 },
             { "🇵🇱🇩🇪", "🇩🇪", 2 },
             { "🇦", "🇦🇧", 3 }, // a second regional indicator pairs with the first
             { "🇦🇧", "🇦🇧🇨", 1 },
             { "🇦🇧🇨", "🇧🇨", 5 }, // the flags pair up differently
             { "👩", "👩\u200d👧", 4 }, // a joiner makes one cluster of both
             { "same", "same", 0 },
             { "", "new", 3 },
             { "gone", "", 4 },
             { "line one\nline two\n", "line one\nline 2\n", 4 },
         }) {
        for (bool padded : { false, true }) {
            SCOPED_TRACE(std::string(before) + " -> " + after + (padded ? " (padded)" : ""));
            // The padding holds plain letters that are clusters of their own, so it must add
            // nothing to the number of operations.
            const std::string pre = padded ? before_pad : "", post = padded ? after_pad : "";
            Document doc;
            ASSERT_TRUE(doc.put_text_object("t"));
            ASSERT_TRUE(doc.update_text("t", pre + before + post));
            EXPECT_EQ(update_ops(doc, pre + after + post), ops);
        }
    }
}

// A Text whose elements are the given strings, as another implementation
// may write it (one element of several code points, or of none).
Document text_of_elements(const std::vector<std::string>& elements)
{
    using namespace detail;
    const std::string actor(16, '\x11');
    // The first operation makes the Text and takes counter 1, so element i below gets counter i +
    // 2.
    std::vector<ChangeOp> ops(1);
    ops[0].key_string = "t";
    ops[0].action = Action::MakeText;
    for (std::uint32_t i = 0; i < elements.size(); ++i) {
        ChangeOp op;
        op.obj_root = false;
        op.obj = RawOpId { 1, 0 };
        // Each element is inserted after the one before it: element 1 refers to counter 2, which
        // is element 0. The first has no predecessor and goes to the head of the list.
        op.key_kind = i == 0 ? KeyKind::Head : KeyKind::Elem;
        op.key_elem = RawOpId { i + 1, 0 };
        op.insert = true;
        op.value_type = VALUE_STRING;
        op.raw = elements[i];
        ops.push_back(op);
    }
    // The header refers to views into `actor`, so both must outlive the call to encode().
    const std::string_view actors[] = { actor };
    ChangeHeader header;
    header.actors = actors;
    header.seq = 1;
    header.start_op = 1;
    ChangeEncoder encoder;
    // The encoded bytes are parsed again, so the document receives the elements the way it would
    // from a peer.
    auto change = Change::parse(encoder.encode(header, ops));
    EXPECT_TRUE(change);
    Document doc;
    EXPECT_TRUE(doc.apply_changes(std::vector { *change }));
    return doc;
}

TEST(Document, TextUpdatesKeepElementsOfSeveralCodePointsWhole)
{
    struct Case {
        std::vector<std::string> elements;
        std::string after;
        std::uint64_t ops;
    };
    const std::string p(200, 'p'), q(200, 'q');
    // The "ab" element sits in the middle of 400 single-letter elements, inside the stretch that
    // both texts share. It must still be replaced, though the visible edit is elsewhere.
    std::vector<std::string> long_around_ab(p.size(), "p");
    long_around_ab.push_back("ab");
    long_around_ab.insert(long_around_ab.end(), q.size(), "q");
    std::string changed_q = q;
    changed_q[100] = 'Q';
    // An old element counts as one deletion however many code points it has, while inserted text
    // costs one operation per code point. "ab" thus takes 1 + 2 = 3. With one q changed as well, 2
    // more make 5; with "!" appended, 1 more makes 4.
    for (const auto& [elements, after, ops] : std::vector<Case> {
             // "ab" is one old cluster but two new ones: replaced, though the text is the same.
             { { "x", "ab", "y" }, "xaby", 3 },
             { { "x", "ab", "y" }, "xy", 1 },
             { { "a", "e\u0301", "", "b" }, "ae\u0301b", 1 }, // the empty element goes
             { { "a", "e\u0301", "b" }, "ae\u0301b", 0 }, // an element that is one cluster
             { { "a", "e\u0301", "b" }, "Ae\u0301b", 2 },
             { long_around_ab, p + "ab" + changed_q, 5 },
             { long_around_ab, p + "ab" + q + "!", 4 },
         }) {
        std::string before;
        for (const auto& element : elements)
            before += element;
        SCOPED_TRACE(before.substr(0, 20) + " -> " + after.substr(0, 20));
        Document doc = text_of_elements(elements);
        ASSERT_EQ(doc.text("t").value(), before);
        EXPECT_EQ(update_ops(doc, after), ops);
    }
}

TEST(Document, LongTextEditTouchesOnlyTheEditedPart)
{
    Document doc;
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "paragraph " + std::to_string(i) + "\n";
    ASSERT_TRUE(doc.put_text_object("t"));
    ASSERT_TRUE(doc.update_text("t", text));
    auto heads = doc.heads();
    std::string edited = text;
    // Both strings have 14 characters and differ in the nine letters only, so the space and the
    // digits should keep their elements.
    edited.replace(edited.find("paragraph 1000"), 14, "PARAGRAPH 1000");
    edited.insert(edited.find("paragraph 1500"), "new line\n");
    ASSERT_TRUE(doc.update_text("t", edited));
    EXPECT_EQ(doc.text("t").value(), edited);
    auto changes = doc.changes_since(heads).value();
    ASSERT_EQ(changes.size(), 1u);
    // The limit is nine deletions and nine insertions for the capitals, plus nine insertions for
    // "new line\n": 27 operations in a text of 2000 lines.
    EXPECT_LE(changes[0].op_count(), 2u * 9 + 9);
}

TEST(Document, AVeryLargeEditIsSplitIntoChainedChanges)
{
    Document doc;
    ASSERT_TRUE(doc.put_text_object("t"));
    // Reading the heads puts the creation of the object in a change of its own, so the changes
    // counted below hold text insertions only.
    auto heads = doc.heads();
    std::string text((1 << 20) + 100, 'x');
    ASSERT_TRUE(doc.update_text("t", text));
    auto changes = doc.changes_since(heads).value();
    ASSERT_EQ(changes.size(), 2u);
    // The first change is filled to 2^20 operations and the remaining 100 go into the second,
    // which depends on the first so that peers apply them in order.
    EXPECT_EQ(changes[0].op_count(), 1u << 20);
    EXPECT_EQ(changes[1].deps(), std::vector { changes[0].hash() });
    Document copy;
    ASSERT_TRUE(copy.apply_changes(doc.changes_since({}).value()));
    EXPECT_EQ(copy.text("t").value(), text);
}

TEST(Document, EditsThatChangeNothingMakeNoChange)
{
    Document doc;
    ASSERT_TRUE(doc.put_str("k", "v"));
    ASSERT_TRUE(doc.put_text_object("t"));
    ASSERT_TRUE(doc.update_text("t", "text"));
    // This closes the three edits above into one change. The repeated put, the equal text and the
    // deletion of an absent key must then leave the heads alone.
    auto heads = doc.heads();
    ASSERT_TRUE(doc.put_str("k", "v"));
    ASSERT_TRUE(doc.update_text("t", "text"));
    ASSERT_TRUE(doc.del("missing"));
    EXPECT_EQ(doc.heads(), heads);
    EXPECT_EQ(all_changes(doc).size(), 1u);
}

TEST(Document, KeysAndValues)
{
    Document doc;
    for (const char* key : { "z", "é", "a", "B" })
        ASSERT_TRUE(doc.put_str(key, key));
    ASSERT_TRUE(doc.put_text_object("text"));
    // Keys are ordered by their UTF-8 bytes, not by alphabet: "B" is 0x42 and precedes "a" at
    // 0x61, and "é" starts with 0xc3 and comes after "z".
    EXPECT_EQ(doc.keys(), (std::vector<std::string> { "B", "a", "text", "z", "é" }));
    EXPECT_EQ(doc.get("é"), string("é"));
    EXPECT_EQ(doc.get("text")->kind, ValueKind::Text);
    // A new Text reads as an empty string, whereas a missing key is an error for text().
    EXPECT_EQ(doc.text("text").value(), "");
    EXPECT_FALSE(doc.get("nothing"));

    // A string replaced by a text object and back.
    ASSERT_TRUE(doc.put_text_object("a"));
    EXPECT_EQ(doc.get("a")->kind, ValueKind::Text);
    ASSERT_TRUE(doc.put_str("a", "plain"));
    EXPECT_EQ(doc.get("a"), string("plain"));
}

TEST(Document, RefusedEdits)
{
    Document doc;
    ASSERT_TRUE(doc.put_str("s", "string"));
    ASSERT_TRUE(doc.put_text_object("t"));
    ASSERT_TRUE(doc.update_text("t", "abc"));
    auto heads = doc.heads();

    EXPECT_EQ(doc.text("s").error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(doc.text("missing").error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(doc.update_text("s", "x").error().kind, ErrorKind::InvalidInput);
    // The text has three elements. Position 4 lies past its end, and deleting 2 from position 2
    // would reach past it too.
    EXPECT_EQ(doc.splice_text("t", 4, 0, "x").error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(doc.splice_text("t", 2, 2, "").error().kind, ErrorKind::InvalidInput);
    // Keys, values and text must all be valid UTF-8: ff cannot occur in it, c3 lacks its
    // continuation byte, and e2 82 is a three-byte sequence cut short.
    EXPECT_EQ(doc.put_str("k", "\xff").error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(doc.put_str("\xc3", "v").error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(doc.update_text("t", "\xe2\x82").error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(doc.set_actor({}).error().kind, ErrorKind::InvalidInput);
    // A refused edit must leave nothing behind, not even an empty change.
    EXPECT_EQ(doc.heads(), heads);
    EXPECT_EQ(doc.text("t").value(), "abc");

    // A position equal to the length is allowed and appends.
    ASSERT_TRUE(doc.splice_text("t", 3, 0, "d"));
    ASSERT_TRUE(doc.splice_text("t", 0, 2, "A"));
    EXPECT_EQ(doc.text("t").value(), "Acd");
}

TEST(Document, EditsStopWhereTheCountersEveryPeerAcceptsEnd)
{
    // A peer's change that takes the last 32-bit counter.
    test::ChangeSpec last = test::root_put();
    // The change has a single operation, so it uses counter 2^32 - 1 and the next edit would need
    // 2^32. A deletion needs an id of its own too, so it is refused like a put.
    last.start_op = test::uleb(0xffffffff);
    Document doc;
    ASSERT_TRUE(doc.apply_changes(std::vector { Change::parse(last.bytes()).value() }));
    auto heads = doc.heads();
    EXPECT_EQ(doc.put_str("k", "w").error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(doc.del("k").error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(doc.put_text_object("t").error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(doc.heads(), heads);
    EXPECT_EQ(doc.get("k"), string("v"));
}

TEST(Document, ChangesSinceHeads)
{
    Document doc;
    ASSERT_TRUE(doc.put_str("a", "1"));
    // Asking for the heads closes the first change. "b" and "c" are then committed together, and
    // "d" is closed by the next call that reads the changes, which makes three.
    auto first = doc.heads();
    ASSERT_TRUE(doc.put_str("b", "2"));
    ASSERT_TRUE(doc.put_str("c", "3"));
    doc.commit();
    ASSERT_TRUE(doc.put_str("d", "4"));

    EXPECT_EQ(all_changes(doc).size(), 3u);
    auto since = doc.changes_since(first).value();
    ASSERT_EQ(since.size(), 2u);
    EXPECT_EQ(since[0].op_count(), 2u);
    EXPECT_EQ(since[0].deps(), first);
    EXPECT_TRUE(doc.changes_since(doc.heads()).value().empty());

    ChangeHash unknown;
    unknown.bytes.fill(7);
    // Heads the document does not know are an error, not an empty answer.
    EXPECT_EQ(doc.changes_since(std::vector { unknown }).error().kind, ErrorKind::NotFound);
}

TEST(Document, ActorsNumberTheirChanges)
{
    Document doc;
    ASSERT_TRUE(doc.put_str("a", "1"));
    std::string first_actor = doc.actor_hex();
    // The open edit of "a" has to be closed under the old actor before the new one takes over.
    // Sequence numbers start again at 1 for the new actor.
    doc.set_actor_random();
    EXPECT_NE(doc.actor_hex(), first_actor);
    ASSERT_TRUE(doc.put_str("b", "2"));
    auto changes = all_changes(doc);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].actor_hex(), first_actor);
    EXPECT_EQ(changes[1].actor_hex(), doc.actor_hex());
    EXPECT_EQ(changes[1].seq(), 1u);
    EXPECT_EQ(changes[1].start_op(), 2u); // counters go on across actors
    EXPECT_EQ(changes[1].deps(), std::vector { changes[0].hash() });
}

TEST(Document, SaveAndLoad)
{
    Document doc = with_actor(0x05);
    ASSERT_TRUE(doc.put_str("title", "Notatki"));
    ASSERT_TRUE(doc.put_text_object("text"));
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "zażółć gęślą jaźń " + std::to_string(i) + "\n";
    ASSERT_TRUE(doc.update_text("text", text));
    doc.commit();
    // Positions count code points, not bytes: four of them remove "zażó", which is six bytes long.
    ASSERT_TRUE(doc.splice_text("text", 0, 4, "Z"));
    std::string saved = doc.save();
    EXPECT_LT(saved.size(), text.size() / 2); // the large change is stored compressed

    auto loaded = Document::load(saved);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->heads(), doc.heads());
    EXPECT_EQ(loaded->keys(), doc.keys());
    EXPECT_EQ(loaded->text("text").value(), doc.text("text").value());
    EXPECT_EQ(loaded->get("title"), string("Notatki"));
    // A loaded copy takes an actor of its own. If it shared the original's, both could give the
    // same ids to different operations.
    EXPECT_NE(loaded->actor_hex(), doc.actor_hex());
    auto original = all_changes(doc), reread = all_changes(*loaded);
    ASSERT_EQ(reread.size(), original.size());
    for (std::size_t i = 0; i < original.size(); ++i)
        EXPECT_EQ(reread[i].bytes(), original[i].bytes());

    // Saved again after loading, and after loading that: the same bytes.
    std::string again = loaded->save();
    EXPECT_EQ(again, saved);
    EXPECT_EQ(Document::load(again)->save(), saved);

    auto empty = Document::load("");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->keys().empty());
    EXPECT_TRUE(empty->heads().empty());
    // The empty document chunk, as every Automerge implementation writes it.
    EXPECT_EQ(test::hex(empty->save()), "856f4a83b81a9544000400000000");
}

TEST(Document, EditsOfALoadedDocumentMatchThoseOfTheOriginal)
{
    // The same edits made to a document and to a copy loaded from its save,
    // by the same actor, must make the same changes: a few edits close
    // together, and many spread over the whole text (looked up often enough
    // that the loaded copy indexes its text part way through).
    struct Edit {
        std::size_t position, deleted;
        const char* inserted;
    };
    std::vector<Edit> spread;
    // The multiplier scatters the positions over the first 5000 elements: 0, 2919, 838 and so on.
    // Deletions cycle through 0, 1 and 2, and every other edit inserts "ab", so the mix has pure
    // deletions, insertions, replacements and edits that do nothing.
    for (std::size_t i = 0; i < 60; ++i)
        spread.push_back({ (i * 7919) % 5000, i % 3, i % 2 ? "ab" : "" });
    for (const auto& edits : std::vector<std::vector<Edit>> {
             { { 2500, 1, "x" } },
             { { 0, 0, "head " }, { 1, 2, "" }, { 6000, 0, " tail" } },
             { { 100, 300, "" }, { 99, 0, "joined" } }, // across blocks
             spread,
         }) {
        Document doc = with_actor(0x07);
        ASSERT_TRUE(doc.put_text_object("t"));
        std::string text;
        for (int i = 0; text.size() < 6000; ++i)
            text += "line " + std::to_string(i) + "\n";
        ASSERT_TRUE(doc.update_text("t", text));
        // Saving closes the text into a change, so the edits below start a new one on both sides.
        auto loaded = Document::load(doc.save());
        ASSERT_TRUE(loaded);
        // Ids contain the actor, so the copy must take over the original's for the two histories
        // to have equal hashes. Its sequence numbers then continue from the loaded history.
        ASSERT_TRUE(loaded->set_actor(std::vector<std::uint8_t>(16, 0x07)));
        for (const auto& edit : edits) {
            // The text is ASCII throughout, so its size in bytes is also its number of elements.
            std::size_t size = doc.text("t").value().size();
            // Clamping keeps the splice within the text: position 6000 becomes its end if earlier
            // edits left it shorter.
            std::size_t position = std::min(edit.position, size);
            std::size_t deleted = std::min(edit.deleted, size - position);
            ASSERT_TRUE(doc.splice_text("t", position, deleted, edit.inserted));
            ASSERT_TRUE(loaded->splice_text("t", position, deleted, edit.inserted));
        }
        // The time is part of a change's bytes, so both commits need the same one.
        doc.commit({ .time = 1700000000 });
        loaded->commit({ .time = 1700000000 });
        EXPECT_EQ(loaded->text("t").value(), doc.text("t").value());
        EXPECT_EQ(loaded->heads(), doc.heads());
        EXPECT_EQ(loaded->save(), doc.save());
    }
}

TEST(Document, ALongHistoryOfSeveralActorsLoadsBack)
{
    // Thousands of operations of three actors, interleaved in the text; two
    // of them edit concurrently, so their counters overlap.
    Document doc = with_actor(0x01);
    ASSERT_TRUE(doc.put_text_object("t"));
    std::string text;
    for (int i = 0; text.size() < 3000; ++i)
        text += std::to_string(i) + " ";
    ASSERT_TRUE(doc.update_text("t", text));
    const auto base = all_changes(doc);
    for (std::uint8_t actor : { 0x02, 0x03 }) {
        // Each of the two starts from the base alone and does not see the other's edits, so both
        // count on from the same number.
        Document other = with_actor(actor);
        ASSERT_TRUE(other.apply_changes(base));
        // Actor 2 replaces the even positions and actor 3 the odd ones. Each splice removes one
        // element and adds one, so positions do not shift. That makes 1500 splices, or 3000
        // operations, for each actor.
        for (std::size_t at = actor - 2; at < 3000; at += 2)
            ASSERT_TRUE(other.splice_text("t", at, 1, actor == 0x02 ? "b" : "c"));
        ASSERT_TRUE(doc.apply_changes(all_changes(other)));
    }
    std::string saved = doc.save();
    auto loaded = Document::load(saved);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->heads(), doc.heads());
    EXPECT_EQ(loaded->text("t").value(), doc.text("t").value());
    EXPECT_EQ(loaded->save(), saved);
}

TEST(Document, QueuedChangesWaitForTheirDependencies)
{
    Document source;
    std::vector<Change> chain;
    std::vector<ChangeHash> heads;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(source.put_str("k", std::to_string(i)));
        // `heads` still holds the state before this put, so the call returns just the one new
        // change.
        chain.push_back(source.changes_since(heads).value().at(0));
        heads = source.heads();
    }
    Document doc;
    ASSERT_TRUE(doc.apply_changes(std::vector { chain[3], chain[2] }));
    // The change at index 3 waits for the one at index 2, which is queued as well, so only the
    // dependency that is not at hand is reported.
    EXPECT_EQ(doc.missing_deps(), std::vector { chain[1].hash() });
    EXPECT_FALSE(doc.get("k"));

    // Saved and loaded, the queue stays.
    auto loaded = Document::load(doc.save());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->missing_deps(), std::vector { chain[1].hash() });
    ASSERT_TRUE(loaded->apply_changes(std::vector { chain[1] }));
    // The new arrival cannot be applied either; it joins the queue and what is missing moves one
    // step back.
    EXPECT_EQ(loaded->missing_deps(), std::vector { chain[0].hash() });
    // The first change releases the whole queue, in dependency order, so the value of the last put
    // shows.
    ASSERT_TRUE(loaded->apply_changes(std::vector { chain[0] }));
    EXPECT_TRUE(loaded->missing_deps().empty());
    EXPECT_EQ(loaded->get("k"), string("3"));
    EXPECT_EQ(loaded->heads(), source.heads());
}

} // namespace
} // namespace tavrik_automerge
