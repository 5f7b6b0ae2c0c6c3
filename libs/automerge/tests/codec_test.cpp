// LEB128 numbers and column encodings, against forms the reference
// implementation writes.
#include "encoding.h"
#include "tavrik_automerge/automerge.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <optional>

namespace tavrik_automerge {
namespace {

using namespace detail;
using test::hex;
using test::unhex;

// Each value is written, compared with its expected bytes and read back; at_end() makes sure the
// reader took the whole number and left nothing over.
TEST(Leb128, ShortestFormsRoundTrip)
{
    struct Case {
        std::uint64_t value;
        const char* hex;
    };
    // Each byte carries seven bits, lowest first, with the top bit set while more follow. 300 is 2
    // * 128 + 44, so it becomes 0x2c | 0x80 = ac, then 02. UINT64_MAX fills nine bytes with 63
    // bits and leaves one bit for the tenth.
    for (auto [value, expected] : std::vector<Case> { { 0, "00" }, { 127, "7f" }, { 128, "8001" }, { 300, "ac02" },
             { UINT64_MAX, "ffffffffffffffffff01" } }) {
        std::string out;
        write_uleb(out, value);
        EXPECT_EQ(hex(out), expected);
        Reader reader(out);
        Failure failure;
        std::uint64_t read = 0;
        EXPECT_TRUE(reader.read_uleb(read, failure));
        EXPECT_EQ(read, value);
        EXPECT_TRUE(reader.at_end());
    }
    struct SignedCase {
        std::int64_t value;
        const char* hex;
    };
    // In the signed form bit 6 of the last byte is the sign. 63 fits in 3f, but 64 alone would be
    // 40, which reads as -64, so it needs a second byte: c0 00. In the same way -65 takes bf 7f.
    for (auto [value, expected] : std::vector<SignedCase> { { 0, "00" }, { -1, "7f" }, { 63, "3f" }, { 64, "c000" },
             { -64, "40" }, { -65, "bf7f" }, { INT64_MAX, "ffffffffffffffffff00" },
             { INT64_MIN, "8080808080808080807f" } }) {
        std::string out;
        write_sleb(out, value);
        EXPECT_EQ(hex(out), expected);
        Reader reader(out);
        Failure failure;
        std::int64_t read = 0;
        EXPECT_TRUE(reader.read_sleb(read, failure));
        EXPECT_EQ(read, value);
        EXPECT_TRUE(reader.at_end());
    }
}

TEST(Leb128, MalformedNumbersAreRefused)
{
    struct Case {
        const char* hex;
        bool is_signed;
        const char* message;
    };
    // What counts as padding depends on the sign: ff 00 is an overlong 127 when unsigned, but the
    // shortest 127 when signed, whereas signed ff 7f is a padded -1. The tenth byte starts at bit
    // 63, so it has room for one bit: 02 overflows when unsigned, and when signed only the sign
    // extensions 00 and 7f fit, so 01 and 7e overflow.
    for (auto [bytes, is_signed, message] : std::vector<Case> {
             { "80", false, "truncated" },
             { "8000", false, "overlong" },
             { "ff00", false, "overlong" },
             { "ffffffffffffffffff02", false, "overflows" },
             { "ffffffffffffffffff8100", false, "overflows" },
             { "8000", true, "overlong" },
             { "ff7f", true, "overlong" },
             { "80808080808080808000", true, "overlong" },
             { "ffffffffffffffffff01", true, "overflows" },
             { "ffffffffffffffffff7e", true, "overflows" },
             { "", true, "truncated" },
         }) {
        std::string data = unhex(bytes);
        Reader reader(data);
        Failure failure;
        bool ok = false;
        if (is_signed) {
            std::int64_t value;
            ok = reader.read_sleb(value, failure);
        } else {
            std::uint64_t value;
            ok = reader.read_uleb(value, failure);
        }
        EXPECT_FALSE(ok) << bytes;
        // Matching a part of the message leaves its wording free, but keeps the kinds of failure
        // apart.
        EXPECT_NE(failure.message.find(message), std::string::npos) << bytes << ": " << failure.message;
    }
}

using Ints = std::vector<std::optional<std::uint64_t>>;

std::string encode_uints(const Ints& values)
{
    RleEncoder<UIntCodec> encoder;
    for (const auto& value : values) {
        if (value)
            encoder.append(*value);
        else
            encoder.append_null();
    }
    return encoder.finish();
}

Ints decode_uints(std::string_view data)
{
    RleDecoder<UIntCodec> decoder(data);
    Ints out;
    Failure failure;
    std::uint64_t value = 0;
    bool null = false;
    // next() returns false at the end of the data as well as on an error, so only the check of
    // `failure` after the loop tells the two apart.
    while (decoder.next(value, null, failure))
        out.push_back(null ? std::nullopt : std::optional(value));
    EXPECT_FALSE(failure.failed()) << failure.message;
    return out;
}

TEST(Columns, RunLengthEncodingMatchesTheReference)
{
    constexpr auto N = std::nullopt;
    struct Case {
        Ints values;
        const char* hex;
    };
    // A positive signed count is followed by one value to repeat, a negative one by that many
    // literals, and 0 by a count of nulls. The third case gives 7f 00 (one literal), 02 16 and 02
    // 46 (two runs), then 7a, which is -6, and the six values that have no equal neighbour.
    for (const auto& [values, expected] : std::vector<Case> {
             { { N, 0 }, "00017f00" },
             { { 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, "7f040a01" },
             { { 0, 0x16, 0x16, 0x46, 0x46, 0x36, 0x46, 0x36, 0x46, 0x16, 0x26 }, "7f00021602467a364636461626" },
             { { 1 }, "7f01" },
             { { 2, 2 }, "0202" },
             { { 5, N, N }, "7f050002" },
             { { N, N, N }, "" }, // a column of nulls only is left out
             { {}, "" },
         }) {
        EXPECT_EQ(hex(encode_uints(values)), expected);
        // A column of nulls encodes to nothing, so its length cannot be read back from the bytes;
        // cases without bytes are checked in one direction only.
        if (*expected) {
            EXPECT_EQ(decode_uints(unhex(expected)), values);
        }
    }
}

TEST(Columns, DeltaBooleanAndStringColumns)
{
    DeltaEncoder delta;
    // The column stores differences, run-length encoded. After the null (00 01) they are 0, 5 and
    // then eight times 1, hence the two literals 7e 00 05 and the run 08 01. The null does not
    // move the running value.
    delta.append_null();
    for (std::uint64_t v : { 0, 5, 6, 7, 8, 9, 10, 11, 12, 13 })
        delta.append(v);
    std::string delta_bytes = delta.finish();
    EXPECT_EQ(hex(delta_bytes), "00017e00050801");
    DeltaDecoder delta_decoder(delta_bytes);
    Failure failure;
    std::uint64_t value = 0;
    bool null = false;
    ASSERT_TRUE(delta_decoder.next(value, null, failure));
    EXPECT_TRUE(null);
    for (std::uint64_t expected : { 0, 5, 6, 7, 8, 9, 10, 11, 12, 13 }) {
        ASSERT_TRUE(delta_decoder.next(value, null, failure));
        EXPECT_EQ(value, expected);
    }
    EXPECT_TRUE(delta_decoder.done());

    struct BoolCase {
        std::vector<bool> values;
        const char* hex;
    };
    // Booleans are stored as the lengths of alternating runs, beginning with false. A column that
    // starts with true therefore opens with an empty run: 00 01.
    for (const auto& [values, expected] : std::vector<BoolCase> {
             { { false, true, true, true, true, true, true, true, true, true, true }, "010a" },
             { { true }, "0001" },
             { { false, false, false }, "03" },
             { { false, true, false }, "010101" },
             { {}, "" },
         }) {
        BooleanEncoder encoder;
        for (bool b : values)
            encoder.append(b);
        std::string bytes = encoder.finish();
        EXPECT_EQ(hex(bytes), expected);
        BooleanDecoder decoder(bytes);
        std::vector<bool> decoded;
        bool b = false;
        // The size bound ends the loop after as many values as were put in, whatever the decoder
        // returns beyond them.
        while (decoder.next(b, failure) && decoded.size() < values.size())
            decoded.push_back(b);
        EXPECT_EQ(decoded, values);
    }

    RleEncoder<StringCodec> strings;
    // A string is its length and its bytes: 7f (one literal), 04, "text", then 00 0a for the ten
    // nulls.
    strings.append("text");
    for (int i = 0; i < 10; ++i)
        strings.append_null();
    EXPECT_EQ(hex(strings.finish()), "7f0474657874000a");
}

// Runs appended whole give the bytes of appending their values one by one,
// after whatever the column held before (empty, nulls, a run, literals).
TEST(Columns, RunsAppendedWholeEncodeAsSingleValues)
{
    constexpr auto N = std::nullopt;
    // Several starts end in 5, the value appended in bulk below, so the encoder has to take its
    // last literal back into the new run: { 2, 5 } and two more 5s must give the literal 2 and a
    // run of three.
    const std::vector<Ints> befores { {}, { N, N }, { 7, 7 }, { 3, 4 }, { 4, 3, 5 }, { 5 }, { 2, 5 } };
    for (const Ints& before : befores) {
        // A count of 0 must leave no trace in the column, and 1 must not be written as a run of
        // its own.
        for (std::uint64_t count : { 0, 1, 2, 3, 40 }) {
            for (std::optional<std::uint64_t> value : { std::optional<std::uint64_t>(5), std::optional<std::uint64_t>() }) {
                Ints one_by_one = before;
                one_by_one.insert(one_by_one.end(), count, value);
                // The 9 differs from what precedes it, so it closes the open run and shows that
                // the encoder's state after the bulk call is right, not just the bytes so far.
                one_by_one.push_back(9);
                RleEncoder<UIntCodec> whole;
                for (const auto& v : before)
                    v ? whole.append(*v) : whole.append_null();
                value ? whole.append_n(*value, count) : whole.append_null_n(count);
                whole.append(9);
                EXPECT_EQ(hex(whole.finish()), hex(encode_uints(one_by_one)))
                    << ::testing::PrintToString(before) << " then " << count;
            }

            // Ascending values after the same start, and a boolean run.
            DeltaEncoder ascending, single;
            for (const auto& v : before) {
                v ? ascending.append(*v) : ascending.append_null();
                v ? single.append(*v) : single.append_null();
            }
            // After a 5 the first difference, 6 - 5, is 1 like those within the ascending run and
            // must merge with them; after 7 it is -1 and must stay apart.
            ascending.append_ascending(6, count);
            for (std::uint64_t i = 0; i < count; ++i)
                single.append(6 + i);
            // The closing 2 is stored relative to the last value of the run, so it also checks the
            // running value: after 6, 7, 8 the difference must be -6.
            ascending.append(2);
            single.append(2);
            EXPECT_EQ(hex(ascending.finish()), hex(single.finish())) << ::testing::PrintToString(before) << " then " << count;

            for (bool flag : { false, true }) {
                BooleanEncoder bulk, each;
                for (const auto& v : before) {
                    // Odd numbers become true, even ones and nulls false, so the starts end in
                    // either value and the bulk run both extends an open run and begins a new one.
                    bulk.append(v.value_or(0) % 2 == 1);
                    each.append(v.value_or(0) % 2 == 1);
                }
                bulk.append_n(flag, count);
                for (std::uint64_t i = 0; i < count; ++i)
                    each.append(flag);
                bulk.append(false);
                each.append(false);
                EXPECT_EQ(hex(bulk.finish()), hex(each.finish()));
            }
        }
    }
}

// A change the reference wrote (actor aa..., time 0, root put k = "v").
constexpr const char* REFERENCE_PUT
    = "856f4a83ef4bc8cc012f0010aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa0101000000061503340142025602570170027f016b017f017f16767f00";

TEST(Changes, ReferenceChangeParsesAndIsReproducedByteForByte)
{
    auto change = Change::parse(unhex(REFERENCE_PUT));
    ASSERT_TRUE(change) << change.error().message;
    // The first four bytes of the hash, ef4bc8cc, are also the checksum that follows the four
    // magic bytes of the chunk.
    EXPECT_EQ(change->hash().hex(), "ef4bc8cc9b18885b65faddbc67b0fe9cc42a11ef035dd302caad451186b99509");
    EXPECT_EQ(change->actor_hex(), std::string(32, 'a'));
    EXPECT_EQ(change->seq(), 1u);
    EXPECT_EQ(change->start_op(), 1u);
    EXPECT_EQ(change->time(), 0);
    EXPECT_EQ(change->op_count(), 1u);
    EXPECT_TRUE(change->deps().empty());

    // The actor and the time are part of the encoded change, so both are pinned to the reference's
    // values; otherwise neither bytes nor hash could match.
    Document doc;
    ASSERT_TRUE(doc.set_actor(std::vector<std::uint8_t>(16, 0xaa)));
    ASSERT_TRUE(doc.put_str("k", "v"));
    doc.commit({ .time = 0 });
    auto changes = doc.changes_since({}).value();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(hex(changes[0].bytes()), REFERENCE_PUT);
}

TEST(Changes, ReferenceMarkChangeParses)
{
    // A text with a bold mark from the reference: mark operations are
    // insertions with the expand and mark-name columns.
    const char* mark = "856f4a8333f81245016901bc7c93b2e6fdc0c6971f510780d8f1ab0fcf4c43daec8b03748c2f8521690b1410aaaaaa"
                       "aaaaaaaaaaaaaaaaaaaaaaaaaa02080000000a01020202110213023402420256037002940102a50108020002010200"
                       "0202000202077e0200020000027f04626f6c640001";
    auto change = Change::parse(unhex(mark));
    ASSERT_TRUE(change) << change.error().message;
    // One mark takes two operations, one where it begins and one where it ends.
    EXPECT_EQ(change->op_count(), 2u);
    EXPECT_EQ(change->seq(), 2u);
}

TEST(ChangeHash, HexRoundTrip)
{
    // Upper-case digits are accepted, but hex() writes lower case.
    auto hash = ChangeHash::from_hex("EF4BC8CC9B18885B65FADDBC67B0FE9CC42A11EF035DD302CAAD451186B99509");
    ASSERT_TRUE(hash);
    EXPECT_EQ(hash->hex(), "ef4bc8cc9b18885b65faddbc67b0fe9cc42a11ef035dd302caad451186b99509");
    EXPECT_FALSE(ChangeHash::from_hex("ef4b"));
    // The length is right here, so only the check of the digits can refuse it.
    EXPECT_FALSE(ChangeHash::from_hex(std::string(64, 'g')));
}

} // namespace
} // namespace tavrik_automerge
