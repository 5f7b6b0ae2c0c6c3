// Any text and any edit of it: the spans found after the edit from the old
// tree equal those of the new text parsed afresh, both ways of telling the
// edit, and nothing crashes. The first two bytes pick the edit's place and
// length; the rest is split into the text and the inserted part.
#include "tavrik_desktop/workspace/view/markdown/languages.h"
#include "tavrik_desktop/workspace/view/markdown/syntax_spans.h"

#include <cstdint>
#include <cstdlib>

using namespace tavrik_desktop::workspace::view::markdown;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool configured = [] {
        configure_markdown();
        return true;
    }();
    (void)configured;
    if (size < 3)
        return 0;
    const std::size_t split = 2 + (size - 2) * data[0] / 256;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(split - 2));
    const QString inserted
        = QString::fromUtf8(reinterpret_cast<const char*>(data + split), static_cast<qsizetype>(size - split));
    const int position = text.isEmpty() ? 0 : data[1] % (text.size() + 1);
    const int removed = text.isEmpty() ? 0 : (data[1] / 7) % (text.size() - position + 1);
    QString after = text;
    after.replace(position, removed, inserted);

    const auto language = LanguageRegistry::global().find("markdown");
    SyntaxSpans found(language, LanguageRegistry::global());
    found.update(text);
    found.update(after);
    SyntaxSpans told(language, LanguageRegistry::global());
    told.update(text);
    told.edit(position, removed, inserted);
    SyntaxSpans fresh(language, LanguageRegistry::global());
    fresh.update(after);
    // Equal paint per code unit (runs may split differently).
    auto paint = [&](const SyntaxSpans& spans) {
        std::vector<int> at(static_cast<std::size_t>(after.size()), -1);
        for (const Span& span : spans.all_spans()) {
            if (span.start < 0 || span.end > after.size() || span.start >= span.end)
                std::abort();
            for (int i = span.start; i < span.end; ++i)
                at[static_cast<std::size_t>(i)] = span.capture;
        }
        return at;
    };
    if (paint(found) != paint(fresh) || paint(told) != paint(fresh) || told.text() != after)
        std::abort();
    return 0;
}
