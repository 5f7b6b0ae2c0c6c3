// The URL parser against node's URL, the reference browsers share: over a
// corpus of a few hundred inputs both give the same href, or both refuse.
#include "tavrik_common/json.h"
#include "tavrik_common/url.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Input = std::pair<std::string, std::string>; // input, base ("" for none)

// Builds the inputs in a fixed order, which the test relies on because node's answers are matched
// to them by index. Absolute URLs come first with an empty base, then every relative reference is
// paired with every base.
std::vector<Input> corpus()
{
    std::vector<Input> inputs;
    // "a\x01" "b" is written as two literals because a hex escape swallows all the hex digits that
    // follow it: "\x01b" would be read as a single escape.
    const char* hosts[] = {
        "example.com", "EXAMPLE.COM.", "127.0.0.1", "0x7f.0.0.1", "0177.1", "2130706433", "0x7F000001", "1.2.3",
        "1.2.3.4.", "1.2.3.4..", "1.2.3.256", "1.256", "1.16777216", "0x", "0x.0x.0", "09", "08.1", "1.2.3.4.5",
        "4294967295", "4294967296", "0xffffffff", "0x1ffffffff", "a.0x", "a.1", "1.a", "%31%32%37.0.0.1",
        "[::1]", "[::]", "[0::0:1]", "[1:2:3:4:5:6:7:8]", "[1:2:3:4:5:6:7::]", "[::2:3:4:5:6:7:8]", "[1::8]",
        "[1:0:0:4:0:0:0:8]", "[0:0:1:0:0:1:0:0]", "[::ffff:1.2.3.4]", "[::1.2.3.4]", "[1:2:3:4:5:6:1.2.3.4]",
        "[1:2:3:4:5:6:7:1.2.3.4]", "[::1.2.3]", "[::1.2.3.4.5]", "[::01.2.3.4]", "[1::2::3]", "[1:2:3:4:5:6:7:8:9]",
        "[:1]", "[1:]", "[12345::]", "[::g]", "[::1", "::1]", "[ABCD::EF]", "[1:2:3:4:5:6:7::8]",
        "Bücher.example", "xn--bcher-kva.example", "XN--BCHER-KVA.example", "faß.de", "ΣΑΣ.gr", "日本.jp", "%E6%97%A5.jp",
        "a\u200Db.com", "a\u200Cb.com", "xn--a.com", "xn--.com", "xn--zca.com", "-a-.com", "ab--cd.com", "a..b", "a.b.",
        "\u3002example\u3002com", "ｅｘａｍｐｌｅ.com", "ex%61mple.com", "ex%2Fample", "ex%41mple", "a%", "a%zz",
        "a b", "a<b", "a>b", "a^b", "a|b", "a%00b", "a\x01" "b", "\u00ADsoft.com", "ⓐ.com", "\u0661.\u0662", "\u05D0.com",
        "a\u05D0.com", "\uFFFD.com", "_underscore.com", "a*b", "a!b", "a$b", "a'b", "a{b}", "a~b",
    };
    for (const char* host : hosts) {
        // Each host is tried under two schemes because the standard treats them differently. Under
        // http it goes through percent-decoding, IDNA and the IPv4 number forms; under foo, which
        // is not a special scheme, it stays an opaque host, so 0x7f.0.0.1 is not turned into
        // 127.0.0.1.
        inputs.emplace_back(std::string("http://") + host + "/", "");
        inputs.emplace_back(std::string("foo://") + host + "/p", "");
    }
    const char* urls[] = {
        "https://u:p@h:8443/a?b#c", "https://u@h", "https://:p@h", "https://@h", "https://u:@h", "https://a@b@c/",
        "https://a:b:c@d/", "https://%61@h/", "https://ü:ö@h/", "https://h:0/", "https://h:443/", "https://h:00443/",
        "https://h:65535/", "https://h:65536/", "https://h:/", "https://h:a/", "https://h: 1/", "http://h:80",
        "ws://h:80/", "wss://h:443/", "ftp://h:21/", "foo://h:80/", "https:h", "https:/h", "https:///h", "https:\\\\h\\a",
        "https://h/a/./b", "https://h/a/../b", "https://h/a/%2e/b", "https://h/a/%2E%2e/b", "https://h/a/.%2e",
        "https://h/..", "https://h/.", "https://h/a/..?q", "https://h/a/.#f", "https://h//", "https://h//a//b/",
        "https://h/a b", "https://h/a%20b", "https://h/a%zz", "https://h/{}|^`", "https://h/[]@:;=!$&'()*+,",
        "https://h/?a b'\"<>`{}", "https://h/#a b'\"<>`{}", "https://h/ü?ü#ü", "https://h?", "https://h#", "https://h/?#",
        "foo://h/?a'b", "foo://h/a/../b", "foo://h", "foo://", "foo:///a", "foo:/a/b", "foo:/a/../../b", "foo:/.//a",
        "foo:a b?c d#e f", "mailto:a@b", "javascript:alert(1)", "data:text/plain,hi", "urn:uuid:1234",
        "tavrik://invite?token=abc", "TAVRIK://INVITE?token=x", "tavrik:invite?token=x", "a+b.c-d:x",
        "file:///C:/a", "file:///C|/a", "file://C:/a", "file:C:/a", "file:/C:/../..", "file://host/share",
        "file://localhost/x", "file://LOCALHOST/x", "file:///a/../../b", "file:a", "file:", "file://", "file:///",
        "file://h:1/", "file://[::1]/x", "  https://h/  ", "\thttps://h/\n", "ht\ntps://h/", "https://h/\ta\nb\rc",
        "\x01https://h/", "https://h/\x01" "x", "sync.example.com", "", " ", "//h/", "/a", "?", "#", "1:x", "+a:b",
        "https://\u00e9xample.com/", "https://x/\u00e9", "https://x/?\u00e9", "https://x/#\u00e9",
        "http://192.168.1.2:8080", "http://LOCALHOST:8080", "http://[::1]:1", "http://[::1]:",
    };
    for (const char* url : urls)
        inputs.emplace_back(url, "");
    // One base for each way of resolving: a special scheme with credentials, port, query and
    // fragment; a non-special scheme with a host; a file URL with a drive letter; and an opaque
    // path, which has no segments to resolve against.
    const char* bases[] = { "https://u:p@h:81/a/b/c?q#f", "foo://h/a/b", "file:///C:/dir/file", "mailto:x@y" };
    const char* relatives[] = {
        "", "g", "./g", "g/", "/g", "//g", "?y", "g?y", "#s", "g#s", "..", "../", "../g", "../..", "../../../g",
        ";x", "g;x", ".", "./", "/./g", "/../g", "g.", ".g", "g..", "..g", "./../g", "g/./h", "g/../h", "\\g",
        "\\\\g\\h", "https:g", "https://x", "http:g", "foo:g", "file:g", "C|/x", "/C:/x", "//x/y", "///x", "g?y#s",
        "%2e%2e/g", " g ", "g h", "ü", "?ü", "#ü", "https:", "foo:",
    };
    for (const char* base : bases)
        for (const char* relative : relatives)
            inputs.emplace_back(relative, base);
    return inputs;
}

