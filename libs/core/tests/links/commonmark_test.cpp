// The scanner against cmark over the examples of the CommonMark
// specification and generated nestings of containers:
// - the same link and image destinations as cmark, with the same texts;
// - each reported range is exactly the destination: replaced by a fresh
//   token, cmark finds that token in its place and nothing else changes;
// - destination_span() finds the same range for every element.
// The examples are those of the 0.31 specification and cmark is 0.30; no
// example's destinations differ between the two, so none is set aside.
#include "cmark_oracle.h"
#include "scanner.h"

#include "tavrik_core/links/links.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace tavrik_core::links;
using links_test::cmark_urls;
namespace detail = tavrik_core::links::detail;

namespace {

struct Example {
    int number = 0;
    std::string section;
    std::string markdown;
};

// The examples of the specification as its own extractor reads them, the
// arrows that stand for tabs turned back into tabs.
std::vector<Example> spec_examples()
{
    std::ifstream in(TAVRIK_COMMONMARK_EXAMPLES, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    const std::string fence(32, '`');
    std::vector<Example> examples;
    std::istringstream lines(text);
    std::string line;
    std::string section;
    enum { Outside, Markdown, Html } state = Outside;
    Example current;
    while (std::getline(lines, line)) {
        if (line == "<!-- END TESTS -->")
            break;
        if (state == Outside) {
            if (line == fence + " example") {
                state = Markdown;
                current = Example { int(examples.size()) + 1, section, {} };
            } else if (!line.empty() && line[0] == '#') {
                std::size_t level = line.find_first_not_of('#');
                if (level != std::string::npos && level <= 6 && line[level] == ' ')
                    section = line.substr(level + 1);
            }
        } else if (state == Markdown) {
            if (line == ".")
                state = Html;
            else
                current.markdown += line + "\n";
        } else if (line == fence) {
            std::string& md = current.markdown;
            for (std::size_t at = md.find("→"); at != std::string::npos; at = md.find("→", at))
                md.replace(at, std::string("→").size(), "\t");
            examples.push_back(current);
            state = Outside;
        }
    }
    return examples;
}

// An element with its texts copied out of the scan.
struct Found {
    detail::Kind kind;
    ByteRange source;
    ByteRange destination;
    std::string text;
    std::string label;
};

std::vector<Found> elements(std::string_view text, detail::Syntax syntax)
{
    std::vector<Found> out;
    detail::scan(text, syntax, [&](const detail::Element& element) {
        out.push_back({ element.kind, element.source, element.destination, std::string(element.text),
            std::string(element.label) });
        return true;
    });
    return out;
}

// Every destination the scanner gives a link or image (definitions are
// only counted through the links that use them), as a sorted list.
std::vector<std::string> scanner_urls(std::string_view text)
{
    std::vector<std::string> urls;
    for (const auto& element : elements(text, detail::Syntax::Plain)) {
        if (element.kind != detail::Kind::Definition)
            urls.emplace_back(element.text);
    }
    std::sort(urls.begin(), urls.end());
    return urls;
}

std::vector<std::string> sorted(std::vector<std::string> values)
{
    std::sort(values.begin(), values.end());
    return values;
}

// Replaces each destination the scanner reports with a fresh token and
// checks with cmark that exactly that destination became the token. A
// definition is made visible by a shortcut reference to its label put in
// front of the text.
void check_ranges(const std::string& text)
{
    int counter = 0;
    for (const auto& element : elements(text, detail::Syntax::Plain)) {
        bool definition = element.kind == detail::Kind::Definition;
        if (!definition && element.kind != detail::Kind::InlineLink && element.kind != detail::Kind::InlineImage)
            continue;
        if (definition && element.label.find_first_of("\r\n") != std::string::npos)
            continue;
        std::string token = "zqtoken" + std::to_string(++counter);
        std::string prefix = definition ? "[" + element.label + "]\n\n" : "";
        std::string replaced = text;
        replaced.replace(element.destination.start, element.destination.size(), token);
        auto before = cmark_urls(prefix + text);
        auto after = cmark_urls(prefix + replaced);
        SCOPED_TRACE("destination '" + element.text + "' at "
            + std::to_string(element.destination.start));
        ASSERT_EQ(before.size(), after.size()) << replaced;
        int changed = 0;
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (before[i] == after[i])
                continue;
            ++changed;
            EXPECT_EQ(after[i], token) << replaced;
            EXPECT_EQ(before[i], element.text) << replaced;
        }
        EXPECT_GE(changed, 1) << replaced;
    }
}

// destination_span() finds, for every inline element and definition of
// the extended parse, the range the scanner reports.
void check_spans(const std::string& text)
{
    for (const auto& element : elements(text, detail::Syntax::Extended)) {
        bool definition = element.kind == detail::Kind::Definition;
        if (!definition && element.kind != detail::Kind::InlineLink && element.kind != detail::Kind::InlineImage)
            continue;
        auto span = destination_span(text, element.source, definition ? ElementKind::Definition : ElementKind::Inline,
            element.text);
        EXPECT_EQ(span, std::optional<ByteRange>(element.destination))
            << "element " << element.source << " '" << element.text << "' in:\n"
            << text;
    }
}

} // namespace

