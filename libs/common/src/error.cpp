/*
 * Maps errno values to ErrorKind categories and renders errors as text. Error::from_errno pairs
 * the category from kind_from_errno with the system's message for the same number, and both stream
 * operators take their wording from to_string. The detail helper prints a failed result to stderr
 * and ends the process.
 */
#include "tavrik_common/error.h"
#include "tavrik_common/result.h"

#include <cerrno>
#include <cstring>
#include <ostream>

namespace tavrik_common {

std::string_view to_string(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::NotFound:
        return "not found";
    case ErrorKind::AlreadyExists:
        return "already exists";
    case ErrorKind::InvalidInput:
        return "invalid input";
    case ErrorKind::InvalidData:
        return "invalid data";
    case ErrorKind::PermissionDenied:
        return "permission denied";
    case ErrorKind::NotADirectory:
        return "not a directory";
    case ErrorKind::WouldBlock:
        return "would block";
    case ErrorKind::Other:
        return "other";
    }
    // Reached only when kind holds a value that matches none of the cases above.
    return "other";
}

ErrorKind kind_from_errno(int error_number)
{
    switch (error_number) {
    case ENOENT:
        return ErrorKind::NotFound;
    case EEXIST:
        return ErrorKind::AlreadyExists;
    // Both permission errnos fold into one kind, so telling them apart afterwards depends on the
    // message.
    case EACCES:
    case EPERM:
        return ErrorKind::PermissionDenied;
    case ENOTDIR:
        return ErrorKind::NotADirectory;
    case EAGAIN:
        return ErrorKind::WouldBlock;
    case EINVAL:
        return ErrorKind::InvalidInput;
    default:
        return ErrorKind::Other;
    }
}

Error Error::from_errno(int error_number)
{
    char buffer[256];
    // GNU strerror_r returns the text, which need not be in `buffer`.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return Error { kind_from_errno(error_number), text };
}

std::ostream& operator<<(std::ostream& out, ErrorKind kind)
{
    return out << to_string(kind);
}

std::ostream& operator<<(std::ostream& out, const Error& error)
{
    return out << to_string(error.kind) << ": " << error.message;
}

namespace detail {
// Does not return. With a null error only what is printed; otherwise the kind goes through
// std::string first, because %s needs a terminated string and a string_view does not promise one.
void result_failed(const char* what, const Error* error)
{
    if (error)
        std::fprintf(stderr, "%s: %s: %s\n", what, std::string(to_string(error->kind)).c_str(), error->message.c_str());
    else
        std::fprintf(stderr, "%s\n", what);
    std::abort();
}
} // namespace detail

} // namespace tavrik_common
