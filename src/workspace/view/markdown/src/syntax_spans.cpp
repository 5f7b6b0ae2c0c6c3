#include "tavrik_desktop/workspace/view/markdown/syntax_spans.h"

#include "tavrik_desktop/workspace/view/markdown/languages.h"

#include <tree_sitter/api.h>

#include <algorithm>
#include <cstdlib>
#include <map>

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

TSPoint point_at(const QString& text, int offset)
{
    const QChar* data = text.constData();
    const auto row = std::count(data, data + offset, QChar(u'\n'));
    int line_start = offset;
    while (line_start > 0 && data[line_start - 1] != u'\n')
        --line_start;
    return TSPoint { static_cast<std::uint32_t>(row), bytes(offset - line_start) };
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

} // namespace

struct SyntaxSpans::State {
    std::shared_ptr<const Language> language;
    // The injected languages by name, with their parsers and capture maps.
    struct Injected {
        std::shared_ptr<const Language> language;
        TSParser* parser = nullptr;
        std::vector<int> capture_ids;
    };
    std::map<std::string, Injected, std::less<>> injected;
    TSParser* parser = nullptr;
    TSQueryCursor* cursor = nullptr;
    TSTree* tree = nullptr;
    QString text;
    std::vector<Span> spans;
    std::vector<std::string> names;
    std::vector<int> capture_ids;

