#include "tavrik_desktop/workspace/view/markdown/syntax_spans.h"

#include "tavrik_desktop/background/pool.h"
#include "tavrik_desktop/workspace/view/markdown/languages.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QSemaphore>
#include <QtCore/QThreadPool>
#include <tree_sitter/api.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace tavrik_desktop::workspace::view::markdown {

namespace {

// Text is handed to the parser as UTF-16, so a byte offset is twice the
// QString index and a column counts two bytes per code unit.
std::uint32_t bytes(int index) { return static_cast<std::uint32_t>(index) * 2u; }
int index_of(std::uint32_t byte) { return static_cast<int>(byte / 2u); }

const char* read_text(void* payload, std::uint32_t byte_index, TSPoint, std::uint32_t* bytes_read)
{
    const QString& text = *static_cast<const QString*>(payload);
    const qsizetype index = byte_index / 2u;
    if (index >= text.size()) {
        *bytes_read = 0;
        return "";
    }
    *bytes_read = static_cast<std::uint32_t>((text.size() - index) * 2);
    return reinterpret_cast<const char*>(text.constData() + index);
}

TSInput input_of(const QString& text)
{
    return TSInput { const_cast<QString*>(&text), read_text, TSInputEncodingUTF16 };
}

int line_start_of(const QChar* data, int offset)
{
    while (offset > 0 && data[offset - 1] != u'\n')
        --offset;
    return offset;
}

TSPoint advance(TSPoint point, const QChar* begin, const QChar* end)
{
    for (const QChar* c = begin; c != end; ++c) {
        if (*c == u'\n') {
            ++point.row;
            point.column = 0;
        } else {
            point.column += 2;
        }
    }
    return point;
}

struct Capture {
    int start;
    int end;
    int id;
};

// Moves `walk` to the first child of its node that ends past `offset`;
// false (the cursor where it was) when none does. The runtime keeps a long
// run of siblings as a balanced tree of hidden nodes, which its seek
// descends, where stepping from the first child visits every child before.
bool seek_child(TSTreeCursor& walk, int offset)
{
    // One byte on: the seek also takes a child that ends at its goal.
    if (ts_tree_cursor_goto_first_child_for_byte(&walk, bytes(offset) + 1) >= 0)
        return true;
    // It gives up in a hidden node past the goal whose visible children all
    // end before it; stepping finds what follows.
    if (!ts_tree_cursor_goto_first_child(&walk))
        return false;
    while (index_of(ts_node_end_byte(ts_tree_cursor_current_node(&walk))) <= offset) {
        if (!ts_tree_cursor_goto_next_sibling(&walk)) {
            ts_tree_cursor_goto_parent(&walk);
            return false;
        }
    }
    return true;
}

// A range handed to an injected language: the content node's extent and the
// parts of it outside its children (continuation markers of quotes and
// lists belong to the outer text).
struct Injection {
    const Language* language;
    int start;
    int end;
    std::vector<TSRange> ranges;
};

std::vector<TSRange> ranges_without_children(TSNode node)
{
    std::vector<TSRange> ranges;
    TSRange current { ts_node_start_point(node), ts_node_end_point(node), ts_node_start_byte(node), ts_node_end_byte(node) };
    // Only named children are outer text; the anonymous ones are the
    // grammar's own view of the inline text.
    const std::uint32_t count = ts_node_named_child_count(node);
    for (std::uint32_t i = 0; i < count; ++i) {
        TSNode child = ts_node_named_child(node, i);
        const std::uint32_t child_start = ts_node_start_byte(child);
        if (child_start > current.start_byte)
            ranges.push_back(TSRange { current.start_point, ts_node_start_point(child), current.start_byte, child_start });
        current.start_byte = ts_node_end_byte(child);
        current.start_point = ts_node_end_point(child);
    }
    if (current.end_byte > current.start_byte)
        ranges.push_back(current);
    return ranges;
}

// A parse of a long text on another thread: the runtime balances a whole
// tree at the end of a parse in one step it cannot break (seconds at 20 MB),
// so a long text is not parsed on the UI thread. The job owns its parser,
// its copy of the text and its copy of the old tree; whoever of the job and
// its owner lets go last frees the result.
struct ParseJob {
    enum State : int { Running, Done, Abandoned };
    std::atomic<int> state { Running };
    std::size_t cancel = 0;
    TSTree* result = nullptr;
    // With `changes` asked for: the ranges whose syntax differs between the
    // old tree and the result, found here too (at 20 MB, a tenth of a
    // second and more).
    std::vector<TSRange> changed;
    QSemaphore finished;

    static std::shared_ptr<ParseJob> start(const TSLanguage* language, TSTree* old_copy, QString text, bool changes)
    {
        auto job = std::make_shared<ParseJob>();
        background::pool().start([job, language, old_copy, changes, shared = std::move(text)]() mutable {
            // The job's own copy, made here: while the text is shared, the
            // owner's next edit would copy all of it on the UI thread.
            const QString text(shared.constData(), shared.size());
            shared = QString();
            TSParser* parser = ts_parser_new();
            TSTree* result = nullptr;
            if (ts_parser_set_language(parser, language)) {
                ts_parser_set_cancellation_flag(parser, &job->cancel);
                result = ts_parser_parse(parser, old_copy, input_of(text));
            }
            ts_parser_delete(parser);
            if (changes && old_copy && result) {
                std::uint32_t count = 0;
                TSRange* ranges = ts_tree_get_changed_ranges(old_copy, result, &count);
                job->changed.assign(ranges, ranges + count);
                std::free(ranges);
            }
            if (old_copy)
                ts_tree_delete(old_copy);
            job->result = result;
            int running = Running;
            if (!job->state.compare_exchange_strong(running, Done) && result)
                ts_tree_delete(result);
            job->finished.release();
        });
        return job;
    }

    bool done() const { return state.load() == Done; }
    void wait()
    {
        finished.acquire();
        finished.release();
    }
    // The result (null when the parser refused the text), the job's no more.
    TSTree* take()
    {
        TSTree* taken = result;
        result = nullptr;
        return taken;
    }
    // Lets the job go: it stops soon and frees what it made.
    void abandon()
    {
        __atomic_store_n(&cancel, 1, __ATOMIC_RELAXED);
        int running = Running;
        if (!state.compare_exchange_strong(running, Abandoned) && result) {
            ts_tree_delete(result);
            result = nullptr;
        }
    }
};

// The spans of a text in order, in chunks of a few hundred whose spans
// count from the chunk's own base: an edit moves what follows it by moving
// the bases of the later chunks, not every span after it, and a span painted
// or dropped moves only its chunk's neighbours.
class ChunkedSyntaxSpans {
public:
    void clear() { m_chunks.clear(); }

