/*
 * Hashes and encodes byte strings: SHA-256 through OpenSSL, in one call or incrementally, Base64
 * in two alphabets, and a SipHash with configurable round counts. The incremental SHA-256 object
 * owns an OpenSSL context that its updates feed and its finish reads out and restarts. The Base64
 * encoder and decoder share the same two alphabet tables, and the strict decoder checks length and
 * padding before handing the rest to the lenient one. SipHash gathers bytes into eight-byte words,
 * mixes each full word into four state words, and folds in the remainder and the length at the
 * end.
 */
#include "tavrik_common/digest.h"
#include "tavrik_common/random.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace tavrik_common {

std::array<std::uint8_t, 32> sha256(std::string_view bytes)
{
    std::array<std::uint8_t, 32> out {};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr);
    return out;
}

std::string sha256_hex(std::string_view bytes)
{
    auto digest = sha256(bytes);
    return to_hex(digest);
}

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;

    State()
    {
        context = EVP_MD_CTX_new();
        // Without a context there is no digest to give; a wrong one would be
        // worse than stopping.
        if (!context || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
            std::fputs("SHA-256 is unavailable\n", stderr);
            std::abort();
        }
    }
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {}
// Defined here, where State is complete, because deleting it through the smart pointer needs its
// destructor. A move hands the context over, so a moved-from object must be assigned to again
// before update or finish, which both dereference the state.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes)
{
    // An empty view may carry a null data pointer, so it is not passed on; it would not change the
    // digest anyway.
    if (!bytes.empty())
        EVP_DigestUpdate(m_state->context, bytes.data(), bytes.size());
}

std::array<std::uint8_t, 32> Sha256::finish()
{
    std::array<std::uint8_t, 32> out {};
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_state->context, out.data(), &length);
    // Finalising ends the context's use for this message; initialising it again lets the same
    // object start on a new one.
    EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr);
    return out;
}

namespace {
constexpr char STANDARD[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char URL_SAFE[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
} // namespace

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, Base64Padding padding)
{
    const char* table = alphabet == Base64Alphabet::Standard ? STANDARD : URL_SAFE;
    std::string out;
    // Four characters for every started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    // Without padding this may be slightly more than needed.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8)
            | std::uint8_t(bytes[i + 2]);
        out.push_back(table[(n >> 18) & 63]);
        out.push_back(table[(n >> 12) & 63]);
        out.push_back(table[(n >> 6) & 63]);
        out.push_back(table[n & 63]);
    }
    // One or two bytes are left over, filled up with zero bits. "M" (0x4D) gives n = 0x4D0000,
    // whose top two six-bit groups are 19 and 16, so "TQ", then "==" when padding is wanted.
    std::size_t rest = bytes.size() - i;
    if (rest) {
        std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (rest == 2)
            n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out.push_back(table[(n >> 18) & 63]);
        out.push_back(table[(n >> 12) & 63]);
        if (rest == 2)
            out.push_back(table[(n >> 6) & 63]);
        if (padding == Base64Padding::With)
            out.append(rest == 1 ? "==" : "=");
    }
    return out;
}

std::string base64url_encode(std::string_view bytes)
{
    return base64_encode(bytes, Base64Alphabet::UrlSafe, Base64Padding::Without);
}

std::optional<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet)
{
    const char* table = alphabet == Base64Alphabet::Standard ? STANDARD : URL_SAFE;
    // Reverse table from byte to six-bit value, with -1 for bytes outside the alphabet. The
    // unsigned casts on lookup keep bytes above 127 from becoming negative indexes.
    int values[256];
    for (int& v : values)
        v = -1;
    for (int k = 0; k < 64; ++k)
        values[static_cast<unsigned char>(table[k])] = k;

    // Padding is optional, but is removed only where it completes a group of four: "TQ==" and "TQ"
    // both decode, while "TQ=" keeps its "=" and fails the alphabet lookup.
    if (text.size() % 4 == 0 && !text.empty()) {
        if (text.ends_with("=="))
            text.remove_suffix(2);
        else if (text.ends_with("="))
            text.remove_suffix(1);
    }
    // A single character left over carries six bits, too few for a byte.
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (char c : text) {
        int v = values[static_cast<unsigned char>(c)];
        if (v < 0)
            return std::nullopt;
        // Old bits may shift out of the top harmlessly: at most 12 low bits are still pending at
        // any time. For "TQ", 19 * 64 + 16 = 1232; shifted right by 4 that is 77, "M", and the
        // four leftover bits are zero. "TR" would leave a 1 there and be refused.
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((accumulator >> bits) & 0xFF));
        }
    }
    // Leftover bits must be zero in canonical text.
    if (bits > 0 && (accumulator & ((1u << bits) - 1)) != 0)
        return std::nullopt;
    return out;
}

