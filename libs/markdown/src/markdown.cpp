#include "tavrik_markdown/markdown.h"

#include "detail/json_fields.h"
#include "detail/lines.h"
#include "tavrik_common/json.h"
#include "tavrik_common/random.h"
#include "tavrik_common/unicode.h"
#include "tavrik_markdown/tasks.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tavrik_markdown {

using namespace tavrik_document;
namespace unicode = tavrik_common::unicode;

namespace {

// Prefix and suffix tests as equality compares, which the compiler turns into
// a few word compares for the constant patterns used here (string_view's own
// tests call memcmp for an ordering compare).
inline bool begins(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && std::memcmp(text.data(), prefix.data(), prefix.size()) == 0;
}

inline bool finishes(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size()
        && std::memcmp(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

// White_Space trims with the common ASCII case inline; anything non-ASCII at
// the edge goes to the full Unicode test.
bool is_ascii_space(unsigned char c)
{
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

std::string_view ltrim(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && is_ascii_space(static_cast<unsigned char>(text[i])))
        ++i;
    if (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x80)
        return unicode::trim_start(text.substr(i));
    return text.substr(i);
}

std::string_view rtrim(std::string_view text)
{
    std::size_t end = text.size();
    while (end > 0 && is_ascii_space(static_cast<unsigned char>(text[end - 1])))
        --end;
    if (end > 0 && static_cast<unsigned char>(text[end - 1]) >= 0x80)
        return unicode::trim_end(text.substr(0, end));
    return text.substr(0, end);
}

std::string_view trim_both(std::string_view text)
{
    return rtrim(ltrim(text));
}

bool blank(std::string_view text)
{
    return ltrim(text).empty();
}

// The line that starts at `start` (see `lines`).
Line line_at(std::string_view text, std::size_t start)
{
    return detail::line_without_crlf(text, start);
}

// The line that ends at `end` (> 0), walking backwards.
Line line_before(std::string_view text, std::size_t end)
{
    std::size_t search = end;
    if (text[end - 1] == '\n')
        --search;
    const std::size_t newline = search == 0 ? std::string_view::npos : text.rfind('\n', search - 1);
    const std::size_t start = newline == std::string_view::npos ? 0 : newline + 1;
    return line_at(text, start);
}

constexpr std::string_view LEGACY_PREFIX = LEGACY_COMMENT_PREFIX;
constexpr std::string_view TASK_FIELDS_PREFIX = "<!-- tavrik:task-fields ";
constexpr std::string_view COMMENT_END = " -->";

// Notes are full of "<" (every metadata line starts with one), so the search
// runs on the prefix's rarest byte, the "x", and checks around each one.
std::size_t find_legacy_prefix(std::string_view text, std::size_t from)
{
    constexpr std::size_t X_AT = 7;
    static_assert(LEGACY_PREFIX[X_AT] == 'x');
    const char* data = text.data();
    const std::size_t size = text.size();
    for (std::size_t at = from + X_AT; at < size;) {
        const void* found = std::memchr(data + at, 'x', size - at);
        if (!found)
            break;
        const auto x = static_cast<std::size_t>(static_cast<const char*>(found) - data);
        const std::size_t start = x - X_AT;
        if (begins(text.substr(start), LEGACY_PREFIX))
            return start;
        at = x + 1;
    }
    return std::string_view::npos;
}

struct KindPrefix {
    std::string_view line_prefix;
    MetadataKind kind;
    std::string_view id_prefix;
};

// Tested in this order.
constexpr KindPrefix KIND_PREFIXES[] = {
    { "<!-- tavrik:document ", MetadataKind::Document, "doc_" },
    { "<!-- tavrik:block ", MetadataKind::Block, "blk_" },
    { "<!-- tavrik:task ", MetadataKind::Task, "tsk_" },
};

bool is_ascii_whitespace(char c)
{
    return unicode::is_ascii_whitespace(c);
}

bool is_checkbox_content(std::string_view content)
{
    return content.size() >= 4
        && content[0] == '[' && content[2] == ']' && content[3] == ' '
        && (content[1] == ' ' || content[1] == 'x' || content[1] == 'X');
}

// Word-at-a-time tests over eight bytes: a nonzero result means that some
// byte of `word` has the property (they never miss one).
constexpr std::uint64_t ONES = 0x0101010101010101u;
constexpr std::uint64_t HIGH = 0x8080808080808080u;

std::uint64_t has_byte(std::uint64_t word, unsigned char byte)
{
    const std::uint64_t w = word ^ (ONES * byte);
    return (w - ONES) & ~w & HIGH;
}

// A byte below 0x20, a quotation mark or a backslash: what JSON escapes.
std::uint64_t has_json_special(std::uint64_t word)
{
    return ((word - ONES * 0x20) & ~word & HIGH) | has_byte(word, '"') | has_byte(word, '\\');
}

// A JSON special byte or one that is not ASCII.
bool word_needs_care(std::uint64_t word)
{
    return has_json_special(word) | (word & HIGH);
}

// A JSON string body that the JSON reader would give back unchanged: valid
// UTF-8 without quotation mark, backslash or control character. Eight bytes
// at a time while they are plain ASCII, as identifiers are.
bool plain_json_string_body(std::string_view body)
{
    std::size_t i = 0;
    for (; i + 8 <= body.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, body.data() + i, 8);
        if (word_needs_care(word))
            break;
    }
    bool ascii = true;
    for (; i < body.size(); ++i) {
        auto b = static_cast<unsigned char>(body[i]);
        if (b < 0x20 || b == '"' || b == '\\')
            return false;
        ascii = ascii && b < 0x80;
    }
    return ascii || unicode::valid_utf8(body);
}

// The identifier of a metadata object, or nothing. Lines the writer made take
// the fast path; anything else goes through the JSON reader.
std::optional<std::string> metadata_id(std::string_view json_text, std::string_view id_prefix)
{
    constexpr std::string_view canonical_head = "{\"v\":1,\"id\":\"";
    constexpr std::string_view canonical_tail = "\"}";
    if (json_text.size() >= canonical_head.size() + canonical_tail.size() && begins(json_text, canonical_head)
        && finishes(json_text, canonical_tail)) {
        auto body = json_text.substr(canonical_head.size(),
            json_text.size() - canonical_head.size() - canonical_tail.size());
        if (plain_json_string_body(body)) {
            if (body.size() > id_prefix.size() && begins(body, id_prefix))
                return std::string(body);
            return std::nullopt;
        }
    }

    if (json_text.size() > detail::MAX_COMMENT_JSON_BYTES)
        return std::nullopt;
    auto parsed = tavrik_common::parse_json(json_text, detail::comment_parse_options());
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    auto v = parsed->find("v");
    if (v == parsed->end() || !v->is_number_integer() || v->get<std::int64_t>() != 1)
        return std::nullopt;
    auto id = parsed->find("id");
    if (id == parsed->end() || !id->is_string())
        return std::nullopt;
    const auto& text = id->get_ref<const std::string&>();
    if (text.size() <= id_prefix.size() || !text.starts_with(id_prefix))
        return std::nullopt;
    return text;
}

// Cheap test before the full reader: only lines that could be metadata.
std::optional<Metadata> read_metadata_line(std::string_view line)
{
    auto t = ltrim(line);
    if (!begins(t, COMMENT_PREFIX))
        return std::nullopt;
    return parse_metadata(t);
}

// The attach rule; `id` is moved from only when the line attaches. Taking the
// identifier by forwarding reference lets the scanner hand over the string it
// read instead of copying it.
template<typename Id>
bool attach_to_last(std::vector<Block>& blocks, MetadataKind kind, Id&& id, std::size_t start, std::size_t end)
{
    if (blocks.empty() || kind == MetadataKind::Document)
        return false;
    Block& last = blocks.back();
    if (last.span.end != start)
        return false;
    if (kind == MetadataKind::Block) {
        if (!last.id)
            last.id.emplace(std::forward<Id>(id));
        last.has_marker = true;
    } else {
        Task* task = last.task();
        if (!task)
            return false;
        if (!task->id)
            task->id.emplace(TaskId { std::string(std::forward<Id>(id)) });
        task->has_marker = true;
    }
    last.span.end = end;
    return true;
}

std::string_view line_break_of(std::string_view text)
{
    return text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

std::string insertion_text(std::string_view text, std::size_t offset, const std::vector<std::string>& lines,
    std::string_view line_break)
{
    offset = std::min(offset, text.size());
    std::string out;
    if (offset != 0 && text[offset - 1] != '\n')
        out += line_break;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != 0)
            out += line_break;
        out += lines[i];
    }
    if (offset < text.size() || (!text.empty() && text.back() == '\n'))
        out += line_break;
    return out;
}

// An identifier that JSON writes as it is and that holds no "--": every
// identifier the system makes.
bool plain_marker_id(std::string_view id)
{
    std::size_t i = 0;
    for (; i + 8 <= id.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, id.data() + i, 8);
        if (has_json_special(word) | has_byte(word, '-'))
            break;
    }
    char previous = i == 0 ? 0 : id[i - 1];
    for (char c : id.substr(i)) {
        if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\' || (c == '-' && previous == '-'))
            return false;
        previous = c;
    }
    return true;
}