    // The spans overlapping [from, to): those that end after `from` and
    // start before `to` (for an empty range, one that straddles `from`).
    std::vector<Span> overlapping(int from, int to) const
    {
        std::vector<Span> found;
        for (Place at = first_ending_after(from); at.chunk < m_chunks.size(); at = next(at)) {
            const Span span = get(at);
            if (span.start >= to)
                break;
            found.push_back(span);
        }
        return found;
    }

    std::vector<Span> all() const
    {
        std::vector<Span> every;
        for (const Chunk& chunk : m_chunks)
            for (const Span& span : chunk.spans)
                every.push_back(absolute(chunk, span));
        return every;
    }

    // Puts `painted` (in order, none overlapping another span) in place of
    // the spans overlapping [from, to).
    void replace(int from, int to, const std::vector<Span>& painted)
    {
        to = std::max(to, from);
        const Place first = first_ending_after(from);
        const Place last = find([to](const Span& span) { return span.start < to; });
        splice(first, last, painted);
    }

    // Moves every span that starts at `at` or later by `delta`.
    void shift(int at, int delta)
    {
        if (delta == 0)
            return;
        const Place first = find([at](const Span& span) { return span.start < at; });
        if (first.chunk >= m_chunks.size())
            return;
        Chunk& chunk = m_chunks[first.chunk];
        if (first.index == 0) {
            chunk.base += delta;
        } else {
            for (auto it = chunk.spans.begin() + static_cast<std::ptrdiff_t>(first.index); it != chunk.spans.end(); ++it) {
                it->start += delta;
                it->end += delta;
            }
        }
        for (std::size_t later = first.chunk + 1; later < m_chunks.size(); ++later)
            m_chunks[later].base += delta;
    }

private:
    static constexpr std::size_t CHUNK = 512;
    struct Chunk {
        int base = 0;
        std::vector<Span> spans;
    };
    struct Place {
        std::size_t chunk = 0;
        std::size_t index = 0;
    };

    static Span absolute(const Chunk& chunk, const Span& span)
    {
        return Span { span.start + chunk.base, span.end + chunk.base, span.capture };
    }
    Span get(Place at) const { return absolute(m_chunks[at.chunk], m_chunks[at.chunk].spans[at.index]); }
    Place next(Place at) const
    {
        if (++at.index < m_chunks[at.chunk].spans.size())
            return at;
        return Place { at.chunk + 1, 0 };
    }

    // The first span for which `before` fails, `before` holding for a
    // prefix of the spans; past the end when it holds for all. No chunk is
    // empty.
    template <typename Before>
    Place find(Before before) const
    {
        const auto chunk = std::partition_point(m_chunks.begin(), m_chunks.end(),
            [&](const Chunk& candidate) { return before(absolute(candidate, candidate.spans.back())); });
        if (chunk == m_chunks.end())
            return Place { m_chunks.size(), 0 };
        const auto span = std::partition_point(
            chunk->spans.begin(), chunk->spans.end(), [&](const Span& candidate) { return before(absolute(*chunk, candidate)); });
        return Place { static_cast<std::size_t>(chunk - m_chunks.begin()), static_cast<std::size_t>(span - chunk->spans.begin()) };
    }
    Place first_ending_after(int offset) const
    {
        return find([offset](const Span& span) { return span.end <= offset; });
    }

    // Replaces the spans from `first` up to `last` (not included) by `painted`.
    void splice(Place first, Place last, const std::vector<Span>& painted)
    {
        if (first.chunk >= m_chunks.size()) {
            if (painted.empty())
                return;
            if (m_chunks.empty() || m_chunks.back().spans.size() >= CHUNK)
                m_chunks.push_back(Chunk { painted.front().start, {} });
            first = last = Place { m_chunks.size() - 1, m_chunks.back().spans.size() };
        }
        if (last.chunk == first.chunk) {
            auto& spans = m_chunks[first.chunk].spans;
            spans.erase(spans.begin() + static_cast<std::ptrdiff_t>(first.index),
                spans.begin() + static_cast<std::ptrdiff_t>(last.index));
        } else {
            auto& spans = m_chunks[first.chunk].spans;
            spans.erase(spans.begin() + static_cast<std::ptrdiff_t>(first.index), spans.end());
            if (last.chunk < m_chunks.size()) {
                auto& tail = m_chunks[last.chunk].spans;
                tail.erase(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(last.index));
            }
            m_chunks.erase(m_chunks.begin() + static_cast<std::ptrdiff_t>(first.chunk + 1),
                m_chunks.begin() + static_cast<std::ptrdiff_t>(std::min(last.chunk, m_chunks.size())));
        }
        Chunk& chunk = m_chunks[first.chunk];
        std::vector<Span> relative;
        relative.reserve(painted.size());
        for (const Span& span : painted)
            relative.push_back(Span { span.start - chunk.base, span.end - chunk.base, span.capture });
        chunk.spans.insert(chunk.spans.begin() + static_cast<std::ptrdiff_t>(first.index), relative.begin(), relative.end());
        tidy(first.chunk);
    }

    // Keeps the chunks around `at` neither empty nor much larger or
    // smaller than CHUNK.
    void tidy(std::size_t at)
    {
        // A long chunk is cut into chunks of CHUNK spans.
        if (m_chunks[at].spans.size() > 2 * CHUNK) {
            Chunk whole = std::move(m_chunks[at]);
            std::vector<Chunk> pieces;
            for (std::size_t from = 0; from < whole.spans.size(); from += CHUNK) {
                const std::size_t to = std::min(from + CHUNK, whole.spans.size());
                Chunk piece { whole.base, {} };
                piece.spans.assign(whole.spans.begin() + static_cast<std::ptrdiff_t>(from),
                    whole.spans.begin() + static_cast<std::ptrdiff_t>(to));
                pieces.push_back(std::move(piece));
            }
            m_chunks.erase(m_chunks.begin() + static_cast<std::ptrdiff_t>(at));
            m_chunks.insert(m_chunks.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(pieces.begin()),
                std::make_move_iterator(pieces.end()));
            return;
        }
        // A short one joins its neighbours; an empty one goes.
        auto join = [this](std::size_t left) {
            Chunk& into = m_chunks[left];
            Chunk& from = m_chunks[left + 1];
            if (into.spans.empty()) {
                into = std::move(from);
            } else {
                const int moved = from.base - into.base;
                for (const Span& span : from.spans)
                    into.spans.push_back(Span { span.start + moved, span.end + moved, span.capture });
            }
            m_chunks.erase(m_chunks.begin() + static_cast<std::ptrdiff_t>(left + 1));
        };
        if (at + 1 < m_chunks.size() && m_chunks[at].spans.size() + m_chunks[at + 1].spans.size() <= CHUNK)
            join(at);
        if (at > 0 && m_chunks[at - 1].spans.size() + m_chunks[at].spans.size() <= CHUNK)
            join(at - 1);
        else if (m_chunks[at].spans.empty())
            m_chunks.erase(m_chunks.begin() + static_cast<std::ptrdiff_t>(at));
    }

