#include "tavrik_desktop/workspace/visible_note.h"

#include "tavrik_markdown/markdown.h"

namespace tavrik_desktop::workspace {

std::string visible_note(std::string_view text)
{
    std::string source = tavrik_markdown::preview_source(text);
    constexpr std::string_view open = "---\n";
    constexpr std::string_view close = "\n---\n";
    if (!source.starts_with(open))
        return source;
    std::size_t end = source.find(close, open.size());
    if (end == std::string::npos)
        return source;
    // The block between the markers; an empty block (the closing marker right
    // after the opening one) has no line at all.
    std::string_view block = std::string_view(source).substr(open.size(), end - open.size());
    if (block.find(':') == std::string_view::npos)
        return source;
    std::size_t body = end + close.size();
    while (body < source.size()) {
        unsigned char c = static_cast<unsigned char>(source[body]);
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v')
            break;
        ++body;
    }
    return source.substr(body);
}

} // namespace tavrik_desktop::workspace
