#include "http/http.h"

#include <curl/curl.h>

#include <algorithm>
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
    } else if (line == "\r\n" || line == "\n") {
        if (transfer->status >= 200 || transfer->status < 100)
            transfer->head_complete = true;
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    static_cast<Transfer*>(user)->body.append(data, size * count);
    return size * count;
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

} // namespace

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
    const bool sends_body = request.body || request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
    if (sends_body) {
        const std::size_t size = request.body ? request.body->size() : 0;
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body ? request.body->data() : "");
    }

    HeaderList headers;
    bool content_type = false;
    for (const auto& [name, value] : request.headers) {
        headers.add(name + ": " + value);
        content_type = content_type || curl_strequal(name.c_str(), "Content-Type");
    }
    // libcurl's own headers stay out: no Accept, no Expect: 100-continue,
    // and no form Content-Type on a body sent without one.
    headers.add("Accept:");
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
    if (code == CURLE_OK) {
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
