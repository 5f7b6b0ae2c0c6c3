// invitation_token on any bytes: never crashes, and a token it gives is one
// that the plain link form of that token gives back.
#include "tavrik_sync/invitation.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view link(reinterpret_cast<const char*>(data), size);
    auto token = tavrik_sync::invitation_token(link);
    if (!token)
        return 0;
    if (token->size() != tavrik_sync::INVITATION_TOKEN_LENGTH)
        std::abort();
    if (tavrik_sync::invitation_token("tavrik://invite?token=" + *token) != token)
        std::abort();
    return 0;
}
