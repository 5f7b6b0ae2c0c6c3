// Any UTF-8 text: the headings come in document order at distinct offsets
// inside the text, none at a line break, with levels 1 to 6 and UTF-8 texts
// that hold no control character the text does not (such as a math
// marker). The outline fixtures of tests/ai make a good seed corpus.
#include "outline.h"

#include "tavrik_common/unicode.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {
void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "outline fuzz: %s\n", what);
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!tavrik_common::unicode::valid_utf8(text))
        return 0;
    bool in_text[32] = {};
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 32)
            in_text[static_cast<unsigned char>(c)] = true;
    }
    bool first = true;
    std::size_t previous = 0;
    for (const auto& heading : tavrik_core::ai::outline::headings(text)) {
        check(heading.level >= 1 && heading.level <= 6, "level out of range");
        check(heading.offset < text.size(), "offset outside the text");
        check(text[heading.offset] != '\n' && text[heading.offset] != '\r', "offset at a line break");
        check(first || heading.offset > previous, "headings out of order");
        check(tavrik_common::unicode::valid_utf8(heading.text), "text not UTF-8");
        for (char c : heading.text)
            check(static_cast<unsigned char>(c) >= 32 || in_text[static_cast<unsigned char>(c)],
                "math marker left in the text");
        first = false;
        previous = heading.offset;
    }
    return 0;
}
