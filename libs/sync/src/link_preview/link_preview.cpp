#include "tavrik_sync/link_preview.h"

#include "link_preview/link_preview_seams.h"

#include <curl/curl.h>

#include "tavrik_common/digest.h"
#include "tavrik_common/json.h"
#include "tavrik_common/unicode.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>

namespace tavrik_sync::link_preview {

namespace {

using tavrik_common::url::Url;

constexpr std::string_view PAGE_ACCEPT = "text/html,application/xhtml+xml,application/json+oembed,application/json";
constexpr std::string_view IMAGE_ACCEPT = "image/png,image/jpeg,image/webp,image/gif,image/avif";
constexpr std::array<std::string_view, 2> HTML_TYPES { "text/html", "application/xhtml+xml" };
constexpr std::array<std::string_view, 2> JSON_TYPES { "application/json", "application/json+oembed" };
constexpr std::array<std::string_view, 5> IMAGE_TYPES { "image/png", "image/gif", "image/jpeg", "image/webp",
    "image/avif" };

template<std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view type)
{
    return std::find(list.begin(), list.end(), type) != list.end();
}

bool accepted_type(std::string_view type, bool image)
{
    return image ? listed(IMAGE_TYPES, type) : listed(HTML_TYPES, type) || listed(JSON_TYPES, type);
}

std::uint16_t port_of(const Url& url)
{
    if (url.port)
        return *url.port;
    return url.scheme == "https" ? 443 : 80;
}

std::string bare_host(const Url& url)
{
    std::string host = url.host.value_or("");
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return host;
}

// Header values the system reads: printable ASCII and tabs only.
bool readable_value(std::string_view value)
{
    return std::all_of(value.begin(), value.end(),
        [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

bool in_v4(std::uint32_t address, std::uint32_t network, int bits)
{
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
    return (address & mask) == network;
}

bool public_v4(std::uint32_t a)
{
    struct Range {
        std::uint32_t network;
        int bits;
    };
    static constexpr Range refused[] = {
        { 0x00000000, 8 }, // this network
        { 0x0a000000, 8 }, // private
        { 0x64400000, 10 }, // shared address space
        { 0x7f000000, 8 }, // loopback
        { 0xa9fe0000, 16 }, // link-local
        { 0xac100000, 12 }, // private
        { 0xc0000000, 24 }, // protocol assignments
        { 0xc0000200, 24 }, // documentation
        { 0xc0a80000, 16 }, // private
        { 0xc6120000, 15 }, // benchmarking
        { 0xc6336400, 24 }, // documentation
        { 0xcb007100, 24 }, // documentation
        { 0xe0000000, 3 }, // multicast, reserved, broadcast
    };
    return std::none_of(std::begin(refused), std::end(refused),
        [a](const Range& range) { return in_v4(a, range.network, range.bits); });
}

// One request's reply as the callbacks saw it.
struct Transfer {
    bool image = false;
    std::size_t cap = 0;
    int status = 0;
    bool head_complete = false;
    std::optional<std::string> location;
    std::optional<std::string> content_type;
    std::string body;
    bool over_cap = false;
    // The body is of no use (a redirect, an error status, a refused type):
    // the transfer was stopped at its first byte.
    bool unwanted = false;
};

std::string media_type(const std::optional<std::string>& header)
{
    if (!header || !readable_value(*header))
        return {};
    std::string_view value = *header;
    value = value.substr(0, value.find(';'));
    return tavrik_common::unicode::to_lower(tavrik_common::unicode::trim_ascii(value));
}

bool wants_body(const Transfer& transfer)
{
    if (transfer.status >= 300 && transfer.status <= 599)
        return false;
    return accepted_type(media_type(transfer.content_type), transfer.image);
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new reply head (after a 1xx interim one): forget the last.
        Transfer fresh;
        fresh.image = transfer->image;
        fresh.cap = transfer->cap;
        *transfer = std::move(fresh);
        const auto space = line.find(' ');
        int status = 0;
        for (std::size_t i = space == std::string_view::npos ? line.size() : space + 1;
             i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
            status = status * 10 + (line[i] - '0');
        transfer->status = status;
        return size * count;
    }
    // Trailers after a chunked body are not part of the reply head.
    if (transfer->head_complete)
        return size * count;
    if (line == "\r\n" || line == "\n") {
        if (transfer->status >= 200 || transfer->status < 100)
            transfer->head_complete = true;
        return size * count;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return size * count;
    const std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
        value.remove_suffix(1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    using tavrik_common::unicode::equals_ascii_ignoring_case;
    if (!transfer->location && equals_ascii_ignoring_case(name, "location"))
        transfer->location = std::string(value);
    else if (!transfer->content_type && equals_ascii_ignoring_case(name, "content-type"))
        transfer->content_type = std::string(value);
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (transfer->body.empty() && !wants_body(*transfer)) {
        transfer->unwanted = true;
        return CURL_WRITEFUNC_ERROR;
    }
    // Keep the cap plus one byte, so a longer body shows, and stop there.
    const std::size_t room = transfer->cap + 1 - transfer->body.size();
    if (length >= room) {
        transfer->body.append(data, room);
        transfer->over_cap = true;
        return CURL_WRITEFUNC_ERROR;
    }
    transfer->body.append(data, length);
    return length;
}

struct Easy {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    curl_slist* resolve = nullptr;
    curl_slist* connect_to = nullptr;
    ~Easy()
    {
        if (handle)
            curl_easy_cleanup(handle);
        curl_slist_free_all(headers);
        curl_slist_free_all(resolve);
        curl_slist_free_all(connect_to);
    }
};

void initialise_curl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_ip_literal(const std::string& host)
{
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

struct Reply {
    CURLcode code = CURLE_OK;
    Transfer transfer;
};

// One GET on a fresh handle: no connection, cookie or lookup is shared with
// any other request.
std::optional<Reply> request(const Url& url, bool image, const std::vector<std::string>& addresses,
    std::chrono::milliseconds time_left, const Seams& seams)
{
    initialise_curl();
    Easy easy;
    if (!easy.handle)
        return std::nullopt;
    CURL* curl = easy.handle;
    const std::string text = url.serialize();
    const std::string host = bare_host(url);
    const std::string port = std::to_string(port_of(url));

    // The connection goes to exactly the addresses just checked: libcurl
    // takes them from this entry and never asks the resolver again, so a
    // second, different answer for the name cannot reach the connection.
    // An address literal needs no entry: it is itself the checked address.
    if (!is_ip_literal(host)) {
        std::string pinned;
        for (const std::string& address : addresses) {
            if (!pinned.empty())
                pinned += ",";
            pinned += address.find(':') != std::string::npos ? "[" + address + "]" : address;
        }
        easy.resolve = curl_slist_append(nullptr, (host + ":" + port + ":" + pinned).c_str());
        // Any other spelling of the name curl might look up (a trailing dot
        // stripped or kept) lands on the same addresses, never on the system
        // resolver.
        if (!easy.resolve)
            return std::nullopt;
        curl_slist* any_name = curl_slist_append(easy.resolve, ("*:" + port + ":" + pinned).c_str());
        if (!any_name)
            return std::nullopt;
        easy.resolve = any_name;
        curl_easy_setopt(curl, CURLOPT_RESOLVE, easy.resolve);
    }
    if (seams.connect_to) {
        easy.connect_to = curl_slist_append(nullptr, (url.host.value_or("") + ":" + port + ":" + *seams.connect_to).c_str());
        if (!easy.connect_to)
            return std::nullopt;
        curl_easy_setopt(curl, CURLOPT_CONNECT_TO, easy.connect_to);
    }

    Reply reply;
    reply.transfer.image = image;
    reply.transfer.cap = image ? IMAGE_CAP : PAGE_CAP;
    const std::string accept = "Accept: " + std::string(image ? IMAGE_ACCEPT : PAGE_ACCEPT);
    easy.headers = curl_slist_append(nullptr, accept.c_str());
    if (!easy.headers)
        return std::nullopt;

    bool built = curl_easy_setopt(curl, CURLOPT_URL, text.c_str()) == CURLE_OK;
    built = built && curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    // No system proxy: the checked addresses are the ones connected to.
    built = built && curl_easy_setopt(curl, CURLOPT_PROXY, "") == CURLE_OK;
    // Redirects are followed by hand, so each hop is checked again.
    built = built && curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    built = built && curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED)) == CURLE_OK;
    built = built && curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    built = built && curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    built = built && curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    built = built && curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK;
    built = built && curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK;
    built = built && curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK;
    built = built && curl_easy_setopt(curl, CURLOPT_USERAGENT, std::string(USER_AGENT).c_str()) == CURLE_OK;
    built = built && curl_easy_setopt(curl, CURLOPT_HTTPHEADER, easy.headers) == CURLE_OK;
    built = built
        && curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(time_left.count())))
            == CURLE_OK;
    built = built
        && curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
               std::max<long>(1, static_cast<long>(seams.connect_timeout.count())))
            == CURLE_OK;
    built = built && curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK;
    built = built && curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.transfer) == CURLE_OK;
    built = built && curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
    built = built && curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.transfer) == CURLE_OK;
    if (!built)
        return std::nullopt;
    reply.code = curl_easy_perform(curl);
    return reply;
}