    std::vector<Chunk> m_chunks;
};

using Range = SyntaxSpans::Range;

// Whole lines of `text` around [from, to).
std::pair<int, int> lines_around(const QString& text, int from, int to)
{
    const QChar* data = text.constData();
    const int end = static_cast<int>(text.size());
    from = std::clamp(from, 0, end);
    to = std::clamp(to, from, end);
    from = line_start_of(data, from);
    while (to < end && data[to] != u'\n')
        ++to;
    return { from, to };
}

// ----- What is left to paint: sorted, disjoint ranges.

// The next part to paint, at most about `longest` long: what is left of
// [from, to) first, then the first part left.
std::optional<Range> next_piece(const std::vector<Range>& todo, int from, int to, int longest)
{
    auto cut = [&](Range range) {
        if (range.to - range.from > longest)
            range.to = range.from + longest;
        return range;
    };
    for (const Range& range : todo)
        if (range.from < to && range.to > from)
            return cut(Range { std::max(range.from, from), std::min(range.to, to) });
    for (const Range& range : todo)
        if (range.from == range.to && range.from >= from && range.from <= to)
            return range;
    if (todo.empty())
        return std::nullopt;
    return cut(todo.front());
}

void remove_todo(std::vector<Range>& todo, int from, int to)
{
    std::vector<Range> result;
    for (const Range& range : todo) {
        if (range.to <= from || range.from >= to) {
            // An empty text's one empty range goes once it is painted.
            if (!(range.from == range.to && range.from >= from && range.from <= to))
                result.push_back(range);
            continue;
        }
        if (range.from < from)
            result.push_back(Range { range.from, from });
        if (range.to > to)
            result.push_back(Range { to, range.to });
    }
    todo = std::move(result);
}

// The spans painted over a range of the text.
struct Painted {
    Range range;
    std::vector<Span> spans;
};

// What paints spans from a tree: the language's queries, a query cursor and
// a parser for each injected language. One thread at a time; a painter for
// another thread is a clone, with parsers and a cursor of its own (the
// languages and their queries are only read, and shared).
struct Painter {
    std::shared_ptr<const Language> language;
    std::vector<int> capture_ids;
    // The injected languages by name, with their parsers and capture maps.
    struct Injected {
        std::shared_ptr<const Language> language;
        TSParser* parser = nullptr;
        std::vector<int> capture_ids;
    };
    std::map<std::string, Injected, std::less<>> injected;
    TSQueryCursor* cursor = ts_query_cursor_new();

    Painter() = default;
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;
    ~Painter()
    {
        ts_query_cursor_delete(cursor);
        for (auto& [name, injected_language] : injected)
            ts_parser_delete(injected_language.parser);
    }

    // A parser for `language`, or null when it refuses the grammar.
    static TSParser* parser_for(const Language& language)
    {
        TSParser* parser = ts_parser_new();
        if (ts_parser_set_language(parser, language.grammar()))
            return parser;
        ts_parser_delete(parser);
        return nullptr;
    }

    std::unique_ptr<Painter> clone() const
    {
        auto copy = std::make_unique<Painter>();
        copy->language = language;
        copy->capture_ids = capture_ids;
        for (const auto& [name, entry] : injected)
            if (TSParser* parser = parser_for(*entry.language))
                copy->injected.emplace(name, Injected { entry.language, parser, entry.capture_ids });
        return copy;
    }

    // Where a query over [from, to) starts: below the document and its
    // sections, which hold many children and no captures, at the blocks
    // that overlap the range. A query started at the root steps through
    // every child before the range, and a long note's sections are many;
    // the blocks are sought instead. (The front-matter injections rooted at
    // the document name languages this editor does not register.)
    void blocks_in(TSNode node, int from, int to, std::vector<TSNode>& into) const
    {
        const std::string_view type = ts_node_type(node);
        if (type != "document" && type != "section") {
            into.push_back(node);
            return;
        }
        TSTreeCursor walk = ts_tree_cursor_new(node);
        if (seek_child(walk, from)) {
            do {
                const TSNode child = ts_tree_cursor_current_node(&walk);
                if (index_of(ts_node_start_byte(child)) >= to)
                    break;
                if (index_of(ts_node_end_byte(child)) > from)
                    blocks_in(child, from, to, into);
            } while (ts_tree_cursor_goto_next_sibling(&walk));
        }
        ts_tree_cursor_delete(&walk);
    }

    std::vector<TSNode> blocks_of(TSTree* from_tree, int from, int to) const
    {
        std::vector<TSNode> blocks;
        blocks_in(ts_tree_root_node(from_tree), from, std::max(to, from + 1), blocks);
        return blocks;
    }

    std::vector<Injection> injections_in(TSTree* from_tree, int from, int to)
    {
        std::vector<Injection> found;
        TSQuery* query = language->injections();
        if (!query || !language->injection_content_capture() || injected.empty())
            return found;
        const unsigned content = *language->injection_content_capture();
        const auto& pattern_languages = language->injection_pattern_languages();
        for (const TSNode block : blocks_of(from_tree, from, to)) {
            ts_query_cursor_set_byte_range(cursor, bytes(from), bytes(to));
            ts_query_cursor_exec(cursor, query, block);
            TSQueryMatch match;
            while (ts_query_cursor_next_match(cursor, &match)) {
                if (match.pattern_index >= pattern_languages.size())
                    continue;
                auto language_found = injected.find(pattern_languages[match.pattern_index]);
                if (language_found == injected.end())
                    continue;
                for (std::uint16_t i = 0; i < match.capture_count; ++i) {
                    if (match.captures[i].index != content)
                        continue;
                    TSNode node = match.captures[i].node;
                    const int start = index_of(ts_node_start_byte(node));
                    const int end = index_of(ts_node_end_byte(node));
                    if (end - start > SyntaxSpans::LONGEST_INJECTION)
                        continue;
                    Injection injection { language_found->second.language.get(), start, end, ranges_without_children(node) };
                    if (!injection.ranges.empty())
                        found.push_back(std::move(injection));
                }
            }
        }
        return found;
    }

