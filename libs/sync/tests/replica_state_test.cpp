/*
 * Checks the stored form of a replica's state and the function that puts a file on disk. States
 * are built in memory, written with `write_state` and compared with golden files byte for byte;
 * `read_state` must accept those files, tolerate some variations and refuse others with a message
 * that gives the position. Documents inside a state travel as base64 text through `save` and
 * `load`. The `atomic` tests work in a temporary folder and inject faults at single steps to see
 * what is left behind.
 */
#include "tavrik_sync/replica.h"

#include "tavrik_automerge/automerge.h"
#include "tavrik_common/digest.h"
#include "tavrik_platform/fault_injection.h"
#include "tavrik_platform/file.h"
#include "tavrik_platform/fs.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace tavrik_sync::replica;
using tavrik_platform::FaultPoint;
using tavrik_platform::ScopedFault;
namespace fs = std::filesystem;
using tavrik_sync::testing::read_file;

namespace {

const fs::path GOLDEN = TAVRIK_REPLICA_GOLDEN_DIR;

// Sets just the names that tie a state to its notebook and device. The rest stays at its defaults,
// which are written as version 1, cursor "0", sequence 0, empty collections and not published.
State new_state()
{
    State state;
    state.binding = { "S", "U", "N", "R" };
    state.device_id = "D";
    return state;
}

// The state the full golden file holds.
State full_state()
{
    // Changing a value here also changes what is written, so the golden file has to change with
    // it.
    State state;
    state.binding = { "https://sync.example.com", "u-1", "6f1c2d3e-4b5a-4c7d-8e9f-0a1b2c3d4e5f", "editor" };
    state.device_id = "dev-1";
    state.cursor = "42";
    state.sequence = 17;
    const std::string ab_hash = tavrik_sync::hash("AB");
    Intent intent;
    // Between them the actions have both optional members set and empty, and the last one carries
    // the directory flag. The second member holds either a hash or the word "directory".
    intent.actions = {
        { "notes/b.md", std::nullopt, "QUJD", false },
        { "notes/a.md", ab_hash, std::nullopt, false },
        { "notes", "directory", std::nullopt, true },
    };
    intent.doc = "QUJD";
    intent.path = "notes/b.md";
    state.files["0b6e-a"] = { "QUJD", "QUI=", "notes/a.md", ab_hash, intent };
    // A replica with nothing but defaults, so that its optional members are written as null.
    state.files["Zed"] = {};
    // The key has a control character, a quote, a backslash and a newline, each of which needs an
    // escape in JSON. The path has a letter outside ASCII.
    state.files["z\x01\"\\\n"] = { "", "", "caf\xC3\xA9", "directory", std::nullopt };
    // The payload is free JSON, so it mixes a negative number, a fraction, a boolean, null and an
    // escaped tab. The local sequence is text here, unlike the numeric sequence of the state.
    state.pending.push_back({ "5e0c8a1b-2d3f-4a5b-9c6d-7e8f9a0b1c2d", "17",
        Json::parse(R"({"kind":"change","n":[1,-2,0.5,true,null],"text":"tab\there"})") });
    Chunks chunks { "0b6e-a", 11, {} };
    // Goes up to 10 because that is where the order of numbers and of texts parts: as text, "10"
    // would come before "2".
    for (std::uint64_t i = 0; i <= 10; ++i)
        chunks.parts[i] = tavrik_common::base64_encode(std::string(1, char(i)));
    state.chunks["00ff"] = chunks;
    state.published = true;
    return state;
}

// Gives each test a new folder of its own and removes it afterwards, so files left by one test
// cannot affect the next.
class TemporaryFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this must be an array that can
        // be changed and not a pointer to a literal.
        char name[] = "/tmp/tavrik-replica-state-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        folder = name;
    }
    void TearDown() override { fs::remove_all(folder); }

    // Lists the bare names in a folder. The order of a directory_iterator is unspecified, hence
    // the sort; a temporary file left behind shows up as an extra name.
    std::vector<std::string> names(const fs::path& at) const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(at))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    fs::path folder;
};

} // namespace

