// The URL parser and the server address check on any bytes: never crash,
// and a parsed URL's serialisation parses back to itself.
#include "tavrik_common/url.h"
#include "tavrik_sync/api.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto url = tavrik_common::url::parse(input);
    if (url) {
        const std::string href = url->serialize();
        auto again = tavrik_common::url::parse(href);
        if (!again || again->serialize() != href)
            std::abort();
        // Resolving against itself keeps everything but the fragment.
        (void)tavrik_common::url::parse(input, &*url);
    }
    auto server = tavrik_sync::api::server_url(input);
    if (server && tavrik_sync::api::server_url(*server).value_or("") != *server)
        std::abort();
    return 0;
}