// Where node (its parser, ada) departs from the standard, with the
// standard's answer, which ours must give: the Bidi rule of IDNA, which ada
// checks only in part, and two relative references that ada resolves
// differently from the state machine.
struct Departure {
    std::string_view input;
    std::string_view base;
    std::string_view standard; // "" for a refusal
};
constexpr Departure NODE_DEPARTURES[] = {
    { "http://\u0661.\u0662/", "", "" }, // a label starting with an Arabic digit
    { "http://a\u05D0.com/", "", "" }, // Hebrew in a left-to-right label
    { "../..", "foo://h/a/b", "foo://h/" },
    { "g#s", "mailto:x@y", "" }, // a base with an opaque path takes only a fragment
    { "g?y#s", "mailto:x@y", "" },
};

// Looks for an exact match of both input and base, so the same reference against another base is
// still held to node's answer. The pointer leads into the constant table and stays valid; null
// means that node's answer counts.
const Departure* departure(const Input& input)
{
    for (const auto& d : NODE_DEPARTURES)
        if (d.input == input.first && d.base == input.second)
            return &d;
    return nullptr;
}

// node's answers for the corpus: href or null.
tavrik_common::Json node_answers(const std::vector<Input>& inputs)
{
    tavrik_common::Json request = tavrik_common::Json::array();
    // Each entry is an [input, base] pair, with null standing for no base.
    for (const auto& [input, base] : inputs)
        request.push_back(tavrik_common::Json::array({ input, base.empty() ? tavrik_common::Json() : tavrik_common::Json(base) }));
    // The process id in the name keeps test runs going on at the same time from overwriting each
    // other's input.
    const auto dir = std::filesystem::temp_directory_path() / ("tavrik-url-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto in_path = dir / "in.json";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before node opens it. The replace handler turns bytes that are not UTF-8 into U+FFFD where
    // dump would otherwise throw.
    std::ofstream(in_path) << request.dump(-1, ' ', false, tavrik_common::Json::error_handler_t::replace);
    // popen in "r" mode gives a pipe in one direction only, so the request reaches node through a
    // shell redirection and the pipe carries the answers back. The quotes keep paths with spaces
    // in one piece.
    const std::string command = std::string("'") + TAVRIK_NODE_EXECUTABLE + "' '" + TAVRIK_URL_ORACLE_SCRIPT + "' < '"
        + in_path.string() + "'";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        pclose(pipe);
    }
    // The input file may go only now: pclose has waited for node to finish reading it.
    std::filesystem::remove_all(dir);
    auto parsed = tavrik_common::parse_json(output);
    // If node could not be started or printed something other than JSON, the caller gets a null
    // Json, which the test reports as "node gave no answer".
    return parsed ? std::move(parsed).value() : tavrik_common::Json();
}

} // namespace