std::optional<std::vector<std::string>> system_resolve(const std::string& host, std::uint16_t port)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return std::nullopt;
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> held(found, freeaddrinfo);
    std::vector<std::string> addresses;
    for (const addrinfo* item = found; item; item = item->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = nullptr;
        if (item->ai_family == AF_INET)
            raw = &reinterpret_cast<const sockaddr_in*>(item->ai_addr)->sin_addr;
        else if (item->ai_family == AF_INET6)
            raw = &reinterpret_cast<const sockaddr_in6*>(item->ai_addr)->sin6_addr;
        else
            continue;
        if (!inet_ntop(item->ai_family, raw, text, sizeof text))
            continue;
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end())
            addresses.emplace_back(text);
    }
    return addresses;
}

Result<std::string> answer(const Url& url, bool image, Transfer& transfer)
{
    const std::string type = media_type(transfer.content_type);
    tavrik_common::Json result = tavrik_common::Json::object();
    result["url"] = url.serialize();
    if (image) {
        if (transfer.body.size() > IMAGE_CAP)
            return Error("Preview image is too large");
        result["image"] = "data:" + type + ";base64," + tavrik_common::base64_encode(transfer.body);
    } else {
        if (transfer.body.size() > PAGE_CAP)
            transfer.body.resize(PAGE_CAP);
        if (listed(JSON_TYPES, type)) {
            auto parsed = tavrik_common::parse_json(transfer.body);
            if (!parsed)
                return Error("Invalid preview metadata");
            result["oembed"] = std::move(parsed).value();
        } else {
            result["html"] = tavrik_common::unicode::lossy_utf8(transfer.body);
        }
    }
    return tavrik_common::write_compact(result);
}

} // namespace

