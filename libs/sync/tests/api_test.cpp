#include "tavrik_sync/api.h"

#include "server.h"
#include "tavrik_sync/detail/testing.h"
#include "tavrik_sync/texts.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using tavrik_common::Json;
using tavrik_sync::api::Account;
using tavrik_sync::api::Api;
using tavrik_sync::api::RemoteNotebook;
using tavrik_sync::api::server_url;
using tavrik_sync::testing::ScriptedReply;
using tavrik_sync::testing::Server;
namespace texts = tavrik_sync::texts;

namespace {

std::string sent(std::string_view text) { return std::string(text); }

// The text of a result: its error, or "ok".
template<typename T>
std::string outcome(const tavrik_sync::Result<T>& result)
{
    return result ? std::string("ok") : result.error().message;
}

Api anonymous(const Server& server) { return Api::anonymous(server.url()).value(); }

// An Api signed in as `email`, with a device registered on the server.
Api signed_in(Server& server, std::string_view email = "ada@example.com")
{
    Account account;
    account.server = server.url();
    account.token = server.session_for(email);
    account.user_id = server.user_id(email);
    account.email = std::string(email);
    account.device_id = server.add_device(email, "Tavrik (linux) test");
    return Api::create(account).value();
}

// A port on 127.0.0.1 where nothing listens.
std::uint16_t closed_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace

// ---- addresses ----

TEST(ServerUrl, AcceptsHttpsAndLocalHttpInNormalForm)
{
    struct Case {
        std::string_view address;
        std::string_view expected;
    };
    const std::string https = sent(texts::HTTPS_REQUIRED);
    const Case cases[] = {
        { "https://Sync.Example.com:443/", "https://sync.example.com" },
        { "https://h:8443/", "https://h:8443" },
        { "https://h", "https://h" },
        { "  https://h/  ", "https://h" },
        { "http://LOCALHOST:8080", "http://localhost:8080" },
        { "http://localhost", "http://localhost" },
        { "http://127.0.0.1", "http://127.0.0.1" },
        { "http://127.0.0.1:80/", "http://127.0.0.1" },
        { "http://[::1]", "http://[::1]" },
        { "http://[0:0::1]:9000", "http://[::1]:9000" },
        { "https://Bücher.example", "https://xn--bcher-kva.example" },
        { "https://h//", https },
        { "https://h/x", https },
        { "https://h/?", https },
        { "https://h/#", https },
        { "https://h/?a=1", https },
        { "https://u@h/", https },
        { "https://:p@h/", https },
        { "https://u:p@h/", https },
        { "ftp://h", https },
        { "ws://localhost", https },
        { "http://192.168.1.2", https },
        { "http://example.com", https },
        { "http://localhost.example.com", https },
        { "http://127.0.0.2", https },
        { "mailto:a@b", https },
        { "sync.example.com", "relative URL without a base" },
        { "", "relative URL without a base" },
        { "https://h:99999", "invalid port number" },
        { "https://", "empty host" },
        { "https://1.2.3.999", "invalid IPv4 address" },
        { "https://[::1", "invalid IPv6 address" },
        { "https://a b", "invalid domain character" },
        { "https://xn--a.com", "invalid international domain name" },
    };
    for (const auto& c : cases) {
        auto result = server_url(c.address);
        EXPECT_EQ(result ? *result : result.error().message, c.expected) << c.address;
    }
}

TEST(ServerUrl, DefaultServerIsInNormalForm)
{
    EXPECT_EQ(server_url(tavrik_sync::api::DEFAULT_SERVER).value_or(""), tavrik_sync::api::DEFAULT_SERVER);
    EXPECT_TRUE(tavrik_sync::api::DEFAULT_SERVER.starts_with("https://"));
}

// ---- records ----

TEST(Account, JsonFormIsCompactInFieldOrder)
{
    Account account { "https://h", "t0k", "u1", std::nullopt, "d1" };
    EXPECT_EQ(account.to_bytes(), R"({"server":"https://h","token":"t0k","user_id":"u1","email":null,"device_id":"d1"})");
    account.email = "a@b";
    EXPECT_EQ(account.to_bytes(), R"({"server":"https://h","token":"t0k","user_id":"u1","email":"a@b","device_id":"d1"})");
    EXPECT_EQ(Account::parse(account.to_bytes()).value(), account);
}

TEST(Account, ReadingTakesObjectsAndFiveArrays)
{
    struct Case {
        std::string_view text;
        std::string_view expected; // the account's bytes, or the error
    };
    const std::string plain = R"({"server":"s","token":"t","user_id":"u","email":null,"device_id":"d"})";
    const std::string with_email = R"({"server":"s","token":"t","user_id":"u","email":"e","device_id":"d"})";
    const Case cases[] = {
        { R"({"server":"s","token":"t","user_id":"u","email":null,"device_id":"d"})", plain },
        { R"({"device_id":"d","user_id":"u","token":"t","server":"s"})", plain },
        { R"({"server":"s","token":"t","user_id":"u","email":"e","device_id":"d","extra":[1]})", with_email },
        { R"(["s","t","u",null,"d"])", plain },
        { R"(["s","t","u","e","d"])", with_email },
        { R"({"server":"s","token":"t","user_id":"u"})", "missing field `device_id`" },
        { R"({"token":"t","user_id":"u","device_id":"d"})", "missing field `server`" },
        { R"({"server":"s","token":"t","user_id":"u","device_id":"d","server":"x"})", "duplicate key \"server\"" },
        { R"({"server":"s","token":5,"user_id":"u","device_id":"d"})", "invalid type: integer `5`, expected a string" },
        { R"({"server":"s","token":"t","user_id":"u","email":1,"device_id":"d"})",
            "invalid type: integer `1`, expected a string or null" },
        { R"(["s","t","u",null])", "invalid length 4, expected an array of 5 elements" },
        { R"(["s","t","u",null,"d","x"])", "invalid length 6, expected an array of 5 elements" },
        { R"("s")", "invalid type: string \"s\", expected an account" },
    };
    for (const auto& c : cases) {
        auto account = Account::parse(c.text);
        EXPECT_EQ(account ? account->to_bytes() : account.error().message, c.expected) << c.text;
    }
}

TEST(RemoteNotebook, ReadingTakesObjectsAndThreeArrays)
{
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    const Case cases[] = {
        { R"({"id":"n1","name":"Home","role":"owner"})", R"({"id":"n1","name":"Home","role":"owner"})" },
        { R"({"role":"Viewer","size":10,"name":"N","id":"x"})", R"({"id":"x","name":"N","role":"Viewer"})" },
        { R"(["n1","Home","editor"])", R"({"id":"n1","name":"Home","role":"editor"})" },
        { R"({"id":"n1","name":"Home"})", "missing field `role`" },
        { R"({"id":1,"name":"Home","role":"owner"})", "invalid type: integer `1`, expected a string" },
        { R"(["n1","Home"])", "invalid length 2, expected an array of 3 elements" },
        { R"(["n1","Home",null])", "invalid type: null, expected a string" },
    };
    for (const auto& c : cases) {
        auto value = tavrik_common::parse_json(c.text).value();
        auto notebook = RemoteNotebook::from_json(value);
        EXPECT_EQ(notebook ? tavrik_common::write_compact(notebook->to_json()) : notebook.error().message, c.expected)
            << c.text;
    }
}

TEST(Replies, DecodingByReplyType)
{
    using tavrik_sync::api::decode_reply;
    const std::string decoding = sent(texts::DECODING_FAILED);
    EXPECT_EQ(tavrik_common::write_compact(decode_reply<Json>(R"([1,{"a":2}])").value()), R"([1,{"a":2}])");
    EXPECT_EQ(outcome(decode_reply<Json>("")), decoding);
    EXPECT_EQ(outcome(decode_reply<Json>(R"({"a":1,"a":2})")), decoding);
    EXPECT_EQ(decode_reply<std::vector<Json>>("[1,2]").value().size(), 2u);
    EXPECT_EQ(outcome(decode_reply<std::vector<Json>>("{}")), decoding);
    EXPECT_EQ(decode_reply<RemoteNotebook>(R"(["a","b","c"])").value(), (RemoteNotebook { "a", "b", "c" }));
    EXPECT_EQ(outcome(decode_reply<RemoteNotebook>(R"({"id":"a","name":"b"})")), decoding);
    EXPECT_TRUE(decode_reply<std::vector<RemoteNotebook>>("[]").value().empty());
    EXPECT_EQ(outcome(decode_reply<std::vector<RemoteNotebook>>(R"([{"id":"a","name":"b","role":"owner"},{"id":"c","name":"d"}])")),
        decoding);
}

TEST(Hash, IsLowercaseSha256)
{
    EXPECT_EQ(tavrik_sync::hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(tavrik_sync::hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}
