// The strict base64 decoder on any bytes: never crash, accept only the one
// canonical spelling (what it decodes encodes back to the same text), and
// read back whatever the encoder writes.
#include "tavrik_common/digest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto decoded = tavrik_common::base64_decode_strict(input);
    if (decoded) {
        if (tavrik_common::base64_encode(*decoded) != input)
            std::abort();
    } else if (decoded.error().message != "Invalid base64 text") {
        std::abort();
    }
    auto again = tavrik_common::base64_decode_strict(tavrik_common::base64_encode(input));
    if (!again || *again != input)
        std::abort();
    return 0;
}