    ~State()
    {
        if (tree)
            ts_tree_delete(tree);
        if (cursor)
            ts_query_cursor_delete(cursor);
        if (parser)
            ts_parser_delete(parser);
        for (auto& [name, injected_language] : injected)
            if (injected_language.parser)
                ts_parser_delete(injected_language.parser);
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

    // Whole lines around [from, to).
    std::pair<int, int> lines_around(int from, int to) const
    {
        const QChar* data = text.constData();
        const int size = static_cast<int>(text.size());
        from = std::clamp(from, 0, size);
        to = std::clamp(to, from, size);
        while (from > 0 && data[from - 1] != u'\n')
            --from;
        while (to < size && data[to] != u'\n')
            ++to;
        return { from, to };
    }

    std::vector<Injection> injections_in(int from, int to)
    {
        std::vector<Injection> found;
        TSQuery* query = language->injections();
        if (!query || !language->injection_content_capture() || injected.empty())
            return found;
        const unsigned content = *language->injection_content_capture();
        const auto& pattern_languages = language->injection_pattern_languages();
        ts_query_cursor_set_byte_range(cursor, bytes(from), bytes(to));
        ts_query_cursor_exec(cursor, query, ts_tree_root_node(tree));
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
                Injection injection { language_found->second.language.get(), index_of(ts_node_start_byte(node)),
                    index_of(ts_node_end_byte(node)), ranges_without_children(node) };
                if (!injection.ranges.empty())
                    found.push_back(std::move(injection));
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

    // Repaints [from, to) (widened to whole lines and whole injected
    // ranges) and returns what was repainted.
    Range repaint(int from, int to)
    {
        std::tie(from, to) = lines_around(from, to);
        std::vector<Injection> injections = injections_in(from, to);
        for (;;) {
            int wider_from = from;
            int wider_to = to;
            for (const Injection& injection : injections) {
                wider_from = std::min(wider_from, injection.start);
                wider_to = std::max(wider_to, injection.end);
            }
            std::tie(wider_from, wider_to) = lines_around(wider_from, wider_to);
            if (wider_from == from && wider_to == to)
                break;
            from = wider_from;
            to = wider_to;
            injections = injections_in(from, to);
        }

        std::vector<Capture> captures;
        if (language->highlights())
            collect(language->highlights(), ts_tree_root_node(tree), capture_ids, from, to, captures);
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
        replace_spans(from, to, std::move(painted));
        return Range { from, to };
    }

    void replace_spans(int from, int to, std::vector<Span> painted)
    {
        std::vector<Span> result;
        result.reserve(spans.size() + painted.size());
        auto first_touching = std::lower_bound(
            spans.begin(), spans.end(), from, [](const Span& span, int offset) { return span.end <= offset; });
        result.insert(result.end(), spans.begin(), first_touching);
        auto after = first_touching;
        for (; after != spans.end() && after->start < to; ++after)
            if (after->start < from)
                result.push_back(Span { after->start, from, after->capture });
        std::vector<Span> tail;
        for (auto it = first_touching; it != after; ++it)
            if (it->end > to)
                tail.push_back(Span { to, it->end, it->capture });
        result.insert(result.end(), painted.begin(), painted.end());
        result.insert(result.end(), tail.begin(), tail.end());
        result.insert(result.end(), after, spans.end());
        spans = std::move(result);
    }

    // Moves the spans to the text after an edit of [start, old_end) into
    // [start, new_end); spans inside the edit are dropped.
    void shift_spans(int start, int old_end, int new_end)
    {
        const int delta = new_end - old_end;
        std::vector<Span> result;
        result.reserve(spans.size());
        for (const Span& span : spans) {
            if (span.end <= start) {
                result.push_back(span);
                continue;
            }
            if (span.start >= old_end) {
                result.push_back(Span { span.start + delta, span.end + delta, span.capture });
                continue;
            }
            if (span.start < start)
                result.push_back(Span { span.start, start, span.capture });
            if (span.end > old_end)
                result.push_back(Span { new_end, span.end + delta, span.capture });
        }
        spans = std::move(result);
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
    s.language = std::move(language);
    s.cursor = ts_query_cursor_new();
    s.capture_ids = s.map_captures(*s.language);
    for (const std::string& name : s.language->injection_languages()) {
        std::shared_ptr<const Language> injected = registry.find(name);
        if (!injected)
            continue;
        TSParser* injected_parser = ts_parser_new();
        if (!ts_parser_set_language(injected_parser, injected->grammar())) {
            ts_parser_delete(injected_parser);
            continue;
        }
        State::Injected entry { injected, injected_parser, s.map_captures(*injected) };
        s.injected.emplace(name, std::move(entry));
    }
}

SyntaxSpans::~SyntaxSpans() = default;

bool SyntaxSpans::active() const { return m_state->parser != nullptr; }

SyntaxSpans::Range SyntaxSpans::update(const QString& text)
{
    State& s = *m_state;
    if (!s.parser) {
        s.text = text;
        return {};
    }
    if (!s.tree) {
        s.text = text;
        s.tree = ts_parser_parse(s.parser, nullptr, input_of(s.text));
        s.spans.clear();
        if (!s.tree)
            return {};
        return s.repaint(0, static_cast<int>(s.text.size()));
    }
    const QChar* a = s.text.constData();
    const QChar* b = text.constData();
    const int old_size = static_cast<int>(s.text.size());
    const int new_size = static_cast<int>(text.size());
    const int shorter = std::min(old_size, new_size);
    const int start = static_cast<int>(std::mismatch(a, a + shorter, b).first - a);
    if (start == old_size && old_size == new_size)
        return {};
    int suffix = 0;
    while (suffix < shorter - start && a[old_size - 1 - suffix] == b[new_size - 1 - suffix])
        ++suffix;
    return apply(start, old_size - suffix - start, text.mid(start, new_size - suffix - start));
}

SyntaxSpans::Range SyntaxSpans::edit(int position, int removed, const QString& inserted)
{
    State& s = *m_state;
    const int old_size = static_cast<int>(s.text.size());
    if (position < 0 || removed < 0 || position + removed > old_size) {
        QString text = s.text;
        return update(text);
    }
    if (!s.parser || !s.tree) {
        QString text = s.text;
        text.replace(position, removed, inserted);
        return update(text);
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
        return {};
    return apply(position + same_start, removed - same_start - same_end,
        inserted.mid(same_start, inserted_size - same_start - same_end));
}

SyntaxSpans::Range SyntaxSpans::apply(int start, int removed, const QString& inserted)
{
    State& s = *m_state;
    const int old_end = start + removed;
    const int new_end = start + static_cast<int>(inserted.size());

    TSInputEdit edit;
    edit.start_byte = bytes(start);
    edit.old_end_byte = bytes(old_end);
    edit.new_end_byte = bytes(new_end);
    edit.start_point = point_at(s.text, start);
    edit.old_end_point = advance(edit.start_point, s.text.constData() + start, s.text.constData() + old_end);
    edit.new_end_point = advance(edit.start_point, inserted.constData(), inserted.constData() + inserted.size());
    ts_tree_edit(s.tree, &edit);

    s.text.replace(start, removed, inserted);
    const int new_size = static_cast<int>(s.text.size());
    TSTree* tree = ts_parser_parse(s.parser, s.tree, input_of(s.text));
    if (!tree) {
        ts_tree_delete(s.tree);
        s.tree = nullptr;
        s.spans.clear();
        return Range { 0, new_size };
    }
    int from = start;
    int to = new_end;
    std::uint32_t count = 0;
    TSRange* changed = ts_tree_get_changed_ranges(s.tree, tree, &count);
    for (std::uint32_t i = 0; i < count; ++i) {
        from = std::min(from, index_of(changed[i].start_byte));
        to = std::max(to, index_of(changed[i].end_byte));
    }
    std::free(changed);
    ts_tree_delete(s.tree);
    s.tree = tree;
    s.shift_spans(start, old_end, new_end);
    return s.repaint(from, to);
}

std::vector<Span> SyntaxSpans::spans(int from, int to) const
{
    const auto& all = m_state->spans;
    auto first = std::lower_bound(all.begin(), all.end(), from, [](const Span& span, int offset) { return span.end <= offset; });
    std::vector<Span> result;
    for (auto it = first; it != all.end() && it->start < to; ++it)
        result.push_back(*it);
    return result;
}

void SyntaxSpans::prepare_for_edits()
{
    State& s = *m_state;
    if (!s.tree)
        return;
    // The runtime's first parse from an old tree costs about as much as a
    // fresh one; an empty edit at the end pays that now.
    TSInputEdit nothing {};
    nothing.start_byte = nothing.old_end_byte = nothing.new_end_byte = bytes(static_cast<int>(s.text.size()));
    nothing.start_point = nothing.old_end_point = nothing.new_end_point = point_at(s.text, static_cast<int>(s.text.size()));
    ts_tree_edit(s.tree, &nothing);
    if (TSTree* again = ts_parser_parse(s.parser, s.tree, input_of(s.text))) {
        ts_tree_delete(s.tree);
        s.tree = again;
    }
}

const QString& SyntaxSpans::text() const { return m_state->text; }

const std::vector<Span>& SyntaxSpans::all_spans() const { return m_state->spans; }

const std::vector<std::string>& SyntaxSpans::capture_names() const { return m_state->names; }

} // namespace tavrik_desktop::workspace::view::markdown
