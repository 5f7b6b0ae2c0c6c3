// The admission checks of the MCP endpoint and its one response shape.
#include "tavrik_core/ai/endpoint.h"

#include "tavrik_common/json.h"
#include "tavrik_core/ai/rpc.h"

namespace tavrik_core::ai {

namespace {

// Folds ASCII letters only and ignores the locale, which is enough for header names and media
// types; other bytes pass through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Tab or printable ASCII only; anything else makes the value unusable.
bool is_text(std::string_view value)
{
    for (unsigned char c : value) {
        if (c != '\t' && (c < 32 || c > 126))
            return false;
    }
    return true;
}

// The pointer refers to the request's own header list, so it is usable only while the request
// lives. A repeated header yields its first value, an absent one null.
const std::string* first_header(const HttpRequest& request, std::string_view name)
{
    for (const auto& [key, value] : request.headers) {
        if (equal_ignoring_case(key, name))
            return &value;
    }
    return nullptr;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool host_accepted(const HttpRequest& request, std::uint16_t port)
{
    const std::string* host = first_header(request, "host");
    if (!host || !is_text(*host))
        return false;
    const std::string digits = std::to_string(port);
    return *host == "127.0.0.1:" + digits || *host == "localhost:" + digits;
}

bool media_type_accepted(const HttpRequest& request)
{
    const std::string* type = first_header(request, "content-type");
    if (!type || !is_text(*type))
        return false;
    std::string_view value = *type;
    // Without a ';' find gives npos and substr keeps the whole value. "application/json ;
    // charset=utf-8" is cut to "application/json ", and trim drops the space.
    value = value.substr(0, value.find(';'));
    return equal_ignoring_case(trim(value), "application/json");
}

} // namespace

HttpResponse response(int status, std::string body) { return HttpResponse { status, std::move(body) }; }

// An empty result admits the request. The caller is checked before target and method, so a refused
// caller gets 403 whatever path it asks for and learns nothing about which paths exist.
std::optional<HttpResponse> check_head(const HttpRequest& request, std::uint16_t port)
{
    // Another account's socket is refused like a foreign Host: nothing in
    // the answer tells the two apart.
    if (!request.same_user || !host_accepted(request, port) || first_header(request, "origin"))
        return response(403);
    if (request.target != PATH)
        return response(404);
    if (request.method != "POST")
        return response(405);
    if (!media_type_accepted(request))
        return response(415);
    return std::nullopt;
}

HttpResponse serve(const HttpRequest& request, const std::shared_ptr<const tavrik_notebook::Notebook>& fixed,
    bridge::AppBridge& bridge, std::uint16_t port)
{
    // The head is judged first, so a refused caller gets the same answer however its body turned
    // out.
    if (auto refusal = check_head(request, port))
        return *refusal;
    if (request.body_timed_out)
        return response(408);
    if (request.body_failed || request.body.size() > BODY_LIMIT)
        return response(413);

    tavrik_common::ParseOptions options;
    options.reject_duplicate_keys = false;
    options.max_depth = 128;
    auto message = tavrik_common::parse_json(request.body, options);
    // Text that cannot be parsed is an error of the protocol, not of HTTP: the status stays 200
    // and the body carries the error.
    if (!message)
        return response(200, tavrik_common::write_compact(rpc_error(nullptr, PARSE_ERROR, "Parse error")));
    auto reply = rpc(*message, fixed, bridge);
    // An empty reply means the message calls for no answer, so the status alone acknowledges it.
    if (!reply)
        return response(202);
    return response(200, tavrik_common::write_compact(*reply));
}

} // namespace tavrik_core::ai