Result<std::string> base64_decode_strict(std::string_view text)
{
    static constexpr std::string_view INVALID = "Invalid base64 text";
    // Unpadded text is refused here, since the lenient decoder would accept it; empty text passes
    // and decodes to an empty string.
    if (text.size() % 4 != 0)
        return make_error(ErrorKind::InvalidData, std::string(INVALID));
    std::size_t padding = 0;
    if (text.ends_with("=="))
        padding = 2;
    else if (text.ends_with("="))
        padding = 1;
    // The lenient decoder checks the alphabet and the stray bits; "=" left
    // anywhere else is outside its alphabet.
    auto bytes = base64_decode(text.substr(0, text.size() - padding));
    if (!bytes)
        return make_error(ErrorKind::InvalidData, std::string(INVALID));
    return std::move(*bytes);
}

namespace {

// `b` must lie between 1 and 63, because a shift by 64 is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

} // namespace

SipHash::SipHash(int c_rounds, int d_rounds, std::uint64_t key0, std::uint64_t key1)
    : m_v { key0 ^ 0x736f6d6570736575ULL, key1 ^ 0x646f72616e646f6dULL, key0 ^ 0x6c7967656e657261ULL,
          key1 ^ 0x7465646279746573ULL }
    , m_c(c_rounds)
    , m_d(d_rounds)
{
}

void SipHash::rounds(std::uint64_t (&v)[4], int count)
{
    for (int i = 0; i < count; ++i) {
        v[0] += v[1];
        v[1] = rotl(v[1], 13);
        v[1] ^= v[0];
        v[0] = rotl(v[0], 32);
        v[2] += v[3];
        v[3] = rotl(v[3], 16);
        v[3] ^= v[2];
        v[0] += v[3];
        v[3] = rotl(v[3], 21);
        v[3] ^= v[0];
        v[2] += v[1];
        v[1] = rotl(v[1], 17);
        v[1] ^= v[2];
        v[2] = rotl(v[2], 32);
    }
}

// The word enters v[3] before the rounds and v[0] after them; finish() repeats this pattern for
// the last word.
void SipHash::compress(std::uint64_t block)
{
    m_v[3] ^= block;
    rounds(m_v, m_c);
    m_v[0] ^= block;
}

void SipHash::update_byte(std::uint8_t byte)
{
    // Little-endian words: the byte goes to its place in the current word.
    m_tail |= std::uint64_t(byte) << (8 * (m_length % 8));
    // The count picks the next byte's place and also enters the final word. With 9 bytes already
    // taken, the next one is shifted by 8 * (9 % 8) = 8 bits. How the input is split between calls
    // therefore does not affect the hash.
    ++m_length;
    if (m_length % 8 == 0) {
        compress(m_tail);
        m_tail = 0;
    }
}

void SipHash::update(std::string_view bytes)
{
    for (char c : bytes)
        update_byte(static_cast<std::uint8_t>(c));
}

std::uint64_t SipHash::finish() const
{
    // Works on a copy of the state, so more bytes can be added afterwards and finish() called
    // again.
    std::uint64_t v[4] = { m_v[0], m_v[1], m_v[2], m_v[3] };
    // The tail holds at most seven bytes, leaving the top byte free for the length modulo 256:
    // after 257 bytes it is 1.
    const std::uint64_t last = m_tail | (m_length << 56);
    v[3] ^= last;
    rounds(v, m_c);
    v[0] ^= last;
    v[2] ^= 0xff;
    rounds(v, m_d);
    return v[0] ^ v[1] ^ v[2] ^ v[3];
}

} // namespace tavrik_common