void append_marker(std::string& out, MetadataKind kind, std::string_view id)
{
    // The line up to the identifier's opening quote, per kind.
    static constexpr std::string_view HEADS[] = {
        "<!-- tavrik:document {\"v\":1,\"id\":\"",
        "<!-- tavrik:block {\"v\":1,\"id\":\"",
        "<!-- tavrik:task {\"v\":1,\"id\":\"",
    };
    constexpr std::string_view TAIL = "\"} -->";
    const auto index = static_cast<std::size_t>(kind);
    if (index < std::size(HEADS) && plain_marker_id(id)) {
        out += HEADS[index];
        out += id;
        out += TAIL;
        return;
    }

    out += COMMENT_PREFIX;
    out += kind_word(kind);
    out += ' ';
    const std::size_t json_start = out.size();
    out += "{\"v\":1,\"id\":";
    tavrik_common::append_json_string(out, id);
    out += '}';
    if (std::string_view(out).substr(json_start).find("--") != std::string_view::npos) {
        std::string escaped = tavrik_common::escape_comment_dashes(std::string_view(out).substr(json_start));
        out.resize(json_start);
        out += escaped;
    }
    out += COMMENT_END;
}

bool is_task_fields_header(std::string_view line)
{
    return begins(line, TASK_FIELDS_PREFIX) && finishes(rtrim(line), "-->");
}

