#include "http/http.h"

#include <curl/curl.h>

#include "tavrik_common/unicode.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <mutex>

namespace tavrik_sync::http {

namespace {

// libcurl's global set-up runs once, on first use, not at load time.
void initialise_curl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_token_character(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.': case '^':
    case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

// What the callbacks see of one transfer.
struct Transfer {
    std::string body;
    std::optional<std::size_t> body_limit;
    bool over_limit = false;
    int status = 0;
    // The head of the final reply arrived (its blank line was read); 1xx
    // interim replies do not count.
    bool head_complete = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        const auto space = line.find(' ');
        int status = 0;
        for (std::size_t i = space == std::string_view::npos ? line.size() : space + 1;
             i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
            status = status * 10 + (line[i] - '0');
        transfer->status = status;
    } else if (transfer->body_limit && line.size() > 15
        && tavrik_common::unicode::equals_ascii_ignoring_case(line.substr(0, 15), "content-length:")) {
        // One allocation for a body of announced length (within the limit),
        // instead of the copies of a growing buffer.
        const auto value = tavrik_common::unicode::trim_ascii(line.substr(15));
        std::uint64_t length = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (error == std::errc() && end == value.data() + value.size())
            transfer->body.reserve(std::min<std::uint64_t>(length, *transfer->body_limit + 1));
    } else if (line == "\r\n" || line == "\n") {
        if (transfer->status >= 200 || transfer->status < 100)
            transfer->head_complete = true;
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (transfer->body_limit) {
        // Keep one byte beyond the limit, so the caller sees the body was
        // longer, and abort the transfer there.
        const std::size_t room = *transfer->body_limit + 1 - transfer->body.size();
        if (length >= room) {
            transfer->body.append(data, room);
            transfer->over_limit = transfer->body.size() > *transfer->body_limit;
            if (transfer->over_limit)
                return CURL_WRITEFUNC_ERROR;
            return length;
        }
    }
    transfer->body.append(data, length);
    return length;
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

} // namespace

bool valid_header(std::string_view name, std::string_view value)
{
    return valid_method(name) && value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string_view reason_phrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 511: return "Network Authentication Required";
    default: return {};
    }
}

bool valid_method(std::string_view method)
{
    if (method.empty())
        return false;
    for (char c : method)
        if (!is_token_character(c))
            return false;
    return true;
}

std::unique_ptr<Client> Client::create()
{
    initialise_curl();
    CURL* handle = curl_easy_init();
    if (!handle)
        return nullptr;
    return std::unique_ptr<Client>(new Client(handle));
}

Client::~Client() { curl_easy_cleanup(static_cast<CURL*>(m_handle)); }

Response Client::perform(const Request& request)
{
    CURL* curl = static_cast<CURL*>(m_handle);
    // Every option that differs between requests is set on each one, so the
    // handle keeps its buffers and its open connections between requests
    // (a reset would free and make the buffers again each time).
    Transfer transfer;
    transfer.body_limit = request.body_limit;
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // libcurl reads 0 as "no time-out": the shortest real one instead.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(request.timeout.count())));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_ca_file.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, m_ca_file.c_str());
    // The path goes out exactly as the caller built it.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

    // A GET without body first, which also drops the previous request's
    // body; then the method's own name and the body.
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method == "GET" ? nullptr : request.method.c_str());
    const std::optional<std::string_view> payload
        = request.body ? std::optional<std::string_view>(*request.body) : request.borrowed_body;
    const bool sends_body = payload || request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
    if (sends_body) {
        const std::size_t size = payload ? payload->size() : 0;
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload && !payload->empty() ? payload->data() : "");
    }

    HeaderList headers;
    bool content_type = false, accept = false, expect = false;
    for (const auto& [name, value] : request.headers) {
        // "Name:" would remove the header: libcurl sends an empty one only
        // when written "Name;".
        headers.add(value.empty() ? name + ";" : name + ": " + value);
        content_type = content_type || curl_strequal(name.c_str(), "Content-Type");
        accept = accept || curl_strequal(name.c_str(), "Accept");
        expect = expect || curl_strequal(name.c_str(), "Expect");
    }
    // libcurl's own headers stay out: no Accept, no Expect: 100-continue,
    // and no form Content-Type on a body sent without one.
    if (!accept)
        headers.add("Accept:");
    if (!expect)
        headers.add("Expect:");
    if (!content_type)
        headers.add("Content-Type:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);

    const CURLcode code = curl_easy_perform(curl);
    // The handle keeps pointers to this call's headers, body and transfer:
    // drop them.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);

    Response response;
    response.body = std::move(transfer.body);
    response.over_limit = transfer.over_limit;
    if (code == CURLE_OK || (transfer.over_limit && code == CURLE_WRITE_ERROR)) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        response.outcome = Outcome::Complete;
        response.status = static_cast<int>(status);
    } else if (transfer.head_complete) {
        response.outcome = Outcome::BodyFailed;
        response.status = transfer.status;
    } else {
        response.outcome = Outcome::NoReply;
    }
    return response;
}

} // namespace tavrik_sync::http
