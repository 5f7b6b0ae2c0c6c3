// SHA-256, SipHash and base64.
#pragma once

#include "tavrik_common/result.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavrik_common {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
// 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// SHA-256 over bytes that arrive in pieces, so that a file of any size is
// hashed through one fixed buffer. Feeding the pieces one by one gives the
// digest sha256() gives for their concatenation.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // The digest of everything fed since construction or the last finish();
    // the hasher then starts over, empty.
    std::array<std::uint8_t, 32> finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// SipHash with `c` compression and `d` finalisation rounds over bytes that
// arrive in pieces (SipHash-c-d of their concatenation), 64-bit output.
// Stable across runs and processes, unlike std::hash: for ids that are
// stored.
class SipHash {
public:
    SipHash(int c_rounds, int d_rounds, std::uint64_t key0 = 0, std::uint64_t key1 = 0);

    void update(std::string_view bytes);
    void update_byte(std::uint8_t byte);
    // The hash of everything fed so far; the hasher is left as it was.
    std::uint64_t finish() const;

private:
    void compress(std::uint64_t block);
    static void rounds(std::uint64_t (&v)[4], int count);

    std::uint64_t m_v[4];
    std::uint64_t m_tail = 0;
    std::uint64_t m_length = 0;
    int m_c;
    int m_d;
};

// SipHash-1-3 with both keys zero.
inline SipHash siphash13() { return SipHash(1, 3); }

enum class Base64Alphabet { Standard, UrlSafe };
enum class Base64Padding { With, Without };

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::Standard,
    Base64Padding padding = Base64Padding::With);
// URL-safe alphabet, no padding.
std::string base64url_encode(std::string_view bytes);
// Accepts text with or without padding in the given alphabet; nothing on any
// other character or a malformed length.
std::optional<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet = Base64Alphabet::Standard);
// Standard alphabet, canonical text only: a length that is a multiple of
// four, "=" only as the padding the length needs, no stray bits in the last
// character. Invalid data "Invalid base64 text" otherwise. For stored forms
// that must have exactly one spelling.
Result<std::string> base64_decode_strict(std::string_view text);

} // namespace tavrik_common
