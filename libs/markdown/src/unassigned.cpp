/*
 * Recognises a text that carries an unassigned marker among its opening blank and comment lines,
 * and replaces or drops that marker once a purpose is chosen. choose refuses texts that
 * is_unassigned rejects, then copies the lines before the first marker, the replacement if there
 * is one, and the untouched rest.
 */
#include "tavrik_markdown/unassigned.h"

#include "detail/comment_lines.h"
#include "tavrik_common/unicode.h"
#include "tavrik_markdown/task_list.h"

namespace tavrik_markdown::unassigned {

using tavrik_common::unicode::trim;

namespace {

constexpr std::string_view PREFIX = "<!-- tavrik:unassigned ";

} // namespace

bool marker(std::string_view line)
{
    return detail::comment_object(trim(line), PREFIX, 1).has_value();
}

bool is_unassigned(std::string_view text)
{
    bool found = false;
    detail::for_each_line_keeping_terminator(detail::skip_byte_order_marks(text), [&](std::string_view line, std::size_t) {
        auto trimmed = trim(line);
        if (marker(trimmed)) {
            found = true;
            return false;
        }
        // A damaged unassigned line, like any other comment line of ours,
        // does not end the prelude.
        return trimmed.empty() || detail::family_comment_line(trimmed);
    });
    return found;
}

std::optional<std::string> choose(std::string_view text, Purpose purpose)
{
    if (!is_unassigned(text))
        return std::nullopt;
    std::string out;
    out.reserve(text.size() + task_list::MARKER_LINE.size() + 1);
    bool replaced = false;
    detail::for_each_line_keeping_terminator(text, [&](std::string_view line, std::size_t start) {
        // Byte order marks would hide a marker on the first line, so they are skipped for the test
        // and one is written back below.
        auto without_marks = detail::skip_byte_order_marks(line);
        if (!marker(without_marks)) {
            out += line;
            return true;
        }
        if (without_marks.size() != line.size())
            out += detail::BYTE_ORDER_MARK;
        // For another purpose nothing is written, so the marker line disappears together with its
        // line break.
        if (purpose == Purpose::TaskList) {
            out += task_list::MARKER_LINE;
            out += '\n';
        }
        // The rest is copied in one piece and the walk ends, so a second marker further down would
        // stay.
        out += text.substr(start + line.size());
        replaced = true;
        return false;
    });
    if (!replaced)
        return std::nullopt;
    return out;
}

} // namespace tavrik_markdown::unassigned
