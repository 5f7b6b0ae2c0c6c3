// The downloads behind the editor page's link preview cards: the linked page
// (HTML or an oEmbed record) or a preview image, fetched only from web
// addresses on the standard ports and only from public network addresses,
// checked at every redirect and pinned for the connection.
#pragma once

#include "tavrik_sync/error.h"

#include "tavrik_common/url.h"

#include <string>
#include <string_view>

namespace tavrik_sync::link_preview {

// The answer as compact JSON text: {"url": the URL after redirects, then
// "html" (the page as UTF-8), "oembed" (the parsed JSON record) or, with
// `image`, "image" (a data URL)}. Errors carry a short "Preview …" text,
// never shown to the user (the page just gets no card). Blocks for up to 12
// seconds plus name resolution; any thread, no shared state.
Result<std::string> fetch(std::string_view url, bool image);

// An absolute http or https URL with a host, no user name or password, and
// the port (written or the scheme's own) 80 or 443. Pure.
Result<tavrik_common::url::Url> checked_url(std::string_view url);

// Whether a numeric IPv4 or IPv6 address is a public unicast one; text that
// is no address is not. An IPv4-mapped IPv6 address is judged as IPv4. Pure.
bool public_address(std::string_view address);

} // namespace tavrik_sync::link_preview
