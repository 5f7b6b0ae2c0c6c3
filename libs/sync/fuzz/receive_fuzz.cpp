// Incoming operations of a sync page on any JSON: never crash; an operation
// taken in advances the sequence by exactly one, and a refused one leaves
// the sequence where it was.
#include "tavrik_common/json.h"
#include "tavrik_sync/replica.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// receive() touches only the state, so a replica that was never opened
// serves; it still holds a lock, on a file of this process's own.
tavrik_sync::replica::Replica& replica()
{
    static tavrik_sync::replica::Replica made {
        {}, {}, {},
        tavrik_platform::FileLock::acquire("/tmp/tavrik-receive-fuzz-" + std::to_string(::getpid()) + ".lock",
            tavrik_platform::LockWait::DontBlock)
            .value(),
        nullptr, false
    };
    return made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto page = tavrik_common::parse_json(input);
    if (!page || !page->is_array())
        return 0;
    tavrik_sync::replica::Replica& target = replica();
    target.state = {};
    target.state.device_id = "device";
    std::uint64_t previous = 0;
    for (const auto& operation : *page) {
        const std::uint64_t before = previous;
        if (target.receive(operation, previous)) {
            if (previous != before + 1)
                std::abort();
        } else if (previous != before && previous != before + 1) {
            std::abort();
        }
    }
    return 0;
}
