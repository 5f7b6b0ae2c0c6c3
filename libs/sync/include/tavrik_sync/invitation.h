// Invitation links: "tavrik://invite?token=" followed by the token that the
// sync server issued for the invited person.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrik_sync {

// The length of an invitation token: 43 characters of URL-safe base64
// without padding (A-Z, a-z, 0-9, "-", "_").
inline constexpr std::size_t INVITATION_TOKEN_LENGTH = 43;

// The token of an invitation link, or nothing when the text is no such link.
// The text is read as a URL the way browsers read it (surrounding spaces and
// control characters dropped, tabs and line breaks inside removed, the
// scheme compared without case): the scheme "tavrik", the host exactly
// "invite", an empty path or "/", no user name, password, port or fragment,
// and a form-encoded query of exactly one pair "token" whose decoded value
// is a token. Text that is not valid UTF-8 is refused. Pure; any thread.
std::optional<std::string> invitation_token(std::string_view link);

} // namespace tavrik_sync
