// The error value of library code: a kind the caller branches on and an
// English message for people.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace tavrik_common {

enum class ErrorKind {
    NotFound,
    AlreadyExists,
    InvalidInput,
    InvalidData,
    PermissionDenied,
    NotADirectory,
    WouldBlock,
    Other,
};

std::string_view to_string(ErrorKind kind);

struct Error {
    ErrorKind kind = ErrorKind::Other;
    std::string message;

    // The error of a failed system call: ENOENT is not found, EEXIST already
    // exists, EACCES and EPERM permission denied, ENOTDIR not a directory,
    // EAGAIN would block, EINVAL invalid input, anything else other. The
    // message is the strerror text.
    static Error from_errno(int error_number);

    friend bool operator==(const Error&, const Error&) = default;
};

ErrorKind kind_from_errno(int error_number);

inline Error make_error(ErrorKind kind, std::string message)
{
    return Error { kind, std::move(message) };
}

std::ostream& operator<<(std::ostream& out, ErrorKind kind);
std::ostream& operator<<(std::ostream& out, const Error& error);

} // namespace tavrik_common
