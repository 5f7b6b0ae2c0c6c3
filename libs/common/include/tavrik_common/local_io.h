// The notebook I/O lock as library code sees it. The lock itself belongs to
// the desktop (every writer of notebook files holds it); libraries that write
// notebook files from another thread (the assistant's tools, the sync
// replica) take it through this port, so they never see the desktop's types.
//
// A holder that leaves by an exception marks the lock poisoned; the next
// holder takes it over, and its guard tells so.
#pragma once

#include <memory>

namespace tavrik_common {

class LocalIo {
public:
    // Holds the lock until destroyed.
    class Guard {
    public:
        virtual ~Guard() = default;
        // Whether the previous holder left by an exception.
        virtual bool took_over_poisoned() const = 0;
    };

    virtual ~LocalIo() = default;
    // Blocks until the lock is held. Any thread.
    [[nodiscard]] virtual std::unique_ptr<Guard> lock() = 0;
};

} // namespace tavrik_common
