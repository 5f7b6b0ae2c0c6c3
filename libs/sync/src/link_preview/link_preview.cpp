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

// What a wanted body becomes while it arrives.
enum class Keep {
    Undecided, // no body byte yet
    Nothing, // a redirect, an error status or a refused type: stopped at once
    Image, // written straight into the answer as base64
    Html, // written straight into the answer as an escaped UTF-8 string
    Record, // kept as it came, parsed at the end
};

// One request's reply as the callbacks saw it, and the answer it is turned
// into. An image or a page goes into the answer's text as it arrives, so a
// fetch holds about one copy of its body, not three.
struct Transfer {
    bool image = false;
    std::size_t cap = 0;
    std::string url_json; // the request's URL as a JSON string
    int status = 0;
    bool head_complete = false;
    std::optional<std::string> location;
    std::optional<std::string> content_type;
    std::optional<std::uint64_t> content_length;
    Keep keep = Keep::Undecided;
    std::uint64_t received = 0; // body bytes taken, at most the cap plus one
    bool over_cap = false;
    // The start of a base64 group or of a UTF-8 sequence that the next chunk
    // completes.
    std::string pending;
    // The answer so far (an image, a page) or the record's bytes.
    std::string out;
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

// Starts the answer for a reply of an accepted type.
void begin_body(Transfer& transfer)
{
    const std::string type = media_type(transfer.content_type);
    const std::size_t expected
        = static_cast<std::size_t>(std::min<std::uint64_t>(transfer.content_length.value_or(0), transfer.cap));
    if (transfer.image) {
        transfer.keep = Keep::Image;
        transfer.out = "{\"url\":" + transfer.url_json + ",\"image\":\"data:" + type + ";base64,";
        transfer.out.reserve(transfer.out.size() + (expected + 2) / 3 * 4 + 2);
    } else if (listed(JSON_TYPES, type)) {
        transfer.keep = Keep::Record;
        transfer.out.reserve(expected);
    } else {
        transfer.keep = Keep::Html;
        transfer.out = "{\"url\":" + transfer.url_json + ",\"html\":\"";
        transfer.out.reserve(transfer.out.size() + expected + 2);
    }
}

// The two base64 characters of every 12 bits.
struct Base64Pairs {
    char pairs[4096][2];
    constexpr Base64Pairs() : pairs()
    {
        constexpr char TABLE[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 4096; ++i) {
            pairs[i][0] = TABLE[i >> 6];
            pairs[i][1] = TABLE[i & 63];
        }
    }
};

// Standard base64 of whole groups of three bytes, written in place, two
// characters a look-up: an image's data URL is most of a preview's work.
void append_base64_groups(std::string& out, std::string_view bytes)
{
    static constexpr Base64Pairs PAIRS;
    const std::size_t start = out.size();
    out.resize(start + bytes.size() / 3 * 4);
    char* to = out.data() + start;
    const auto* from = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i + 3 <= bytes.size(); i += 3, to += 4) {
        const std::uint32_t n = std::uint32_t(from[i]) << 16 | std::uint32_t(from[i + 1]) << 8 | from[i + 2];
        std::memcpy(to, PAIRS.pairs[n >> 12], 2);
        std::memcpy(to + 2, PAIRS.pairs[n & 4095], 2);
    }
}

void append_base64(Transfer& transfer, std::string_view bytes)
{
    if (!transfer.pending.empty()) {
        while (transfer.pending.size() < 3 && !bytes.empty()) {
            transfer.pending.push_back(bytes.front());
            bytes.remove_prefix(1);
        }
        if (transfer.pending.size() < 3)
            return;
        append_base64_groups(transfer.out, transfer.pending);
        transfer.pending.clear();
    }
    // Whole groups of three encode alone, so the chunks join into the
    // encoding of the whole body.
    const std::size_t whole = bytes.size() / 3 * 3;
    append_base64_groups(transfer.out, bytes.substr(0, whole));
    transfer.pending.assign(bytes.substr(whole));
}

// Whether none of eight bytes needs an escape in a JSON string (a control
// character, a quote or a backslash).
bool plain_word(std::uint64_t word)
{
    constexpr std::uint64_t ONES = 0x0101010101010101;
    constexpr std::uint64_t HIGHS = 0x8080808080808080;
    const std::uint64_t quote = word ^ (ONES * '"');
    const std::uint64_t backslash = word ^ (ONES * '\\');
    const std::uint64_t found = ((word - ONES * 0x20) & ~word) | ((quote - ONES) & ~quote)
        | ((backslash - ONES) & ~backslash);
    return (found & HIGHS) == 0;
}

