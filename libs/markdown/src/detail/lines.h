// Cutting a text into lines at its "\n"s. Notes come with "\n" or "\r\n"
// breaks and now and then a stray "\r"; each reader treats that "\r"
// differently, on purpose, and the name of each splitter below says how.
// Internal to the markdown library.
#pragma once

#include "tavrik_markdown/markdown.h"

#include <string_view>

namespace tavrik_markdown::detail {

// Where the line starting at `start` ends: just after its "\n", or at the end
// of the text.
inline std::size_t next_line_start(std::string_view text, std::size_t start)
{
    auto line_feed = text.find('\n', start);
    return line_feed == std::string_view::npos ? text.size() : line_feed + 1;
}

// Calls `visit(line, start)` for each line with its terminator kept (its "\n",
// so "\r\n" whole; a last line without one as it is) until `visit` returns
// false. The lines put together give the text back.
template<typename Visit>
void for_each_line_keeping_terminator(std::string_view text, Visit&& visit)
{
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = next_line_start(text, start);
        if (!visit(text.substr(start, end - start), start))
            return;
        start = end;
    }
}

// Calls `visit(line, start)` for each line without its "\n" until `visit`
// returns false. Every "\r" is text, the one of a "\r\n" too.
template<typename Visit>
void for_each_line_where_cr_is_text(std::string_view text, Visit&& visit)
{
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = next_line_start(text, start);
        const std::size_t text_end = end > start && text[end - 1] == '\n' ? end - 1 : end;
        if (!visit(text.substr(start, text_end - start), start))
            return;
        start = end;
    }
}

// The line starting at `start` without its break: the "\n", and one "\r"
// before it or at the very end of the text. Any other "\r" is text.
inline Line line_without_crlf(std::string_view text, std::size_t start)
{
    const std::size_t end = next_line_start(text, start);
    std::size_t text_end = end > start && text[end - 1] == '\n' ? end - 1 : end;
    if (text_end > start && text[text_end - 1] == '\r')
        --text_end;
    return Line { text.substr(start, text_end - start), start, end };
}

// A line cut after its "\n": `body`, and `terminator` the "\r"s and "\n"
// that end it.
struct BodyAndBreak {
    std::string_view body;
    std::string_view terminator;
};

// Calls `visit(BodyAndBreak)` for each line until `visit` returns false. Every
// "\r" at the end of a line belongs to its break ("a\r\r\n" is "a" and
// "\r\r\n"); a "\r" within the line is text.
template<typename Visit>
void for_each_line_trailing_crs_in_break(std::string_view text, Visit&& visit)
{
    for_each_line_keeping_terminator(text, [&](std::string_view piece, std::size_t) {
        auto body_size = piece.size();
        while (body_size > 0 && (piece[body_size - 1] == '\n' || piece[body_size - 1] == '\r'))
            --body_size;
        return visit(BodyAndBreak { piece.substr(0, body_size), piece.substr(body_size) });
    });
}

} // namespace tavrik_markdown::detail
