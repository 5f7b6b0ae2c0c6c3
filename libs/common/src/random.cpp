#include "tavrik_common/random.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

namespace tavrik_common {

void random_bytes(std::span<std::uint8_t> out)
{
    if (out.empty())
        return;
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
        std::fputs("tavrik: the random source failed\n", stderr);
        std::abort();
    }
}

std::array<std::uint8_t, 16> uuid_v4_bytes()
{
    std::array<std::uint8_t, 16> bytes;
    random_bytes(bytes);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return bytes;
}

std::string to_hex(std::span<const std::uint8_t> bytes)
{
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out.push_back(HEX[b >> 4]);
        out.push_back(HEX[b & 0xF]);
    }
    return out;
}

std::string uuid_v4_simple()
{
    auto bytes = uuid_v4_bytes();
    return to_hex(bytes);
}

std::string uuid_v4()
{
    auto hex = uuid_v4_simple();
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-"
        + hex.substr(20);
}

std::string new_identifier(std::string_view prefix)
{
    std::string out(prefix);
    out += uuid_v4_simple();
    return out;
}

std::string random_alphanumeric(std::size_t length)
{
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    out.reserve(length);
    while (out.size() < length) {
        std::uint8_t buffer[32];
        random_bytes(buffer);
        for (auto b : buffer) {
            // 62 * 4 = 248: reject the top bytes so that every character is equally likely.
            if (b >= 248)
                continue;
            out.push_back(ALPHABET[b % 62]);
            if (out.size() == length)
                break;
        }
    }
    return out;
}

} // namespace tavrik_common
