/*
 * Turns the common library's errors into this library's, keeping only the message, prints errors
 * as that message, and hashes bytes to SHA-256 hex.
 */
#include "tavrik_sync/error.h"

#include "tavrik_common/digest.h"
#include "tavrik_common/error.h"

#include <ostream>

namespace tavrik_sync {

Error Error::from(const tavrik_common::Error& error) { return Error(error.message); }

std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.message; }

std::string hash(std::string_view bytes) { return tavrik_common::sha256_hex(bytes); }

} // namespace tavrik_sync
