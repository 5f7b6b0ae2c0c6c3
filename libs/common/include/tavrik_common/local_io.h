// The port through which library code takes the desktop's process-wide lock
// on notebook files, without seeing the desktop. Library code that writes
// into a notebook (the sync engine, the assistant's tools) takes it around
// its disk work so that it never interleaves with the application's saves.
#pragma once

#include <memory>

namespace tavrik_common {

class LocalIo {
public:
    // One holding of the lock; dropping it releases the lock.
    class Hold {
    public:
        virtual ~Hold() = default;
        // Whether the previous holder ended abnormally while holding it; the
        // lock is no longer marked so once this hold exists.
        virtual bool took_over_poisoned() const = 0;
    };

    virtual ~LocalIo() = default;
    // Waits for the lock as long as it takes. Any thread.
    [[nodiscard]] virtual std::unique_ptr<Hold> lock() = 0;
};

} // namespace tavrik_common