// Ends a paragraph: a blank line, heading, opening fence, list item or raw syntax.
bool ends_paragraph(std::string_view line)
{
    auto t = ltrim(line);
    if (t.empty())
        return true;
    char c = t[0];
    if (c == '<' || c == '>' || c == '|' || c == '#' || c == '`' || c == '~' || c == '-' || c == '*' || c == '+'
        || c == ':' || (c >= '0' && c <= '9'))
        return raw_syntax(t) || heading(t) || opening_fence(t) || is_list_item(t);
    return false;
}

// The offset of the first of the metadata lines that end the text, not before
// `first`. An unclosed fence stops there, so that the code block's own lines,
// which the writer puts at the end of the note, still attach to it.
std::size_t trailing_metadata_start(std::string_view text, std::size_t first)
{
    std::size_t start = text.size();
    while (start > first) {
        const Line line = line_before(text, start);
        if (line.start < first || !read_metadata_line(line.text))
            break;
        start = line.start;
    }
    return start;
}

} // namespace

std::vector<Line> lines(std::string_view text)
{
    std::vector<Line> out;
    out.reserve(text.size() / 40 + 1);
    for (std::size_t pos = 0; pos < text.size();) {
        out.push_back(line_at(text, pos));
        pos = out.back().end;
    }
    return out;
}