    void collect(TSQuery* query, TSNode root, const std::vector<int>& ids, int from, int to, std::vector<Capture>& into)
    {
        ts_query_cursor_set_byte_range(cursor, bytes(from), bytes(to));
        ts_query_cursor_exec(cursor, query, root);
        TSQueryMatch match;
        std::uint32_t index = 0;
        while (ts_query_cursor_next_capture(cursor, &match, &index)) {
            const TSQueryCapture& capture = match.captures[index];
            if (capture.index >= ids.size())
                continue;
            into.push_back(Capture { index_of(ts_node_start_byte(capture.node)), index_of(ts_node_end_byte(capture.node)),
                ids[capture.index] });
        }
    }

    // Whether [from, to) lies inside inline content too long to be parsed.
    // The block grammar gives such content a child per word, and a query
    // over part of it walks them all from its start, so it is not queried.
    bool inside_long_inline(TSTree* from_tree, int from, int to) const
    {
        TSTreeCursor walk = ts_tree_cursor_new(ts_tree_root_node(from_tree));
        bool inside = false;
        for (;;) {
            const TSNode node = ts_tree_cursor_current_node(&walk);
            const int start = index_of(ts_node_start_byte(node));
            const int end = index_of(ts_node_end_byte(node));
            if (start > from || end < to)
                break;
            if (end - start > SyntaxSpans::LONGEST_INJECTION && std::string_view(ts_node_type(node)) == "inline") {
                inside = true;
                break;
            }
            // Down to the child that reaches past `from`.
            if (!seek_child(walk, from))
                break;
        }
        ts_tree_cursor_delete(&walk);
        return inside;
    }

    // The spans of [from, to) of `text` from its tree `from_tree`, the range
    // widened to whole lines and whole injected ranges unless `exact`.
    Painted paint(TSTree* from_tree, const QString& text, int from, int to, bool exact)
    {
        if (!exact)
            std::tie(from, to) = lines_around(text, from, to);
        if (inside_long_inline(from_tree, from, to))
            return Painted { Range { from, to }, {} };
        std::vector<Injection> injections = injections_in(from_tree, from, to);
        while (!exact) {
            int wider_from = from;
            int wider_to = to;
            for (const Injection& injection : injections) {
                wider_from = std::min(wider_from, injection.start);
                wider_to = std::max(wider_to, injection.end);
            }
            std::tie(wider_from, wider_to) = lines_around(text, wider_from, wider_to);
            if (wider_from == from && wider_to == to)
                break;
            from = wider_from;
            to = wider_to;
            injections = injections_in(from_tree, from, to);
        }

        std::vector<Capture> captures;
        if (language->highlights())
            for (const TSNode block : blocks_of(from_tree, from, to))
                collect(language->highlights(), block, capture_ids, from, to, captures);
        for (const Injection& injection : injections) {
            auto found = std::find_if(injected.begin(), injected.end(),
                [&](const auto& entry) { return entry.second.language.get() == injection.language; });
            if (found == injected.end() || !injection.language->highlights())
                continue;
            Injected& target = found->second;
            if (!ts_parser_set_included_ranges(
                    target.parser, injection.ranges.data(), static_cast<std::uint32_t>(injection.ranges.size())))
                continue;
            TSTree* inner = ts_parser_parse(target.parser, nullptr, input_of(text));
            if (!inner)
                continue;
            collect(injection.language->highlights(), ts_tree_root_node(inner), target.capture_ids, injection.start,
                injection.end, captures);
            ts_tree_delete(inner);
        }
        // Inner captures over outer ones: by start, the longer first; among
        // equal ranges the later one (the injected language's) last.
        std::stable_sort(captures.begin(), captures.end(), [](const Capture& a, const Capture& b) {
            return a.start != b.start ? a.start < b.start : a.end > b.end;
        });
        std::vector<int> paint(static_cast<std::size_t>(to - from), -1);
        for (const Capture& capture : captures) {
            const int start = std::max(capture.start, from);
            const int end = std::min(capture.end, to);
            if (start < end)
                std::fill(paint.begin() + (start - from), paint.begin() + (end - from), capture.id);
        }
        std::vector<Span> painted;
        for (int i = 0; i < to - from;) {
            const int id = paint[static_cast<std::size_t>(i)];
            int j = i + 1;
            while (j < to - from && paint[static_cast<std::size_t>(j)] == id)
                ++j;
            if (id >= 0)
                painted.push_back(Span { from + i, from + j, id });
            i = j;
        }
        return Painted { Range { from, to }, std::move(painted) };
    }
};


// The painting of a text's spans on another thread: a slice of the UI
// thread is too short for the queries of a long stretch (16 KB of a note
// took 18-27 ms). The job owns a clone of the painter, a copy of the tree
// and its own copy of the text, and paints what it was given in pieces, the
// part in view first; each piece is handed over as soon as it is painted.
// Its pieces are of the text of one revision: the owner lets the job go at
// the next edit, and drops what it painted for the text before.
struct PaintJob {
    const std::uint64_t revision;
    std::atomic<bool> cancel { false };
    // Under the lock: the part in view, the pieces painted and not taken
    // yet, and whether the job has ended.
    std::mutex lock;
    Range view;
    std::vector<Painted> painted;
    bool ended = false;

    explicit PaintJob(std::uint64_t of_revision, Range in_view)
        : revision(of_revision)
        , view(in_view)
    {
    }

    static std::shared_ptr<PaintJob> start(std::unique_ptr<Painter> painter, TSTree* tree_copy, QString text,
        std::vector<Range> todo, Range in_view, std::uint64_t revision)
    {
        constexpr int PIECE = 16 * 1024;
        auto job = std::make_shared<PaintJob>(revision, in_view);
        background::pool().start(
            [job, tree_copy, todo = std::move(todo), painter = std::shared_ptr<Painter>(std::move(painter)),
                shared = std::move(text)]() mutable {
                // The job's own copy, made here: while the text is shared,
                // the owner's next edit would copy all of it on the UI thread.
                const QString text(shared.constData(), shared.size());
                shared = QString();
                while (!job->cancel.load(std::memory_order_relaxed)) {
                    Range view;
                    {
                        std::lock_guard held(job->lock);
                        view = job->view;
                    }
                    const auto piece = next_piece(todo, view.from, view.to, PIECE);
                    if (!piece)
                        break;
                    Painted done = painter->paint(tree_copy, text, piece->from, piece->to, false);
                    remove_todo(todo, done.range.from, done.range.to);
                    std::lock_guard held(job->lock);
                    job->painted.push_back(std::move(done));
                }
                ts_tree_delete(tree_copy);
                std::lock_guard held(job->lock);
                job->ended = true;
            });
        return job;
    }

