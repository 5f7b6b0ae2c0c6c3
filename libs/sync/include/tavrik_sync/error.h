// The error of every fallible operation of the sync client, and the content
// hash its records use.
#pragma once

#include "tavrik_common/result.h"

#include <iosfwd>
#include <string>
#include <string_view>

namespace tavrik_common {
struct Error;
}

namespace tavrik_sync {

// One English message, shown unchanged (the desktop turns the known texts of
// texts.h into its own sentences). No kind and no code: callers compare
// texts.
struct Error {
    std::string message;

    Error() = default;
    explicit Error(std::string text) : message(std::move(text)) {}
    explicit Error(std::string_view text) : message(text) {}
    explicit Error(const char* text) : message(text) {}
    // Only the error's own description survives.
    static Error from(const tavrik_common::Error& error);

    friend bool operator==(const Error&, const Error&) = default;
};

std::ostream& operator<<(std::ostream& out, const Error& error);

template<typename T>
using Result = tavrik_common::Result<T, Error>;

// SHA-256 of `bytes` as 64 lowercase hexadecimal digits.
std::string hash(std::string_view bytes);

} // namespace tavrik_sync