bool public_address(std::string_view address)
{
    const std::string text(address);
    in_addr v4 {};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1)
        return public_v4(ntohl(v4.s_addr));
    in6_addr v6 {};
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1)
        return false;
    const unsigned char* b = v6.s6_addr;
    static constexpr unsigned char mapped[12] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };
    if (std::memcmp(b, mapped, sizeof mapped) == 0)
        return public_v4(std::uint32_t(b[12]) << 24 | std::uint32_t(b[13]) << 16 | std::uint32_t(b[14]) << 8 | b[15]);
    if ((b[0] & 0xe0) != 0x20) // outside 2000::/3
        return false;
    if (b[0] == 0x20 && b[1] == 0x02) // 6to4
        return false;
    if (b[0] == 0x20 && b[1] == 0x01) {
        const unsigned second = unsigned(b[2]) << 8 | b[3];
        if (second == 0 || second == 0x0db8)
            return false;
    }
    return true;
}

Result<Url> checked_url(std::string_view text)
{
    auto parsed = tavrik_common::url::parse(text);
    if (!parsed)
        return Error("Invalid preview URL");
    Url url = std::move(parsed).value();
    const bool web = url.scheme == "http" || url.scheme == "https";
    const std::uint16_t port = web ? port_of(url) : 0;
    if (!web || !url.host || url.host->empty() || url.has_credentials() || (port != 80 && port != 443))
        return Error("Preview requires a public web URL");
    return url;
}

Seams production_seams()
{
    Seams seams;
    seams.resolve = system_resolve;
    seams.admits = public_address;
    seams.now = [] { return Seams::Clock::now(); };
    return seams;
}

Result<std::string> fetch_with(std::string_view text, bool image, const Seams& seams)
{
    if (text.size() > MAX_URL_BYTES)
        return Error("Preview URL is too long");
    auto checked = checked_url(text);
    if (!checked)
        return checked.error();
    Url url = std::move(checked).value();
    const auto deadline = seams.now() + seams.deadline;
    for (int requests = 0;;) {
        const auto addresses = seams.resolve(bare_host(url), port_of(url));
        if (!addresses)
            return Error("Preview host is unavailable");
        ++requests;
        // One private address is enough to refuse the host: the connection
        // may go to any of them.
        if (addresses->empty() || !std::all_of(addresses->begin(), addresses->end(), seams.admits))
            return Error("Preview requires a public web address");
        const auto now = seams.now();
        if (now >= deadline)
            return Error("Preview timed out");
        const auto time_left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        auto reply = request(url, image, *addresses, time_left, seams);
        if (!reply)
            return Error("Preview connection unavailable");
        Transfer& transfer = reply->transfer;
        if (!transfer.head_complete)
            return Error("Preview could not be loaded");
        if (transfer.status >= 300 && transfer.status <= 399) {
            if (!transfer.location || !readable_value(*transfer.location))
                return Error("Invalid preview redirect");
            auto next = tavrik_common::url::parse(*transfer.location, &url);
            if (!next)
                return Error("Invalid preview redirect");
            auto target = checked_url(next->serialize());
            if (!target)
                return target.error();
            url = std::move(target).value();
            if (requests >= MAX_REQUESTS)
                return Error("Too many preview redirects");
            continue;
        }
        if (transfer.status >= 400 && transfer.status <= 599)
            return Error("Preview page is unavailable");
        if (!accepted_type(media_type(transfer.content_type), image))
            return Error("Unsupported preview content");
        if (reply->code != CURLE_OK && !transfer.over_cap)
            return Error("Preview read failed");
        return answer(url, image, transfer);
    }
}

Result<std::string> fetch(std::string_view url, bool image) { return fetch_with(url, image, production_seams()); }

} // namespace tavrik_sync::link_preview