TEST(ReplicaState, WritesTheGoldenForms)
{
    EXPECT_EQ(write_state(new_state()), read_file(GOLDEN / "new_state.json"));
    EXPECT_EQ(write_state(full_state()), read_file(GOLDEN / "full_state.json"));
    // Reading a golden file and writing it again must give the same bytes, so nothing is lost or
    // reordered on the way.
    for (const char* name : { "new_state.json", "full_state.json" }) {
        const std::string golden = read_file(GOLDEN / name);
        auto read = read_state(golden);
        ASSERT_TRUE(read) << name << ": " << read.error();
        EXPECT_EQ(write_state(*read), golden) << name;
    }
    // Compares the values themselves, where the loop above sees only their written form.
    EXPECT_EQ(read_state(read_file(GOLDEN / "full_state.json")).value(), full_state());
}

TEST(ReplicaState, ReadsWhatTheFormAllows)
{
    // The texts below are put together from this head, a `files` member and the tail. The head
    // ends with a comma and the tail begins with one, so only the member itself goes between them.
    const std::string base = R"({"version":1,"binding":{"server":"S","user_id":"U","notebook_id":"N","role":"R"},)"
                             R"("device_id":"D","cursor":"0","sequence":0,)";
    const std::string tail = R"(,"pending":[],"chunks":{},"published":false})";

    // Optional fields left out read as null; blanks between tokens are fine.
    auto sparse = read_state(base + R"("files":{"e":{"doc":"","disk_doc":""}})" + tail);
    ASSERT_TRUE(sparse) << sparse.error();
    EXPECT_EQ(sparse->files.at("e"), FileReplica {});
    // Members that were left out are written as explicit nulls, so the result is longer than what
    // was read.
    EXPECT_EQ(write_state(*sparse), base + R"("files":{"e":{"doc":"","disk_doc":"","disk_path":null,)"
                                           R"("disk_hash":null,"intent":null}})" + tail);

    // A member written by a later version is read and dropped on writing.
    auto extra = read_state(R"( { "later" : {"x":[1,{"y":null}]}, )" + base.substr(1) + R"("files":{})" + tail + "\n");
    ASSERT_TRUE(extra) << extra.error();
    // The blanks and the `later` member are gone, and what remains equals the defaults of a new
    // state.
    EXPECT_EQ(write_state(*extra), write_state(new_state()));

    // A repeated member of a map keeps the last.
    auto repeated = read_state(base + R"("files":{"e":{"doc":"QQ==","disk_doc":""},"e":{"doc":"Qg==","disk_doc":""}})" + tail);
    ASSERT_TRUE(repeated) << repeated.error();
    EXPECT_EQ(repeated->files.size(), 1u);
    EXPECT_EQ(repeated->files.at("e").doc, "Qg==");
    // Part numbers are strings in JSON but numeric keys in memory. Number 1 comes twice and keeps
    // "b", and number 0 sorts first although it was read last. The text spells out its own ending,
    // because the shared tail has empty chunks.
    auto parts = read_state(base + R"("files":{},"pending":[],"chunks":{"h":{"entity":"e","count":2,)"
                                   R"("parts":{"1":"a","1":"b","0":"c"}}},"published":false})");
    ASSERT_TRUE(parts) << parts.error();
    EXPECT_EQ(parts->chunks.at("h").parts, (std::map<std::uint64_t, std::string> { { 0, "c" }, { 1, "b" } }));

    // Widths: the largest values that fit.
    auto widest = read_state(R"({"version":4294967295,"binding":{"server":"S","user_id":"U","notebook_id":"N",)"
                             R"("role":"R"},"device_id":"D","cursor":"0","sequence":18446744073709551615,"files":{})"
        + tail);
    ASSERT_TRUE(widest) << widest.error();
    // These are the limits of 32 and 64 unsigned bits. Reading does not insist on version 1; any
    // number that fits is kept.
    EXPECT_EQ(widest->version, 4294967295u);
    EXPECT_EQ(widest->sequence, 18446744073709551615ull);

    // Escapes in texts.
    auto escaped = read_state(base + R"("files":{"\u00e9\ud83d\ude00\/\t":{"doc":"","disk_doc":""}})" + tail);
    ASSERT_TRUE(escaped) << escaped.error();
    EXPECT_EQ(escaped->files.begin()->first, "\xC3\xA9\xF0\x9F\x98\x80/\t");
}

