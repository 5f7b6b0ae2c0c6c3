/*
 * Recognises a text whose opening lines hold a valid task-list marker, and edits such a text by
 * inserting a task line or moving one task block. Both edits refuse with nullopt when is_task_list
 * fails, and otherwise build a new string from slices of the input. Moving relies on task_blocks
 * for the block starts; a block runs from its own start to the next one, so the slices cover the
 * text from the first block to the end without gaps.
 */
#include "tavrik_markdown/task_list.h"

#include "detail/comment_lines.h"
#include "tavrik_common/unicode.h"
#include "tavrik_markdown/markdown.h"
#include "tavrik_markdown/tasks.h"

#include <vector>

namespace tavrik_markdown::task_list {

using tavrik_common::unicode::trim;

namespace {

constexpr std::string_view PREFIX = "<!-- tavrik:task-list ";

bool looks_like_marker(std::string_view trimmed)
{
    // The length test keeps prefix and suffix from sharing characters in a shorter text.
    return trimmed.size() >= PREFIX.size() + detail::COMMENT_SUFFIX.size() && trimmed.starts_with(PREFIX)
        && trimmed.ends_with(detail::COMMENT_SUFFIX);
}

struct Block {
    std::size_t start = 0;
    std::string id;
};

// The top-level identified task lines outside fenced code: where each starts
// and the identifier its marker names.
std::vector<Block> task_blocks(std::string_view text)
{
    std::vector<Block> blocks;
    std::optional<std::string> fence;
    detail::for_each_line_keeping_terminator(text, [&](std::string_view line, std::size_t start) {
        if (fence) {
            if (closes_fence(line, *fence))
                fence.reset();
            return true;
        }
        if (auto opening = opening_fence(trim(line))) {
            fence = std::string(opening->fence);
            return true;
        }
        // Only column zero starts a block, so an indented or numbered task travels with the block
        // above it.
        if (line.size() >= 3 && (line.starts_with("- [") || line.starts_with("* [") || line.starts_with("+ ["))) {
            // parse_tasks sees one line without its surroundings, which is why fences are tracked
            // here. A line without a usable identifier starts no block and stays part of the
            // preceding one.
            auto records = tasks::parse_tasks(line);
            if (!records.empty() && records.front().id)
                blocks.push_back({ start, *records.front().id });
        }
        return true;
    });
    return blocks;
}

} // namespace

bool is_task_list(std::string_view text)
{
    bool answer = false;
    detail::for_each_line_keeping_terminator(detail::skip_byte_order_marks(text), [&](std::string_view line, std::size_t) {
        auto trimmed = trim(line);
        if (looks_like_marker(trimmed)) {
            // The first line shaped like the marker decides: if its object is refused the answer
            // is false, and later lines are not tried.
            answer = detail::comment_object(trimmed, PREFIX, 1).has_value();
            return false;
        }
        return trimmed.empty() || detail::family_comment_line(trimmed);
    });
    return answer;
}

std::optional<std::string> prepend_task(std::string_view text, std::string_view task_line)
{
    if (!is_task_list(text))
        return std::nullopt;
    std::size_t prelude_end = 0;
    detail::for_each_line_keeping_terminator(text, [&](std::string_view line, std::size_t) {
        // The text is walked with its byte order marks so that prelude_end counts their bytes;
        // they are skipped just for the comparison.
        auto trimmed = trim(detail::skip_byte_order_marks(line));
        if (!trimmed.empty() && !detail::family_comment_line(trimmed))
            return false;
        prelude_end += line.size();
        return true;
    });
    std::string out;
    out.reserve(text.size() + task_line.size() + 1);
    out += text.substr(0, prelude_end);
    // A prelude that ends the text may lack a line break, and the task would then join the comment
    // line.
    if (!out.empty() && out.back() != '\n')
        out += '\n';
    // The task line goes in as given, so it must bring its own line break when text follows.
    out += task_line;
    out += text.substr(prelude_end);
    return out;
}

std::optional<std::string> move_before(std::string_view text, std::string_view id,
    std::optional<std::string_view> before)
{
    if (!is_task_list(text))
        return std::nullopt;
    auto blocks = task_blocks(text);
    if (blocks.empty())
        return std::nullopt;

    std::size_t moving = blocks.size();
    std::size_t matches = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].id == id) {
            moving = i;
            ++matches;
        }
    }
    // A missing or duplicated identifier is refused, since it would not name one block to move.
    if (matches != 1 || (before && *before == id))
        return std::nullopt;

    std::vector<std::string_view> pieces;
    pieces.reserve(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        auto end = i + 1 < blocks.size() ? blocks[i + 1].start : text.size();
        pieces.push_back(text.substr(blocks[i].start, end - blocks[i].start));
    }
    std::vector<std::size_t> order;
    order.reserve(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i)
        if (i != moving)
            order.push_back(i);
    if (before) {
        // Positions here count the blocks without the moving one. With blocks a, b, c and c moving
        // before a, order is 0, 1, target is 0, and the insertion gives 2, 0, 1.
        std::size_t target = order.size();
        for (std::size_t k = 0; k < order.size(); ++k) {
            if (blocks[order[k]].id == *before) {
                target = k;
                break;
            }
        }
        if (target == order.size())
            return std::nullopt;
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(target), moving);
    } else {
        order.push_back(moving);
    }

    std::string out;
    out.reserve(text.size() + 1);
    out += text.substr(0, blocks.front().start);
    for (auto index : order) {
        out += pieces[index];
        // The text's last block may lack a line break and may now stand in the middle.
        if (!pieces[index].ends_with('\n'))
            out += '\n';
    }
    return out;
}

} // namespace tavrik_markdown::task_list