void normalize_legacy_metadata(std::string& text)
{
    for (std::size_t pos = find_legacy_prefix(text, 0); pos != std::string::npos;
         pos = find_legacy_prefix(text, pos + LEGACY_PREFIX.size()))
        text.replace(pos, COMMENT_PREFIX.size(), COMMENT_PREFIX);
}

std::string_view normalize_legacy_metadata(std::string_view text, std::string& storage)
{
    if (find_legacy_prefix(text, 0) == std::string_view::npos)
        return text;
    storage.assign(text);
    normalize_legacy_metadata(storage);
    return storage;
}

bool raw_syntax(std::string_view line)
{
    auto t = ltrim(line);
    if (t.empty())
        return false;
    return t[0] == '<' || t[0] == '>' || t[0] == '|' || t.starts_with(":::");
}

std::optional<HeadingLine> heading(std::string_view line)
{
    auto t = ltrim(line);
    std::size_t level = 0;
    while (level < t.size() && level < 7 && t[level] == '#')
        ++level;
    if (level == 0 || level > 6 || level >= t.size() || !is_ascii_whitespace(t[level]))
        return std::nullopt;
    auto text = trim_both(t.substr(level));
    while (!text.empty() && text.back() == '#')
        text.remove_suffix(1);
    text = rtrim(text);
    return HeadingLine { static_cast<std::uint8_t>(level), text };
}

std::optional<ListContent> list_content(std::string_view line)
{
    auto t = ltrim(line);
    if (t.size() >= 2 && (t[0] == '-' || t[0] == '*' || t[0] == '+') && is_ascii_whitespace(t[1]))
        return ListContent { ListMarker::Bullet, ltrim(t.substr(2)) };
    if (!t.empty() && t[0] >= '0' && t[0] <= '9') {
        std::size_t pair = t.find(". ");
        if (pair == std::string_view::npos)
            pair = t.find(") ");
        if (pair == std::string_view::npos)
            return std::nullopt;
        return ListContent { ListMarker::Ordered, ltrim(t.substr(pair + 2)) };
    }
    return std::nullopt;
}

bool is_list_item(std::string_view line)
{
    return list_content(line).has_value();
}

std::optional<Task> task(std::string_view content)
{
    if (!is_checkbox_content(content))
        return std::nullopt;
    auto split = tasks::split_task_marker(content.substr(4));
    return Task::make(std::string(split.title), content[1] != ' ');
}

std::optional<Fence> opening_fence(std::string_view line)
{
    auto t = ltrim(line);
    if (t.empty() || (t[0] != '`' && t[0] != '~'))
        return std::nullopt;
    std::size_t run = 1;
    while (run < t.size() && t[run] == t[0])
        ++run;
    if (run < 3)
        return std::nullopt;
    return Fence { t.substr(0, run), trim_both(t.substr(run)) };
}

bool closes_fence(std::string_view line, std::string_view fence)
{
    if (fence.empty())
        return false;
    auto t = ltrim(line);
    return t.starts_with(fence) && blank(t.substr(fence.size()));
}

std::string_view kind_word(MetadataKind kind)
{
    switch (kind) {
    case MetadataKind::Document:
        return "document";
    case MetadataKind::Block:
        return "block";
    case MetadataKind::Task:
        return "task";
    }
    return "block";
}

std::optional<Metadata> parse_metadata(std::string_view line)
{
    auto t = trim_both(line);
    if (!begins(t, COMMENT_PREFIX))
        return std::nullopt;
    for (const auto& prefix : KIND_PREFIXES) {
        if (!begins(t, prefix.line_prefix))
            continue;
        if (!finishes(t, COMMENT_END) || t.size() < prefix.line_prefix.size() + COMMENT_END.size())
            return std::nullopt;
        auto json_text
            = t.substr(prefix.line_prefix.size(), t.size() - prefix.line_prefix.size() - COMMENT_END.size());
        auto id = metadata_id(json_text, prefix.id_prefix);
        if (!id)
            return std::nullopt;
        return Metadata { std::move(*id), prefix.kind };
    }
    return std::nullopt;
}