TEST(LinksCommonMark, SameDestinationsAsCmarkOnEveryExample)
{
    auto examples = spec_examples();
    ASSERT_GT(examples.size(), 600u) << "the examples of the specification were not found";
    for (const auto& example : examples) {
        EXPECT_EQ(scanner_urls(example.markdown), sorted(cmark_urls(example.markdown)))
            << "example " << example.number << " (" << example.section << "):\n"
            << example.markdown;
    }
}

TEST(LinksCommonMark, RangesAreExactlyTheDestinationsOnEveryExample)
{
    for (const auto& example : spec_examples()) {
        SCOPED_TRACE("example " + std::to_string(example.number) + " (" + example.section + ")");
        check_ranges(example.markdown);
        check_spans(example.markdown);
    }
}

TEST(LinksCommonMark, GeneratedNestings)
{
    // Snippets of links over one or more lines...
    const std::vector<std::string> snippets = {
        "[a](b.md)",
        "![i](<My Picture.png> \"t\")",
        "[a](x\\)y.md 'T')",
        "[![logo](img.png)](b.md)",
        "[a\nb](c.md)",
        "[a](\nc.md)",
        "[a](c.md\n\"title\")",
        "[a](<c d.md>\n'title')",
        "[r]: d.md\n\n[x][r]",
        "[r]:\n  d.md \"t\"\n\n[r]",
        "[r]: <e f.md>\n'multi\nline'\n\n[r][]",
        "text [a][r] more\n[r]: not-a-definition.md",
        "[a](b(c)d.md) and [e](f%20g.md#h)",
        "`[no](link.md)` [yes](link.md)",
        "<b>[a](b.md)</b>",
    };
    // ...inside containers: (first line prefix, later lines prefix).
    const std::vector<std::pair<std::string, std::string>> containers = {
        { "", "" },
        { "> ", "> " },
        { "> ", "" },
        { "- ", "  " },
        { "1. ", "   " },
        { "> - ", ">   " },
        { "- > ", "  > " },
        { "- > ", "  " },
        { ">\t", ">\t" },
        { "-\t", "\t" },
        { " >  > ", " > > " },
        { "10) ", "    " },
        { "- a\n\n  ", "  " },
    };
    for (const auto& snippet : snippets) {
        for (const auto& [first, later] : containers) {
            for (bool crlf : { false, true }) {
                std::string text = first;
                for (char c : snippet) {
                    if (c == '\n')
                        text += crlf ? "\r\n" + later : "\n" + later;
                    else
                        text.push_back(c);
                }
                text += crlf ? "\r\n" : "\n";
                SCOPED_TRACE("nesting:\n" + text);
                EXPECT_EQ(scanner_urls(text), sorted(cmark_urls(text)));
                check_ranges(text);
                check_spans(text);
            }
        }
    }
}