    // The pieces painted since the last call, and whether the job has ended.
    std::pair<std::vector<Painted>, bool> take()
    {
        std::lock_guard held(lock);
        return { std::exchange(painted, {}), ended };
    }
    // Whether a piece waits to be taken, or the job has ended.
    bool ready()
    {
        std::lock_guard held(lock);
        return ended || !painted.empty();
    }
    void show(Range in_view)
    {
        std::lock_guard held(lock);
        view = in_view;
    }
};

} // namespace

struct SyntaxSpans::State {
    // The language, its injected languages and their queries.
    Painter painter;
    TSParser* parser = nullptr;
    // Parses the beginning of a text that has no tree yet.
    TSParser* prefix_parser = nullptr;
    // The last complete parse; with `stale` set it lags the text, edited
    // (ts_tree_edit) but not parsed again.
    TSTree* tree = nullptr;
    bool stale = false;
    // The parse in progress, resumed by each slice: a first one, one after
    // edits, or the one that prepares a fresh tree for edits. It reads
    // `parse_text`, the text as it was when it began.
    enum class Parse : std::uint8_t { None, Fresh, Update, Prepare };
    Parse parsing = Parse::None;
    QString parse_text;
    // The parse in progress when it runs on another thread (long texts).
    std::shared_ptr<ParseJob> job;
    // Edits made while an update parse (or any parse on another thread)
    // runs, for its result.
    std::vector<TSInputEdit> queued;
    bool prepared = false;
    bool provisional_done = false;
    // The end of the beginning parsed for it.
    int provisional_end = 0;
    QString text;
    // In chunks: a long note's spans are many megabytes, which a vector
    // would copy whole whenever it grows, and an edit near its top would
    // move one by one.
    ChunkedSyntaxSpans spans;
    // What is left to paint: sorted, disjoint ranges of `text`.
    std::vector<Range> todo;
    std::vector<std::string> names;
    // Counts the changes of the text: a painting elsewhere is of one.
    std::uint64_t revision = 0;
    // The painting of a long stretch on another thread, of `revision`.
    std::shared_ptr<PaintJob> painting;
    // The point of one offset, from which nearby points are counted.
    bool point_known = false;
    int point_offset = 0;
    TSPoint point {};
    // The rows before some offsets, in order, about MARK_STEP apart: a
    // point far from the one known is counted from the nearest mark before
    // it. After a long note came in at its end, the first key near its top
    // counted the lines of all the text below it.
    struct RowMark {
        int offset;
        std::uint32_t row;
    };
    std::vector<RowMark> marks;
    static constexpr int MARK_STEP = 16 * 1024;

    ~State()
    {
        if (job)
            job->abandon();
        stop_painting();
        if (tree)
            drop_tree(tree);
        if (parser)
            ts_parser_delete(parser);
        if (prefix_parser)
            ts_parser_delete(prefix_parser);
    }

    // The text changes: a painting elsewhere is of the text before.
    void next_revision()
    {
        ++revision;
        stop_painting();
    }
    void stop_painting()
    {
        if (painting)
            painting->cancel = true;
        painting.reset();
    }

    // The unified capture id of each capture name; "none" clears (-1).
    std::vector<int> map_captures(const Language& from)
    {
        std::vector<int> ids;
        for (const std::string& name : from.capture_names()) {
            if (name == "none") {
                ids.push_back(-1);
                continue;
            }
            auto found = std::find(names.begin(), names.end(), name);
            if (found == names.end()) {
                names.push_back(name);
                found = names.end() - 1;
            }
            ids.push_back(static_cast<int>(found - names.begin()));
        }
        return ids;
    }

    int size() const { return static_cast<int>(text.size()); }

    // Whole lines around [from, to).
    std::pair<int, int> lines_around(int from, int to) const { return markdown::lines_around(text, from, to); }

    // The point of `offset`, counted from the last one known: typing stays
    // near it, so an edit need not count the lines of the whole text.
    TSPoint point_of(int offset)
    {
        const QChar* data = text.constData();
        auto after = std::upper_bound(
            marks.begin(), marks.end(), offset, [](int at, const RowMark& mark) { return at < mark.offset; });
        const RowMark before = after == marks.begin() ? RowMark { 0, 0 } : *std::prev(after);
        if (point_known && offset >= point_offset && point_offset >= before.offset) {
            point = advance(point, data + point_offset, data + offset);
        } else if (point_known && offset < point_offset && point_offset - offset <= offset - before.offset) {
            const auto rows = std::count(data + offset, data + point_offset, QChar(u'\n'));
            point = TSPoint { point.row - static_cast<std::uint32_t>(rows), bytes(offset - line_start_of(data, offset)) };
        } else {
            // From the mark, leaving marks on the way.
            int at = before.offset;
            std::uint32_t row = before.row;
            while (offset - at > MARK_STEP) {
                row += static_cast<std::uint32_t>(std::count(data + at, data + at + MARK_STEP, QChar(u'\n')));
                at += MARK_STEP;
                after = marks.insert(after, RowMark { at, row }) + 1;
            }
            row += static_cast<std::uint32_t>(std::count(data + at, data + offset, QChar(u'\n')));
            point = TSPoint { row, bytes(offset - line_start_of(data, offset)) };
        }
        point_known = true;
        point_offset = offset;
        return point;
    }

    // An edit replaced [start, old_end) by text up to new_end, of `rows`
    // more lines: marks inside the replaced part go, those after it move.
    void move_marks(int start, int old_end, int new_end, std::int64_t rows)
    {
        auto inside = std::upper_bound(
            marks.begin(), marks.end(), start, [](int at, const RowMark& mark) { return at < mark.offset; });
        auto kept = std::find_if(inside, marks.end(), [old_end](const RowMark& mark) { return mark.offset >= old_end; });
        for (auto mark = kept; mark != marks.end(); ++mark) {
            mark->offset += new_end - old_end;
            mark->row = static_cast<std::uint32_t>(static_cast<std::int64_t>(mark->row) + rows);
        }
        marks.erase(inside, kept);
    }

    // ----- What is left to paint.
    void add_todo(int from, int to)
    {
        std::tie(from, to) = lines_around(from, to);
        if (to <= from && size() > 0)
            return;
        std::vector<Range> result;
        result.reserve(todo.size() + 1);
        Range added { from, to };
        bool placed = false;
        for (const Range& range : todo) {
            if (range.to < added.from) {
                result.push_back(range);
            } else if (added.to < range.from) {
                if (!placed)
                    result.push_back(added);
                placed = true;
                result.push_back(range);
            } else {
                added.from = std::min(added.from, range.from);
                added.to = std::max(added.to, range.to);
            }
        }
        if (!placed)
            result.push_back(added);
        todo = std::move(result);
    }

    void remove_todo(int from, int to) { markdown::remove_todo(todo, from, to); }