TEST(ReplicaState, RefusesWhatTheFormDoesNot)
{
    const std::string binding = R"("binding":{"server":"S","user_id":"U","notebook_id":"N","role":"R"})";
    const std::string head = R"({"version":1,)" + binding + R"(,"device_id":"D","cursor":"0","sequence":0,)";
    const std::string tail = R"(,"pending":[],"chunks":{},"published":false})";
    struct Case {
        std::string text;
        const char* message;
    };
    // A repeated member of a struct is an error, although a repeated key of a map is not. Numbers
    // are strict: 1.0 is no integer here, and 4294967296 is one more than 32 bits hold. The last
    // case puts the deep nesting into an unknown member, so the depth limit also holds for values
    // that are skipped.
    const Case cases[] = {
        { head + R"("files":{},"pending":[],"chunks":{}})", "missing field `published`" },
        { R"({"version":1,"binding":{"server":"S","user_id":"U","notebook_id":"N"},"device_id":"D","cursor":"0",)"
          R"("sequence":0,"files":{})" + tail,
            "missing field `role`" },
        { head + R"("files":{"e":{"doc":""}})" + tail, "missing field `disk_doc`" },
        { head + R"("files":{"e":{"doc":"","disk_doc":"","intent":{"doc":""}}})" + tail, "missing field `actions`" },
        { head + R"("files":{"e":{"doc":"","disk_doc":"","intent":{"actions":[{"path":"a"}],"doc":""}}})" + tail,
            "missing field `directory`" },
        { head + R"("files":{},"pending":[{"operation_id":"o","local_sequence":17,"payload":{}}],"chunks":{},)"
                 R"("published":false})",
            "invalid type: integer `17`, expected a string" },
        { R"({"version":1.0,)" + binding + R"(,"device_id":"D","cursor":"0","sequence":0,"files":{})" + tail,
            "invalid type: floating point `1.0`, expected u32" },
        { R"({"version":4294967296,)" + binding + R"(,"device_id":"D","cursor":"0","sequence":0,"files":{})" + tail,
            "invalid value: integer `4294967296`, expected u32" },
        { R"({"version":-1,)" + binding + R"(,"device_id":"D","cursor":"0","sequence":0,"files":{})" + tail,
            "invalid value: integer `-1`, expected u32" },
        { head + R"("files":{"e":{"doc":"","doc":"","disk_doc":""}})" + tail, "duplicate field `doc`" },
        { R"({"version":1,"version":1,)" + binding + R"(,"device_id":"D","cursor":"0","sequence":0,"files":{})" + tail,
            "duplicate field `version`" },
        { head + R"("files":{},"pending":[],"chunks":{"h":{"entity":"e","count":1,"parts":{"x":"a"}}},)"
                 R"("published":false})",
            "invalid value: string \"x\", expected u64" },
        { head + R"("files":[])" + tail, "invalid type: sequence, expected a map" },
        { head + R"("files":{})" + tail + " x", "trailing characters" },
        { head + R"("files":{"e":{"doc":"\ud800","disk_doc":""}})" + tail, "lone leading surrogate in hex escape" },
        { head + "\"files\":{\"\xFF\":{}}" + tail, "invalid unicode code point" },
        { "", "EOF while parsing a value" },
        { "[]", "invalid type: sequence, expected struct State" },
        { std::string(200, '['), "recursion limit exceeded" },
        { R"({"x":)" + std::string(200, '[') + std::string(200, ']') + "}", "recursion limit exceeded" },
    };
    for (const auto& c : cases) {
        auto read = read_state(c.text);
        ASSERT_FALSE(read) << c.text;
        // Only the beginning is compared, because the reader adds the position to its message; the
        // next check makes sure that it does.
        EXPECT_TRUE(read.error().message.starts_with(c.message)) << read.error().message << "\n" << c.text;
        EXPECT_NE(read.error().message.find(" at line "), std::string::npos) << read.error().message;
    }
}