TEST(UrlNode, AgreesWithNodeOnTheCorpus)
{
    const auto inputs = corpus();
    ASSERT_GE(inputs.size(), 300u);
    const auto answers = node_answers(inputs);
    // This has to be an ASSERT: the loop indexes answers by the position of the input, so a
    // shorter array would be read past its end.
    ASSERT_TRUE(answers.is_array() && answers.size() == inputs.size()) << "node gave no answer";
    std::size_t refused = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto& [input, base_text] = inputs[i];
        // Stays empty for inputs without a base, and parse then gets a null pointer. It is
        // declared in the loop body so that the Url outlives the call that points to it. Taking
        // value() expects every base in the corpus to parse.
        std::optional<tavrik_common::url::Url> base;
        if (!base_text.empty())
            base = tavrik_common::url::parse(base_text).value();
        auto mine = tavrik_common::url::parse(input, base ? &*base : nullptr);
        // Checked before node's answer, which is ignored for these inputs. A refusal of ours is
        // written as "", which cannot be mistaken for an href, since that has at least a scheme
        // and a colon.
        if (const auto* known = departure(inputs[i])) {
            EXPECT_EQ(mine ? mine->serialize() : std::string(), known->standard) << input << " against " << base_text;
            continue;
        }
        // The streamed message is evaluated only when the expectation fails, that is when mine
        // holds a URL, so the dereference in it is never reached for a refusal.
        if (answers[i].is_null()) {
            ++refused;
            EXPECT_FALSE(mine) << "node refuses \"" << input << "\" against \"" << base_text << "\" but we give "
                               << mine->serialize();
        } else {
            ASSERT_TRUE(answers[i].is_string());
            EXPECT_TRUE(mine && mine->serialize() == answers[i].get<std::string>())
                << "\"" << input << "\" against \"" << base_text << "\": node " << answers[i].get<std::string>()
                << ", we " << (mine ? mine->serialize() : "refuse: " + mine.error().message);
        }
    }
    // An entry whose input is no longer in the corpus would never be compared with anything, so
    // each one has to be found there.
    for (const auto& d : NODE_DEPARTURES)
        EXPECT_NE(std::find(inputs.begin(), inputs.end(), Input(d.input, d.base)), inputs.end()) << d.input;
    // The corpus exercises both outcomes.
    EXPECT_GT(refused, 20u);
    // Known departures leave the loop before the counter, so they fall on the accepted side of
    // this subtraction even where the standard's answer is a refusal.
    EXPECT_GT(inputs.size() - refused, 200u);
}