    void shift_todo(int start, int old_end, int new_end)
    {
        const int delta = new_end - old_end;
        for (Range& range : todo) {
            range.from = range.from >= old_end ? range.from + delta : std::min(range.from, start);
            range.to = range.to >= old_end ? range.to + delta : std::min(range.to, start);
        }
    }

    std::optional<Range> next_piece(int from, int to, int longest) const
    {
        return markdown::next_piece(todo, from, to, longest);
    }
    int todo_length() const
    {
        int length = 0;
        for (const Range& range : todo)
            length += range.to - range.from;
        return length;
    }

    // ----- Parsing.
    // Starts or resumes the parse the text needs, until `deadline`; true when
    // the tree is that of the text.
    bool advance_parse(QDeadlineTimer deadline)
    {
        for (;;) {
            if (parsing == Parse::None) {
                if (tree && !stale)
                    return true;
                parsing = tree ? Parse::Update : Parse::Fresh;
                parse_text = text;
                parsed_here_ns = 0;
            }
            if (!run_parse(deadline))
                return false;
        }
    }

    // Texts at least this long are parsed on another thread; from the
    // shorter length, a parse that has run here this long and is not done
    // goes there too (a first parse, the preparation, a fence opened above
    // most of the text), since the runtime ends a parse in a step it cannot
    // break: slices of 25 ms at 200 KB.
    static constexpr int ON_WORKER = 1024 * 1024;
    static constexpr int MOVED_FROM = 64 * 1024;
    static constexpr qint64 MOVED_AFTER_NS = 4'000'000;
    // How long the parse in progress has run on this thread.
    qint64 parsed_here_ns = 0;

    // One step of the parse in progress; false when it stopped at the deadline.
    bool run_parse(QDeadlineTimer deadline)
    {
        TSTree* result = nullptr;
        bool found_elsewhere = false;
        std::vector<TSRange> changed_elsewhere;
        const bool slow_here = parse_text.size() >= MOVED_FROM && parsed_here_ns >= MOVED_AFTER_NS;
        if (job || (!deadline.isForever() && (parse_text.size() >= ON_WORKER || slow_here))) {
            if (!job && slow_here) {
                // What was parsed here is let go; the job parses anew.
                ts_parser_reset(parser);
                parsed_here_ns = 0;
            }
            if (!job)
                job = ParseJob::start(painter.language->grammar(), parsing == Parse::Fresh ? nullptr : ts_tree_copy(tree),
                    std::exchange(parse_text, QString()), parsing == Parse::Update);
            if (deadline.isForever())
                job->wait();
            if (!job->done())
                return false;
            result = job->take();
            changed_elsewhere = std::move(job->changed);
            found_elsewhere = true;
            job.reset();
        } else {
            const qint64 left = deadline.isForever() ? 0 : std::max<qint64>(deadline.remainingTimeNSecs() / 1000, 1);
            ts_parser_set_timeout_micros(parser, static_cast<std::uint64_t>(left));
            QElapsedTimer clock;
            clock.start();
            result = ts_parser_parse(parser, parsing == Parse::Fresh ? nullptr : tree, input_of(parse_text));
            parsed_here_ns += clock.nsecsElapsed();
            if (!result && !deadline.isForever())
                return false;
        }
        if (!result) {
            // Refused without a time limit: nothing can be highlighted.
            ts_parser_reset(parser);
            parsing = Parse::None;
            if (tree)
                ts_tree_delete(tree);
            tree = nullptr;
            stale = false;
            queued.clear();
            spans.clear();
            todo.clear();
            return true;
        }
        const Parse finished = parsing;
        parsing = Parse::None;
        parsed_here_ns = 0;
        parse_text = QString();
        if (finished == Parse::Fresh) {
            prepared = false;
        } else {
            // The text of a prepared tree is the same: nothing to repaint.
            if (finished == Parse::Update && found_elsewhere) {
                for (const TSRange& changed : changed_elsewhere)
                    add_changed(changed);
            } else if (finished == Parse::Update) {
                std::uint32_t count = 0;
                TSRange* changed = ts_tree_get_changed_ranges(tree, result, &count);
                for (std::uint32_t i = 0; i < count; ++i)
                    add_changed(changed[i]);
                std::free(changed);
            }
            drop_tree(tree);
        }
        tree = result;
        stale = false;
        for (const TSInputEdit& edit : queued)
            ts_tree_edit(tree, &edit);
        stale = !queued.empty();
        queued.clear();
        return true;
    }

    // Leaves to paint a range whose syntax a parse found changed. The parse
    // read the text as it was when it began: the range is moved by the
    // edits made since (queued), and widened over what they replaced.
    void add_changed(const TSRange& changed)
    {
        int from = index_of(changed.start_byte);
        int to = index_of(changed.end_byte);
        for (const TSInputEdit& edit : queued) {
            const int start = index_of(edit.start_byte);
            const int old_end = index_of(edit.old_end_byte);
            const int new_end = index_of(edit.new_end_byte);
            auto moved = [&](int at, int inside) { return at >= old_end ? at + new_end - old_end : at <= start ? at : inside; };
            from = moved(from, start);
            to = moved(to, new_end);
        }
        add_todo(from, to);
    }

    // Freeing a large tree's nodes takes long (seconds for 20 MB); the
    // runtime counts references to nodes atomically, so a tree that shares
    // nodes with the current one may be freed on another thread.
    void drop_tree(TSTree* old) const
    {
        // A 1 MB note's tree took the UI thread 100 ms to free.
        constexpr int LARGE = 64 * 1024;
        if (size() < LARGE) {
            ts_tree_delete(old);
            return;
        }
        background::pool().start([old] { ts_tree_delete(old); });
    }

    void start_preparing()
    {
        // The runtime's first parse from an old tree costs about as much as
        // a fresh one; an empty edit at the end pays that off the keystroke
        // path. The tree stays usable meanwhile.
        prepared = true;
        TSInputEdit nothing {};
        nothing.start_byte = nothing.old_end_byte = nothing.new_end_byte = bytes(size());
        // The known point stays where the typing is.
        const bool known = point_known;
        const int offset = point_offset;
        const TSPoint at = point;
        nothing.start_point = nothing.old_end_point = nothing.new_end_point = point_of(size());
        std::tie(point_known, point_offset, point) = std::tuple(known, offset, at);
        ts_tree_edit(tree, &nothing);
        parsing = Parse::Prepare;
        parse_text = text;
        parsed_here_ns = 0;
    }

