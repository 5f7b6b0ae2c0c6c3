// The replica state reader on any bytes: never crash, and a state it reads
// is written and read back to the same state and the same bytes.
#include "tavrik_sync/replica.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto state = tavrik_sync::replica::read_state(input);
    if (!state)
        return 0;
    const std::string written = tavrik_sync::replica::write_state(*state);
    auto again = tavrik_sync::replica::read_state(written);
    if (!again || tavrik_sync::replica::write_state(*again) != written)
        std::abort();
    return 0;
}