bool attach_metadata(std::vector<Block>& blocks, const Metadata& metadata, std::size_t start, std::size_t end)
{
    return attach_to_last(blocks, metadata.kind, metadata.id, start, end);
}

std::string marker(MetadataKind kind, std::string_view id)
{
    std::string out;
    append_marker(out, kind, id);
    return out;
}

std::string metadata_insertion(std::string_view text, std::size_t offset, const std::vector<std::string>& lines)
{
    return insertion_text(text, offset, lines, line_break_of(text));
}

Document parse(std::string text)
{
    Document document;
    normalize_legacy_metadata(text);
    document.original = std::move(text);
    const std::string_view source = document.original;
    const std::size_t size = source.size();
    auto& blocks = document.blocks;
    blocks.reserve(size / 64 + 1); // about one block per 60 to 100 bytes of ordinary notes

    auto add_block = [&](auto&& kind, std::size_t start, std::size_t end) {
        Block& block = blocks.emplace_back();
        block.kind.emplace<std::decay_t<decltype(kind)>>(std::forward<decltype(kind)>(kind));
        block.span = Span { start, end };
    };

    // One forward pass: a block's look-ahead stops at the line that ends it,
    // and that line is where the next step starts.
    std::size_t pos = 0;
    Line peeked; // the line that ended the last block's look-ahead
    // What a raw block's look-ahead read from `peeked` when it stopped there
    // at a metadata line, so that the line is not read twice.
    std::optional<Metadata> peeked_metadata;
    while (pos < size) {
        const bool from_peek = peeked.end > pos && peeked.start == pos;
        const Line line = from_peek ? peeked : line_at(source, pos);
        const auto t = ltrim(line.text);
        if (t.empty() || is_task_fields_header(line.text)) {
            pos = line.end;
            continue;
        }
        if (t[0] == '<') {
            std::optional<Metadata> metadata;
            if (from_peek && peeked_metadata)
                metadata = std::move(peeked_metadata);
            else if (begins(t, COMMENT_PREFIX))
                metadata = parse_metadata(t);
            peeked_metadata.reset();
            if (metadata) {
                if (metadata->kind == MetadataKind::Document && !document.has_marker && blocks.empty()) {
                    document.set_id(std::move(metadata->id));
                    document.has_marker = true;
                    pos = line.end;
                    continue;
                }
                if (attach_to_last(blocks, metadata->kind, std::move(metadata->id), line.start, line.end)) {
                    pos = line.end;
                    continue;
                }
            }
        }

        if (auto fence = opening_fence(t)) {
            Code code { std::string(fence->fence), std::string(fence->info), {} };
            const std::size_t code_start = line.end;
            std::size_t next = line.end;
            bool closed = false;
            Line close;
            while (next < size) {
                close = line_at(source, next);
                if (closes_fence(close.text, fence->fence)) {
                    closed = true;
                    break;
                }
                next = close.end;
            }
            if (closed) {
                code.text.assign(source.substr(code_start, close.start - code_start));
                add_block(std::move(code), line.start, close.end);
                pos = close.end;
            } else {
                // Unclosed: the code runs to the end of the note, except for the
                // metadata lines at the very end, which belong to the block.
                const std::size_t code_end = trailing_metadata_start(source, code_start);
                code.text.assign(source.substr(code_start, code_end - code_start));
                add_block(std::move(code), line.start, code_end);
                pos = code_end;
            }
            continue;
        }

        if (auto head = heading(t)) {
            add_block(Heading { head->level, std::string(head->text) }, line.start, line.end);
            pos = line.end;
            continue;
        }

        if (auto item = list_content(t)) {
            if (auto found = task(item->content)) {
                add_block(std::move(*found), line.start, line.end);
                pos = line.end;
                continue;
            }
            List list;
            list.items.reserve(4);
            list.items.push_back(PlainItem { std::string(item->content) });
            list.ordered = item->marker == ListMarker::Ordered;
            std::size_t end = line.end;
            while (end < size) {
                const Line next = line_at(source, end);
                auto content = list_content(next.text);
                if (!content || is_checkbox_content(content->content)) {
                    peeked = next;
                    break;
                }
                list.items.push_back(PlainItem { std::string(content->content) });
                if (content->marker == ListMarker::Ordered)
                    list.ordered = true;
                end = next.end;
            }
            add_block(std::move(list), line.start, end);
            pos = end;
            continue;
        }

        if (raw_syntax(t)) {
            // A raw block ends at a blank line, and before a metadata line
            // (other than its first), so that its own block line, which the
            // writer puts directly below it, attaches instead of becoming raw
            // text and getting yet another line on every identifier pass.
            std::size_t end = line.end;
            while (end < size) {
                const Line next = line_at(source, end);
                const auto next_t = ltrim(next.text);
                if (next_t.empty()) {
                    peeked = next;
                    break;
                }
                if (begins(next_t, COMMENT_PREFIX)) {
                    if (auto metadata = parse_metadata(next_t)) {
                        peeked = next;
                        peeked_metadata = std::move(metadata);
                        break;
                    }
                }
                end = next.end;
            }
            add_block(Raw { std::string(source.substr(line.start, end - line.start)) }, line.start, end);
            pos = end;
            continue;
        }

        std::size_t end = line.end;
        while (end < size) {
            const Line next = line_at(source, end);
            if (ends_paragraph(next.text)) {
                peeked = next;
                break;
            }
            end = next.end;
        }
        auto paragraph = source.substr(line.start, end - line.start);
        while (!paragraph.empty() && (paragraph.back() == '\r' || paragraph.back() == '\n'))
            paragraph.remove_suffix(1);
        add_block(Paragraph { std::string(paragraph) }, line.start, end);
        pos = end;
    }
    return document;
}