    // A text without a tree yet: [from, to) near its start painted from a
    // parse of its beginning, a little past `to`. Left to paint again.
    std::optional<Range> paint_provisionally(int from, int to)
    {
        constexpr int NEAR_START = 48 * 1024;
        constexpr int MARGIN = 2 * 1024;
        if (!prefix_parser || from >= NEAR_START || size() == 0)
            return std::nullopt;
        to = std::min({ to, NEAR_START, from + 16 * 1024 });
        const int end = lines_around(std::min(to + MARGIN, size()), std::min(to + MARGIN, size())).second;
        if (end >= size())
            return std::nullopt; // Parsing the whole of it is no dearer.
        provisional_end = end;
        const QString prefix = text.left(end);
        TSTree* partial = ts_parser_parse(prefix_parser, nullptr, input_of(prefix));
        if (!partial)
            return std::nullopt;
        const auto [line_from, line_to] = lines_around(from, to);
        const Range painted = repaint(partial, line_from, line_to, true);
        ts_tree_delete(partial);
        return painted;
    }

    // Repaints [from, to) from `from_tree` (widened to whole lines and whole
    // injected ranges unless `exact`) and returns what was repainted.
    Range repaint(TSTree* from_tree, int from, int to, bool exact = false)
    {
        Painted done = painter.paint(from_tree, text, from, to, exact);
        replace_spans(done.range.from, done.range.to, std::move(done.spans));
        return done.range;
    }

    void replace_spans(int from, int to, std::vector<Span> painted)
    {
        // Parts of the spans at either end that lie outside [from, to).
        const std::vector<Span> old = spans.overlapping(from, to);
        if (!old.empty() && old.front().start < from)
            painted.insert(painted.begin(), Span { old.front().start, from, old.front().capture });
        if (!old.empty() && old.back().end > to)
            painted.push_back(Span { to, old.back().end, old.back().capture });
        spans.replace(from, to, painted);
    }

    // Moves the spans to the text after an edit of [start, old_end) into
    // [start, new_end); spans inside the edit are dropped.
    void shift_spans(int start, int old_end, int new_end)
    {
        const int delta = new_end - old_end;
        std::vector<Span> kept;
        for (const Span& span : spans.overlapping(start, old_end)) {
            if (span.start < start)
                kept.push_back(Span { span.start, start, span.capture });
            if (span.end > old_end)
                kept.push_back(Span { new_end, span.end + delta, span.capture });
        }
        spans.replace(start, old_end, {});
        spans.shift(old_end, delta);
        spans.replace(start, new_end, kept);
    }
};

SyntaxSpans::SyntaxSpans(std::shared_ptr<const Language> language, const LanguageRegistry& registry)
    : m_state(std::make_unique<State>())
{
    State& s = *m_state;
    if (!language)
        return;
    TSParser* parser = ts_parser_new();
    if (!ts_parser_set_language(parser, language->grammar())) {
        ts_parser_delete(parser);
        return;
    }
    s.parser = parser;
    s.prefix_parser = ts_parser_new();
    if (!ts_parser_set_language(s.prefix_parser, language->grammar())) {
        ts_parser_delete(s.prefix_parser);
        s.prefix_parser = nullptr;
    }
    s.painter.language = std::move(language);
    s.painter.capture_ids = s.map_captures(*s.painter.language);
    for (const std::string& name : s.painter.language->injection_languages()) {
        std::shared_ptr<const Language> injected = registry.find(name);
        if (!injected)
            continue;
        TSParser* injected_parser = Painter::parser_for(*injected);
        if (!injected_parser)
            continue;
        Painter::Injected entry { injected, injected_parser, s.map_captures(*injected) };
        s.painter.injected.emplace(name, std::move(entry));
    }
}

SyntaxSpans::~SyntaxSpans() = default;

bool SyntaxSpans::active() const { return m_state->parser != nullptr; }

namespace {

SyntaxSpans::Range united(const std::vector<SyntaxSpans::Range>& ranges)
{
    if (ranges.empty())
        return {};
    SyntaxSpans::Range all = ranges.front();
    for (const auto& range : ranges) {
        all.from = std::min(all.from, range.from);
        all.to = std::max(all.to, range.to);
    }
    return all;
}

} // namespace

void SyntaxSpans::reset(const QString& text)
{
    State& s = *m_state;
    s.next_revision();
    if (s.tree)
        s.drop_tree(s.tree);
    s.tree = nullptr;
    s.text = text;
    s.point_known = false;
    s.marks.clear();
    s.spans.clear();
    s.todo.clear();
    s.queued.clear();
    if (!s.parser)
        return;
    if (s.job) {
        s.job->abandon();
        s.job.reset();
    } else if (s.parsing != State::Parse::None) {
        ts_parser_reset(s.parser);
    }
    s.parsing = State::Parse::None;
    s.parse_text = QString();
    s.stale = false;
    s.provisional_done = false;
    s.provisional_end = 0;
    s.todo.push_back(Range { 0, s.size() });
}

SyntaxSpans::Range SyntaxSpans::update(const QString& text)
{
    State& s = *m_state;
    if (!s.parser) {
        s.text = text;
        return {};
    }
    if (!s.tree && s.parsing == State::Parse::None && s.todo.empty()) {
        reset(text);
        return united(work(0, std::numeric_limits<int>::max(), QDeadlineTimer(QDeadlineTimer::Forever)));
    }
    const QChar* a = s.text.constData();
    const QChar* b = text.constData();
    const int old_size = s.size();
    const int new_size = static_cast<int>(text.size());
    const int shorter = std::min(old_size, new_size);
    const int start = static_cast<int>(std::mismatch(a, a + shorter, b).first - a);
    if (start == old_size && old_size == new_size && !pending())
        return {};
    int suffix = 0;
    while (suffix < shorter - start && a[old_size - 1 - suffix] == b[new_size - 1 - suffix])
        ++suffix;
    defer_edit(start, old_size - suffix - start, text.mid(start, new_size - suffix - start));
    return united(work(0, std::numeric_limits<int>::max(), QDeadlineTimer(QDeadlineTimer::Forever)));
}

SyntaxSpans::Range SyntaxSpans::edit(int position, int removed, const QString& inserted)
{
    State& s = *m_state;
    if (position < 0 || removed < 0 || position + removed > s.size()) {
        QString text = s.text;
        return update(text);
    }
    if (!s.parser) {
        s.text.replace(position, removed, inserted);
        return {};
    }
    defer_edit(position, removed, inserted);
    return united(work(0, std::numeric_limits<int>::max(), QDeadlineTimer(QDeadlineTimer::Forever)));
}

