// Any text: the destinations lie inside it, on character boundaries, sorted
// and disjoint; the location of every inline link and definition the scanner
// reports agrees with its range; a rewrite gives UTF-8 text. A good seed
// corpus is the examples of the CommonMark specification (the npm package
// in libs/core/tests/links/commonmark_examples), one file each.
#include "scanner.h"

#include "tavrik_common/unicode.h"
#include "tavrik_core/links/links.h"
#include "tavrik_core/links/rewrite.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace tavrik_core::links;

namespace {
void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "links fuzz: %s\n", what);
        std::abort();
    }
}

bool boundary(std::string_view text, std::size_t at)
{
    return at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!tavrik_common::unicode::valid_utf8(text))
        return 0;
    auto found = destinations(text);
    std::size_t previous_end = 0;
    for (const auto& destination : found) {
        check(destination.range.start <= destination.range.end && destination.range.end <= text.size(), "out of bounds");
        check(boundary(text, destination.range.start) && boundary(text, destination.range.end), "not on a boundary");
        check(destination.range.start >= previous_end, "not sorted and disjoint");
        previous_end = destination.range.end;
    }
    detail::scan(text, detail::Syntax::Extended, [&](const detail::Element& element) {
        bool definition = element.kind == detail::Kind::Definition;
        if (definition || element.kind == detail::Kind::InlineLink || element.kind == detail::Kind::InlineImage) {
            auto span = destination_span(text, element.source,
                definition ? ElementKind::Definition : ElementKind::Inline, element.text);
            check(span && *span == element.destination, "destination_span disagrees with the scanner");
        }
        return true;
    });
    std::string moved = rewrite(text, "/n/a/note.md", "/n/b/note.md", "/n/a", "/n/b");
    check(tavrik_common::unicode::valid_utf8(moved), "a rewrite is not UTF-8");
    (void)references_note(text, "a/note.md", "a/b.md");
    return 0;
}