// Valid UTF-8 as the inside of a JSON string, escaped as the JSON writer
// escapes, skipping eight plain bytes at a time: a page is mostly such bytes.
void append_escaped(std::string& out, std::string_view text)
{
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            if (plain_word(word)) {
                i += 8;
                continue;
            }
        }
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') {
            ++i;
            continue;
        }
        out.append(text.data() + run, i - run);
        std::string escaped;
        tavrik_common::append_json_string(escaped, text.substr(i, 1));
        out.append(escaped, 1, escaped.size() - 2);
        run = ++i;
    }
    out.append(text.data() + run, text.size() - run);
}

void append_text(std::string& out, std::string_view bytes)
{
    if (tavrik_common::unicode::valid_utf8(bytes))
        append_escaped(out, bytes);
    else
        append_escaped(out, tavrik_common::unicode::lossy_utf8(bytes));
}

void append_html(Transfer& transfer, std::string_view bytes)
{
    std::string joined;
    if (!transfer.pending.empty()) {
        joined = std::move(transfer.pending);
        joined.append(bytes);
        bytes = joined;
    }
    // A lead byte is never part of an earlier sequence, so the bytes before
    // the last one decode alone; from it on they wait for the next chunk in
    // case its sequence continues there.
    std::size_t held = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if (byte < 0x80)
            break;
        if (byte >= 0xc0) {
            held = bytes.size() - back;
            break;
        }
    }
    append_text(transfer.out, bytes.substr(0, held));
    transfer.pending.assign(bytes.substr(held));
}

void take_body(Transfer& transfer, std::string_view bytes)
{
    switch (transfer.keep) {
    case Keep::Image:
        append_base64(transfer, bytes);
        break;
    case Keep::Html:
        append_html(transfer, bytes);
        break;
    case Keep::Record:
        transfer.out.append(bytes);
        break;
    case Keep::Undecided:
    case Keep::Nothing:
        break;
    }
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
        fresh.url_json = std::move(transfer->url_json);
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
    else if (!transfer->content_length && equals_ascii_ignoring_case(name, "content-length") && !value.empty()
        && value.size() <= 18 && value.find_first_not_of("0123456789") == std::string_view::npos)
        transfer->content_length = std::stoull(std::string(value));
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (transfer->keep == Keep::Undecided) {
        if (!wants_body(*transfer)) {
            transfer->keep = Keep::Nothing;
            return CURL_WRITEFUNC_ERROR;
        }
        begin_body(*transfer);
    }
    // Take the cap plus one byte, so a longer body shows, and stop there;
    // the byte past the cap only tells that there was more.
    const std::size_t room = transfer->cap + 1 - transfer->received;
    const std::size_t taken = std::min(length, room);
    transfer->received += taken;
    take_body(*transfer, std::string_view(data, taken == room ? taken - 1 : taken));
    if (taken == room) {
        transfer->over_cap = true;
        return CURL_WRITEFUNC_ERROR;
    }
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
        if (curl_easy_setopt(curl, CURLOPT_RESOLVE, easy.resolve) != CURLE_OK)
            return std::nullopt;
    }
    if (seams.connect_to) {
        easy.connect_to = curl_slist_append(nullptr, (url.host.value_or("") + ":" + port + ":" + *seams.connect_to).c_str());
        if (!easy.connect_to || curl_easy_setopt(curl, CURLOPT_CONNECT_TO, easy.connect_to) != CURLE_OK)
            return std::nullopt;
    }

    Reply reply;
    reply.transfer.image = image;
    reply.transfer.cap = image ? IMAGE_CAP : PAGE_CAP;
    tavrik_common::append_json_string(reply.transfer.url_json, text);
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

// The answer once the body is read (at most its cap was taken).
Result<std::string> answer(const Url& url, Transfer& transfer)
{
    if (transfer.keep == Keep::Undecided) // an empty body
        begin_body(transfer);
    switch (transfer.keep) {
    case Keep::Image:
        if (transfer.over_cap)
            return Error("Preview image is too large");
        transfer.out += tavrik_common::base64_encode(transfer.pending);
        transfer.out += "\"}";
        return std::move(transfer.out);
    case Keep::Html:
        // A sequence cut at the end is an invalid one.
        append_text(transfer.out, transfer.pending);
        transfer.out += "\"}";
        return std::move(transfer.out);
    case Keep::Record: {
        auto parsed = tavrik_common::parse_json(transfer.out);
        if (!parsed)
            return Error("Invalid preview metadata");
        tavrik_common::Json result = tavrik_common::Json::object();
        result["url"] = url.serialize();
        result["oembed"] = std::move(parsed).value();
        return tavrik_common::write_compact(result);
    }
    case Keep::Undecided:
    case Keep::Nothing:
        break;
    }
    return Error("Unsupported preview content");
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
        return answer(url, transfer);
    }
}

Result<std::string> fetch(std::string_view url, bool image) { return fetch_with(url, image, production_seams()); }

} // namespace tavrik_sync::link_preview