TEST(ReplicaState, DocumentTextForm)
{
    // An empty text stands for an empty document and is not an error, so a replica with default
    // texts can be loaded.
    auto empty = load("");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->keys().empty());
    EXPECT_TRUE(empty->heads().empty());

    // The first lacks its padding, the second has leftover bits that are not zero, and the third
    // has characters outside the alphabet. A lenient decoder might accept the first two, and then
    // one document could have several texts.
    for (const char* text : { "QQ", "QR==", "not base64!" }) {
        auto refused = load(text);
        ASSERT_FALSE(refused) << text;
        EXPECT_EQ(refused.error().message, "Invalid base64 text");
    }
    // Canonical base64 of bytes that are no document: the library's message.
    auto junk = load("QUJD");
    ASSERT_FALSE(junk);
    // The wording belongs to the library, so the test asks only that the failure comes from a
    // later step than the base64 check.
    EXPECT_NE(junk.error().message, "Invalid base64 text");

    // Two commits give the document some history, so that comparing heads after loading means more
    // than comparing an empty document.
    tavrik_automerge::Document document;
    ASSERT_TRUE(document.put_str("deleted", "false"));
    ASSERT_TRUE(document.put_text_object("text"));
    document.commit();
    ASSERT_TRUE(document.put_str("path", "notes/a.md"));
    document.commit();
    const std::string text = save(document);
    EXPECT_TRUE(tavrik_common::base64_decode_strict(text));
    auto loaded = load(text);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->heads(), document.heads());
    EXPECT_EQ(loaded->keys(), document.keys());
    // Loading and saving without a change gives the same text again.
    EXPECT_EQ(save(*loaded), text);

    EXPECT_EQ(value(*loaded, "deleted").value(), std::optional<std::string>("false"));
    EXPECT_EQ(value(*loaded, "path").value(), std::optional<std::string>("notes/a.md"));
    // Only plain strings are returned. A text object counts as no value, just like a missing key,
    // and neither is an error: the result succeeds and holds nothing.
    EXPECT_EQ(value(*loaded, "text").value(), std::nullopt);
    EXPECT_EQ(value(*loaded, "missing").value(), std::nullopt);
}

using AtomicWrite = TemporaryFolder;

TEST_F(AtomicWrite, ReplacesKeepingModeAndMakingFolders)
{
    const fs::path target = folder / "a" / "b" / "state.json";
    ASSERT_TRUE(atomic(target, "one")) << "missing folders are made";
    EXPECT_EQ(read_file(target), "one");

    // Sets a mode on purpose, so that the check after the second write shows the replacement
    // taking over the mode of the file it replaces.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(atomic(target, "two"));
    EXPECT_EQ(read_file(target), "two");
    EXPECT_EQ(tavrik_platform::status_no_follow(target)->permissions, 0640u);
    // The target is the only name left, so the temporary file did not stay beside it.
    EXPECT_EQ(names(target.parent_path()), std::vector<std::string> { "state.json" });

    // A bare file name has an empty parent path, and this is refused instead of being taken as the
    // current folder.
    auto bare = atomic("state.json", "x");
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().message, "Missing parent");
}