void SyntaxSpans::defer_edit(int position, int removed, const QString& inserted)
{
    State& s = *m_state;
    if (position < 0 || removed < 0 || position + removed > s.size())
        return;
    if (!s.parser) {
        s.text.replace(position, removed, inserted);
        return;
    }
    // Only what really changed inside the replaced part counts.
    const QChar* a = s.text.constData() + position;
    const QChar* b = inserted.constData();
    const int inserted_size = static_cast<int>(inserted.size());
    const int shorter = std::min(removed, inserted_size);
    const int same_start = static_cast<int>(std::mismatch(a, a + shorter, b).first - a);
    int same_end = 0;
    while (same_end < shorter - same_start && a[removed - 1 - same_end] == b[inserted_size - 1 - same_end])
        ++same_end;
    if (same_start == removed && removed == inserted_size)
        return;
    s.next_revision();
    const int start = position + same_start;
    const int old_end = position + removed - same_end;
    const QChar* new_begin = inserted.constData() + same_start;
    const QChar* new_stop = inserted.constData() + inserted_size - same_end;
    const int new_end = start + static_cast<int>(new_stop - new_begin);

    TSInputEdit edit;
    edit.start_byte = bytes(start);
    edit.old_end_byte = bytes(old_end);
    edit.new_end_byte = bytes(new_end);
    edit.start_point = s.point_of(start);
    edit.old_end_point = advance(edit.start_point, s.text.constData() + start, s.text.constData() + old_end);
    edit.new_end_point = advance(edit.start_point, new_begin, new_stop);

    // A parse that starts again lets go of its copy of the text first, so
    // the edit does not copy the whole text.
    if (!s.job && (s.parsing == State::Parse::Fresh || s.parsing == State::Parse::Prepare)) {
        ts_parser_reset(s.parser);
        s.parse_text = QString();
    }
    s.text.replace(start, old_end - start, new_begin, new_stop - new_begin);
    s.move_marks(start, old_end, new_end,
        static_cast<std::int64_t>(edit.new_end_point.row) - static_cast<std::int64_t>(edit.old_end_point.row));
    s.point_offset = new_end;
    s.point = edit.new_end_point;
    s.shift_spans(start, old_end, new_end);
    s.shift_todo(start, old_end, new_end);
    s.add_todo(start, new_end);

    if (s.job && s.parsing == State::Parse::Prepare) {
        // The preparation is of a text that is gone: let go, as on this thread.
        s.job->abandon();
        s.job.reset();
    } else if (s.job) {
        // The parse on the other thread goes on over the text it took; its
        // result takes the edit when it arrives.
        s.queued.push_back(edit);
        if (s.parsing == State::Parse::Fresh && start < s.provisional_end)
            s.provisional_done = false;
        return;
    }
    switch (s.parsing) {
    case State::Parse::Fresh:
        // Nothing to reuse yet: the first parse starts again on the new text.
        s.parsing = State::Parse::None;
        if (start < s.provisional_end)
            s.provisional_done = false;
        break;
    case State::Parse::Update:
        s.queued.push_back(edit);
        break;
    case State::Parse::Prepare:
        s.parsing = State::Parse::None;
        ts_tree_edit(s.tree, &edit);
        s.stale = true;
        break;
    case State::Parse::None:
        if (s.tree) {
            ts_tree_edit(s.tree, &edit);
            s.stale = true;
        } else if (start < s.provisional_end) {
            s.provisional_done = false;
        }
        break;
    }
}

bool SyntaxSpans::waiting() const
{
    const State& s = *m_state;
    return (s.job && !s.job->done()) || (s.painting && !s.painting->ready());
}

bool SyntaxSpans::pending() const
{
    const State& s = *m_state;
    return s.parser && (!s.todo.empty() || s.stale || s.parsing != State::Parse::None || (s.tree && !s.prepared));
}

std::vector<SyntaxSpans::Range> SyntaxSpans::work(int from, int to, QDeadlineTimer deadline)
{
    // Pieces of at most this many code units between two looks at the clock.
    constexpr int PIECE = 16 * 1024;
    // Up to this much left to paint (an edit's lines) is painted here, at
    // once; more on another thread, while slices here take its pieces.
    constexpr int PAINTED_HERE = 4 * 1024;
    State& s = *m_state;
    std::vector<Range> painted;
    if (!s.parser)
        return painted;
    for (;;) {
        if (!s.tree || s.stale || s.parsing == State::Parse::Fresh || s.parsing == State::Parse::Update) {
            if (!s.tree && !s.provisional_done && !deadline.isForever()) {
                s.provisional_done = true;
                if (auto range = s.paint_provisionally(from, to))
                    painted.push_back(*range);
            }
            if (!s.advance_parse(deadline))
                return painted;
            if (!s.tree)
                return painted;
            // A parse that took the slice leaves the painting to the next.
            if (deadline.hasExpired())
                return painted;
            continue;
        }
        if (s.painting && (deadline.isForever() || s.painting->revision != s.revision))
            s.stop_painting();
        if (s.painting) {
            s.painting->show(Range { from, to });
            auto [pieces, ended] = s.painting->take();
            for (Painted& piece : pieces) {
                s.remove_todo(piece.range.from, piece.range.to);
                s.replace_spans(piece.range.from, piece.range.to, std::move(piece.spans));
                painted.push_back(piece.range);
            }
            if (ended) {
                s.painting.reset();
                continue;
            }
        } else if (auto piece = s.next_piece(from, to, PIECE)) {
            if (deadline.isForever() || s.todo_length() <= PAINTED_HERE) {
                const Range range = s.repaint(s.tree, piece->from, piece->to);
                s.remove_todo(range.from, range.to);
                painted.push_back(range);
                if (deadline.hasExpired())
                    return painted;
                continue;
            }
            s.painting = PaintJob::start(
                s.painter.clone(), ts_tree_copy(s.tree), s.text, s.todo, Range { from, to }, s.revision);
        }
        if (!s.prepared && !deadline.isForever())
            s.start_preparing();
        if (s.parsing == State::Parse::Prepare && !s.run_parse(deadline))
            return painted;
        if (s.painting || (s.parsing == State::Parse::None && !s.stale && s.todo.empty()))
            return painted;
    }
}

std::vector<Span> SyntaxSpans::spans(int from, int to) const
{
    return m_state->spans.overlapping(from, to);
}

void SyntaxSpans::prepare_for_edits()
{
    State& s = *m_state;
    if (!s.tree || s.stale || s.parsing != State::Parse::None)
        return;
    s.start_preparing();
    s.run_parse(QDeadlineTimer(QDeadlineTimer::Forever));
}

const QString& SyntaxSpans::text() const { return m_state->text; }

std::vector<Span> SyntaxSpans::all_spans() const
{
    return m_state->spans.all();
}

const std::vector<std::string>& SyntaxSpans::capture_names() const { return m_state->names; }

} // namespace tavrik_desktop::workspace::view::markdown