void assign_missing_ids(Document& document)
{
    // One draw of the random source for the whole note: a draw per identifier
    // costs more than scanning the note.
    std::size_t missing = document.id ? 0 : 1;
    for (const Block& block : document.blocks) {
        missing += block.id ? 0 : 1;
        if (const Task* task = block.task(); task && !task->id)
            ++missing;
    }
    if (missing == 0)
        return;
    std::vector<std::array<std::uint8_t, 16>> uuids(missing);
    tavrik_common::uuid_v4_fill(uuids);
    std::size_t next = 0;
    // The digits go straight into the identifier: one allocation each.
    auto fresh = [&](std::string_view prefix) {
        std::string id;
        id.reserve(prefix.size() + 32);
        id += prefix;
        tavrik_common::append_hex(id, uuids[next++]);
        return id;
    };

    if (!document.id)
        document.id = fresh("doc_");
    for (Block& block : document.blocks) {
        if (!block.id)
            block.id = fresh("blk_");
        if (Task* task = block.task(); task && !task->id)
            task->id = TaskId { fresh("tsk_") };
    }
}

std::string serialize(const Document& document)
{
    const std::string_view original = document.original;
    constexpr std::size_t DOCUMENT = static_cast<std::size_t>(-1);

    struct Insertion {
        std::size_t offset;
        std::size_t block; // or DOCUMENT
    };
    std::vector<Insertion> insertions;
    // The output size when every identifier is written as it is and no block
    // is indented, as for every scanned note with fresh identifiers; the
    // string grows in the rare other cases.
    std::size_t size = original.size();
    constexpr std::size_t LINE_OVERHEAD = 34 + 6 + 4; // marker around the identifier, two breaks
    if (document.id && !document.has_marker) {
        insertions.push_back({ 0, DOCUMENT });
        size += LINE_OVERHEAD + document.id->size();
    }
    insertions.reserve(document.blocks.size() + 1);
    for (std::size_t k = 0; k < document.blocks.size(); ++k) {
        const Block& block = document.blocks[k];
        const Task* task = block.task();
        const bool block_line = block.id && !block.has_marker;
        const bool task_line = task && task->id && !task->has_marker;
        if (block_line || task_line) {
            insertions.push_back({ std::min(block.span.end, original.size()), k });
            size += (block_line ? LINE_OVERHEAD + block.id->size() : 0)
                + (task_line ? LINE_OVERHEAD + task->id->value.size() : 0);
        }
    }
    if (insertions.empty())
        return document.original;
    const std::string_view line_break = line_break_of(original);

    // Equal offsets: inserting from the end in collected order puts the later
    // insertion first, so this forward build takes them in reverse. Scanned
    // notes collect them in strictly increasing order already.
    std::vector<std::size_t> order;
    bool increasing = true;
    for (std::size_t k = 1; k < insertions.size() && increasing; ++k)
        increasing = insertions[k - 1].offset < insertions[k].offset;
    if (!increasing) {
        order.resize(insertions.size());
        for (std::size_t k = 0; k < order.size(); ++k)
            order[k] = k;
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            if (insertions[a].offset != insertions[b].offset)
                return insertions[a].offset < insertions[b].offset;
            return a > b;
        });
    }

    std::string out;
    out.reserve(size);
    std::size_t copied = 0;
    for (std::size_t n = 0; n < insertions.size(); ++n) {
        const std::size_t k = increasing ? n : order[n];
        const std::size_t offset = insertions[k].offset;
        out.append(original.substr(copied, offset - copied));
        copied = offset;

        if (offset != 0 && original[offset - 1] != '\n')
            out += line_break;
        if (insertions[k].block == DOCUMENT) {
            append_marker(out, MetadataKind::Document, *document.id);
        } else {
            const Block& block = document.blocks[insertions[k].block];
            // Lines stand at the block's own indentation (none for scanned blocks).
            const std::size_t start = std::min(block.span.start, original.size());
            const std::size_t line_start
                = start == 0 || original[start - 1] == '\n' ? start : original.rfind('\n', start - 1) + 1;
            const auto indentation = original.substr(line_start, start - line_start);
            bool first = true;
            if (block.id && !block.has_marker) {
                out += indentation;
                append_marker(out, MetadataKind::Block, *block.id);
                first = false;
            }
            if (const Task* task = block.task(); task && task->id && !task->has_marker) {
                if (!first)
                    out += line_break;
                out += indentation;
                append_marker(out, MetadataKind::Task, task->id->value);
            }
        }
        if (offset < original.size() || (!original.empty() && original.back() == '\n'))
            out += line_break;
    }
    out.append(original.substr(copied));
    return out;
}