TEST_F(AtomicWrite, AFailureLeavesTheOldContentAndNoTemporaryFile)
{
    const fs::path target = folder / "state.json";
    ASSERT_TRUE(atomic(target, "old"));
    struct Case {
        FaultPoint point;
        const char* message;
    };
    // One fault for each step before the new file takes the target's place. Only a failed rename
    // puts words of its own before the system's message.
    const Case cases[] = {
        { FaultPoint::Create, "No space left on device" },
        { FaultPoint::Write, "No space left on device" },
        { FaultPoint::Sync, "No space left on device" },
        { FaultPoint::Rename, "failed to persist temporary file: No space left on device" },
    };
    for (const auto& c : cases) {
        // The fault lasts until the end of this round, so the next one starts with its own fault
        // only.
        ScopedFault fault(c.point, ENOSPC);
        auto written = atomic(target, "new");
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message, c.message);
        // Wherever the write stops, a reader still finds the complete old content.
        EXPECT_EQ(read_file(target), "old");
        EXPECT_EQ(names(folder), std::vector<std::string> { "state.json" });
    }
    // The folder "new" does not exist, so the write has to make it first and fails there, before
    // any file is created.
    ScopedFault fault(FaultPoint::MakeDirectory, EACCES);
    auto nested = atomic(folder / "new" / "state.json", "x");
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().message, "Permission denied");
}

TEST_F(AtomicWrite, FlushesTheFolderAfterTheRename)
{
    const fs::path target = folder / "state.json";
    // The second flush is the folder's: failing it shows it happens, after
    // the rename (the new content is in place).
    std::vector<std::string> seen;
    {
        // The fault can also be a function that is asked at each flush: it returns the error to
        // raise, or 0 to let the call go on. The count lives in the lambda, which is why it is
        // mutable.
        ScopedFault fault(FaultPoint::Sync, [&, calls = 0]() mutable {
            ++calls;
            // Records what a reader would see at that moment; "" stands for a target that does not
            // exist yet.
            seen.push_back(fs::exists(target) ? read_file(target) : "");
            return calls == 2 ? EIO : 0;
        });
        auto written = atomic(target, "new");
        // An error from this last step is reported although the new content is already in place. A
        // caller must therefore not take a failure as proof that the old content is still there.
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message, "Input/output error");
    }
    // At the first flush the target is missing, so the rename has not happened; at the second it
    // holds the new content.
    EXPECT_EQ(seen, (std::vector<std::string> { "", "new" }));
    EXPECT_EQ(read_file(target), "new");
}

// What the fuzz target checks, on cuts and one-byte changes of the golden
// file: no crash, every cut refused, and whatever reads writes back stably.
TEST(ReplicaState, CutsAndChangedBytesOfTheGoldenFile)
{
    const std::string golden = read_file(GOLDEN / "full_state.json");
    // Stops one short of the full size, so each text tried is a true beginning of the file. This
    // relies on the golden file ending with its closing brace: if it ended with a newline, the cut
    // before that would still read.
    for (std::size_t size = 0; size < golden.size(); ++size)
        EXPECT_FALSE(read_state(std::string_view(golden).substr(0, size))) << size;
    int accepted = 0;
    for (std::size_t at = 0; at < golden.size(); ++at) {
        // Mostly characters with a meaning in JSON, plus a digit, a blank and 0xFF, which cannot
        // occur in UTF-8. Each is tried at each position.
        for (char byte : { '"', '{', '}', '\\', '0', ',', ' ', '\xFF' }) {
            std::string changed = golden;
            changed[at] = byte;
            auto read = read_state(changed);
            // A refusal is a good outcome here; only texts that still read have more to show.
            if (!read)
                continue;
            ++accepted;
            const std::string written = write_state(*read);
            auto again = read_state(written);
            ASSERT_TRUE(again) << at << ": " << again.error();
            // Compared with the first writing and not with the changed text, which may hold blanks
            // or unknown members that writing drops.
            EXPECT_EQ(write_state(*again), written) << at;
        }
    }
    // Without at least one accepted text the checks on writing back would not have run, and the
    // test would pass without showing anything about them.
    EXPECT_GT(accepted, 0);
}
