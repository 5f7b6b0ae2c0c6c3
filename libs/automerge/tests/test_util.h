// Hex helpers and a builder of change chunks for tests.
#pragma once

#include "change.h"
#include "encoding.h"
#include "tavrik_common/digest.h"

#include <cstring>
#include <string>
#include <vector>

namespace tavrik_automerge::test {

inline std::string unhex(std::string_view hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

inline std::string hex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

inline std::string uleb(std::uint64_t value)
{
    std::string out;
    detail::write_uleb(out, value);
    return out;
}

inline std::string sleb(std::int64_t value)
{
    std::string out;
    detail::write_sleb(out, value);
    return out;
}

// A chunk around `body` with a correct checksum; `length` replaces the
// encoded length when given.
inline std::string chunk(std::uint8_t type, std::string_view body, std::string length = {})
{
    if (length.empty())
        length = uleb(body.size());
    std::string out = "\x85\x6f\x4a\x83";
    out.append(4, '\0');
    out.push_back(static_cast<char>(type));
    out += length;
    out.append(body);
    auto digest = tavrik_common::sha256(std::string_view(out).substr(8));
    std::memcpy(out.data() + 4, digest.data(), 4);
    return out;
}

// The fields of a change body, each already encoded, so that a test can put
// any bytes in any place.
struct ChangeSpec {
    std::string deps = uleb(0);
    std::string actor = uleb(16) + std::string(16, '\xaa');
    std::string seq = uleb(1);
    std::string start_op = uleb(1);
    std::string time = sleb(0);
    std::string message = uleb(0);
    std::string others = uleb(0);
    // (column_id, data) in the order written.
    std::vector<std::pair<std::uint32_t, std::string>> columns;
    std::string extra;

    std::string body() const
    {
        std::string out = deps + actor + seq + start_op + time + message + others;
        out += uleb(columns.size());
        for (const auto& [column_id, data] : columns)
            out += uleb(column_id) + uleb(data.size());
        for (const auto& [column_id, data] : columns)
            out += data;
        return out + extra;
    }
    std::string bytes() const { return chunk(1, body()); }
};

// Root put of "k" = "v": the reference's own encoding of that change.
inline ChangeSpec root_put()
{
    ChangeSpec change;
    change.columns = {
        { 0x15, unhex("7f016b") }, // key string "k"
        { 0x34, unhex("01") }, // insert: one false
        { 0x42, unhex("7f01") }, // action: set
        { 0x56, unhex("7f16") }, // value meta: string of length 1
        { 0x57, "v" }, // value raw
        { 0x70, unhex("7f00") }, // pred group: none
    };
    return change;
}

} // namespace tavrik_automerge::test

namespace tavrik_automerge::test {

// The fields of a document chunk, each already encoded.
struct DocSpec {
    std::vector<std::string> actors = { std::string(16, '\xaa') };
    std::vector<std::string> heads; // 32 bytes each
    std::vector<std::pair<std::uint32_t, std::string>> change_columns;
    std::vector<std::pair<std::uint32_t, std::string>> op_columns;
    std::string heads_index;

    std::string body() const
    {
        std::string out = uleb(actors.size());
        for (const auto& actor : actors)
            out += uleb(actor.size()) + actor;
        out += uleb(heads.size());
        for (const auto& head : heads)
            out += head;
        for (const auto* columns : { &change_columns, &op_columns }) {
            out += uleb(columns->size());
            for (const auto& [column_id, data] : *columns)
                out += uleb(column_id) + uleb(data.size());
        }
        for (const auto* columns : { &change_columns, &op_columns })
            for (const auto& [column_id, data] : *columns)
                out += data;
        return out + heads_index;
    }
    std::string bytes() const { return chunk(0, body()); }
};

// The document of the single change `root_put`, as the reference writes it.
inline DocSpec root_put_document(std::string head)
{
    DocSpec doc;
    doc.heads = { std::move(head) };
    doc.change_columns = {
        { 0x01, unhex("7f00") }, // actor
        { 0x03, unhex("7f01") }, // sequence number
        { 0x13, unhex("7f01") }, // last operation
        { 0x23, unhex("7f00") }, // time
        { 0x40, unhex("7f00") }, // dependencies: none
        { 0x56, unhex("7f07") }, // extra data: none
    };
    doc.op_columns = {
        { 0x15, unhex("7f016b") }, // key "k"
        { 0x21, unhex("7f00") }, // id actor
        { 0x23, unhex("7f01") }, // id counter
        { 0x34, unhex("01") }, // insert: false
        { 0x42, unhex("7f01") }, // action: set
        { 0x56, unhex("7f16") }, // value: a string of length 1
        { 0x57, "v" },
        { 0x80, unhex("7f00") }, // successors: none
    };
    doc.heads_index = uleb(0);
    return doc;
}

} // namespace tavrik_automerge::test