std::string preview_source(std::string_view text)
{
    std::string storage;
    const std::string_view source = normalize_legacy_metadata(text, storage);

    // An unclosed fence ends before the metadata lines that end the note, as
    // in the scanner.
    const std::size_t tail = trailing_metadata_start(source, 0);

    std::string out;
    out.reserve(source.size());
    std::optional<std::string_view> open_fence;
    for (std::size_t pos = 0; pos < source.size();) {
        const Line line = line_at(source, pos);
        pos = line.end;
        const auto piece = source.substr(line.start, line.end - line.start);
        if (open_fence && line.start >= tail)
            open_fence.reset();
        if (open_fence) {
            out += piece;
            if (closes_fence(piece, *open_fence))
                open_fence.reset();
            continue;
        }
        const auto trimmed = trim_both(piece);
        if (auto fence = opening_fence(trimmed)) {
            open_fence = fence->fence;
            out += piece;
            continue;
        }
        const bool drop = piece.size() >= COMMENT_PREFIX.size() && piece.starts_with(COMMENT_PREFIX)
            && !(piece.size() >= TASK_FIELDS_PREFIX.size() && piece.starts_with(TASK_FIELDS_PREFIX))
            && !(piece.size() >= 19
                && (piece.starts_with("<!-- tavrik:columns") || piece.starts_with("<!-- tavrik:column ")))
            && trimmed.size() >= 3 && trimmed.ends_with("-->");
        if (!drop)
            out += piece;
    }
    return out;
}

} // namespace tavrik_markdown
