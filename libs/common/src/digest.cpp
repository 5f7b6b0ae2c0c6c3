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
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes)
{
    if (!bytes.empty())
        EVP_DigestUpdate(m_state->context, bytes.data(), bytes.size());
}

std::array<std::uint8_t, 32> Sha256::finish()
{
    std::array<std::uint8_t, 32> out {};
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_state->context, out.data(), &length);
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
    int values[256];
    for (int& v : values)
        v = -1;
    for (int k = 0; k < 64; ++k)
        values[static_cast<unsigned char>(table[k])] = k;

    if (text.size() % 4 == 0 && !text.empty()) {
        if (text.ends_with("=="))
            text.remove_suffix(2);
        else if (text.ends_with("="))
            text.remove_suffix(1);
    }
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

} // namespace tavrik_common
