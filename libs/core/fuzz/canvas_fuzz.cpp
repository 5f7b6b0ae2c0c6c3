// Any text either fails to decode or survives every round trip unchanged:
// decode -> encode -> decode, and board -> field map -> board.
#include "tavrik_core/canvas/changes.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace tavrik_core::canvas;

namespace {
// Aborting is what makes libFuzzer report the input as a crash and save it. Unlike assert, this
// also works when NDEBUG is defined.
void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "canvas fuzz: %s\n", what);
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto board = Board::decode(text);
    if (!board)
        return 0;
    auto encoded = board->encode();
    check(encoded.has_value(), "a decoded board does not encode");
    auto again = Board::decode(*encoded);
    // Boards are compared here, not texts, because the input may be laid out differently from what
    // encode() writes.
    check(again && *again == *board, "the encoded text does not decode to the same board");
    check(again->encode().value() == *encoded, "encoding is not stable");
    auto map = board->fields();
    check(map.has_value(), "a decoded board has no field map");
    auto rebuilt = Board::from_fields(std::move(*map));
    check(rebuilt && *rebuilt == *board, "the field map does not give the board back");
    // The result wraps an optional, so both layers are tested before the text inside is compared
    // with the input.
    auto same = changes::rebase(text, text, text);
    check(same && *same && **same == text, "rebasing unchanged texts changes them");
    return 0;
}
