// The one-call interface of the sync client: a JSON request names an action
// and its arguments, the answer is the action's result as compact JSON. It
// lets a caller drive the server client and a notebook replica without their
// types; the desktop sends invitations through it.
#pragma once

#include "tavrik_sync/error.h"

#include <string>
#include <string_view>

namespace tavrik_common {
class LocalIo;
}

namespace tavrik_sync {

namespace texts {
// Followed by the key.
inline constexpr std::string_view MISSING_PARAMETER = "Missing sync parameter: ";
inline constexpr std::string_view UNKNOWN_COMMAND = "Unknown synchronization command";
inline constexpr std::string_view OWNER_ONLY_INVITES
    = "Only the owner of a fully synchronized notebook can invite members";
inline constexpr std::string_view INVALID_INVITATION_ROLE = "Invalid invitation role";
}

// Runs the request's one action: {"action": …, "account": {…} or "server":
// …, and the action's text arguments}. The answer is the result's compact
// JSON (keys in insertion order); every failure is one Error text. Nothing
// is kept between calls; "sync" and "invite" open the replica of "state" on
// the folder "root" and release it before returning, also on failure.
// Blocks for the whole exchange: run it on a background thread. The request
// (it holds the bearer token) is never logged nor repeated in an error.
Result<std::string> execute(std::string_view request);

// execute, with the replica's disk work of "sync" and "invite" done while
// holding `local_io` (not owned; none: nothing is taken), so that a caller
// in the process that writes the same notebook never meets the run's
// writes halfway.
Result<std::string> execute_with_local_io(std::string_view request, tavrik_common::LocalIo* local_io);

} // namespace tavrik_sync
