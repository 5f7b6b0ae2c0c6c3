/*
 * Reads task lines from Markdown and rewrites them: adding identifiers, refreshing them from task
 * files, or removing them. A task line is a list item whose content opens with a checkbox, and
 * split_task_marker separates its title from a trailing JSON comment. The functions that take a
 * whole text first pass it through normalize_legacy_metadata, so their results are built from the
 * normalised text and the local storage must outlive the views into it. Positions count task lines
 * outside fenced code from zero, which lets an index into the result of parse_tasks serve the
 * assigning and removing functions.
 */
#include "tavrik_markdown/tasks.h"

#include "detail/json_fields.h"
#include "detail/lines.h"
#include "tavrik_common/unicode.h"
#include "tavrik_markdown/markdown.h"

#include <unordered_map>

namespace tavrik_markdown::tasks {

namespace unicode = tavrik_common::unicode;

namespace {

constexpr std::string_view TASK_MARKER_PREFIX = "<!-- tavrik:task ";
constexpr std::string_view TASK_MARKER_END = " -->";

// ----- Plain titles

constexpr std::string_view TITLE_PREFIXES[] = {
    "- [ ] ", "- [x] ", "- [X] ", "* [ ] ", "+ [ ] ", "[ ] ", "[x] ", "[X] ", "# ", "## ", "### ", "> ",
};

bool is_alphanumeric(char32_t c)
{
    return unicode::is_alphabetic(c) || unicode::is_numeric(c);
}

// The gaps at 0x09 to 0x0D and at 0x85 are Unicode white space. Those characters stay in the
// scanned title for collapse_whitespace, because dropping them would join the words on either
// side.
bool is_dropped_control(char32_t c)
{
    return c <= 0x08 || (c >= 0x0E && c <= 0x1F) || (c >= 0x7F && c <= 0x84) || (c >= 0x86 && c <= 0x9F);
}

// The offset is a copy, so the decoder's advance does not reach the caller.
char32_t code_point_at(std::string_view text, std::size_t offset)
{
    return unicode::next_code_point(text, offset);
}

char32_t last_code_point(std::string_view text)
{
    // The text must not be empty, or this subtraction wraps.
    std::size_t start = text.size() - 1;
    // Steps back over UTF-8 continuation bytes, looking at four bytes at most. For the bytes C3 A4
    // it starts at A4, which matches the continuation pattern, and stops at C3.
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4)
        --start;
    return code_point_at(text, start);
}

// Appends the character at `offset` and moves past it; an invalid sequence
// becomes U+FFFD so that the title stays valid UTF-8.
void append_character(std::string& out, std::string_view text, std::size_t& offset)
{
    const std::size_t start = offset;
    char32_t c = unicode::next_code_point(text, offset);
    // A genuine U+FFFD occupies three bytes and is copied as it stands; another length means the
    // decoder substituted it for bytes that must not reach the title.
    if (c == 0xFFFD && offset - start != 3)
        unicode::append_utf8(out, c);
    else
        out.append(text.substr(start, offset - start));
}

// The next occurrence of `needle` at or after `from`, remembered between calls
// whose `from` only grows, so that a title full of "[" or "<" stays linear.
class NextOccurrence {
public:
    NextOccurrence(std::string_view text, std::string_view needle) : m_text(text), m_needle(needle) {}

    std::size_t from(std::size_t offset)
    {
        // A remembered hit stays good until the offset passes it, and a failed search stays failed
        // because later offsets see less text. With one hit at 10, from(3) searches, from(7)
        // answers 10 without searching, and from(11) searches again.
        if (!m_known || (m_found != std::string_view::npos && m_found < offset)) {
            m_found = m_text.find(m_needle, offset);
            m_known = true;
        }
        return m_found;
    }

private:
    std::string_view m_text;
    std::string_view m_needle;
    std::size_t m_found = std::string_view::npos;
    // Tells "not searched yet" from "searched and absent", which both leave m_found at npos.
    bool m_known = false;
};

std::string collapse_whitespace(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool pending_blank = false;
    std::size_t offset = 0;
    while (offset < text.size()) {
        const std::size_t start = offset;
        char32_t c = unicode::next_code_point(text, offset);
        if (unicode::is_white_space(c)) {
            // A blank is noted here and written before the next visible character, so leading and
            // trailing runs vanish: "  a \t b " becomes "a b".
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank)
            out += ' ';
        pending_blank = false;
        out.append(text.substr(start, offset - start));
    }
    return out;
}

// Appends the visible text of a Markdown title to out in one pass from left to right. The
// underscore rule looks at the end of out, so out should hold nothing but this title's text.
// Blanks left around removed markup are not joined here; plain_task_title does that afterwards.
void scan_title(std::string_view text, std::string& out)
{
    // These three rely on p only moving forward; a step back could return a hit that is no longer
    // the nearest.
    NextOccurrence next_gt(text, ">");
    NextOccurrence next_link(text, "](");
    NextOccurrence next_paren(text, ")");

    std::size_t p = 0;
    while (p < text.size()) {
        const char c = text[p];
        if (c == '<') {
            if (text.substr(p).starts_with("<!--")) {
                // The search starts after the opening four characters so that their dashes cannot
                // serve as the closing ones. An unclosed comment hides the rest of the title.
                const std::size_t close = text.find("-->", p + 4);
                if (close == std::string_view::npos)
                    return;
                p = close + 3;
                continue;
            }
            // Whatever stands between "<" and the next ">" is dropped, tag or not: "a < b > c"
            // ends up as "a c".
            if (const std::size_t gt = next_gt.from(p + 1); gt != std::string_view::npos) {
                p = gt + 1;
                continue;
            }
            if (p + 1 < text.size()) {
                // With no ">" left, the next character decides: "a <b" loses everything from the
                // "<", while "a < b" and "1 <2" keep the sign as text.
                const char32_t after = code_point_at(text, p + 1);
                if (after == '/' || after == '!' || unicode::is_alphabetic(after))
                    return; // an unclosed tag: drop the rest
            }
            out += '<';
            ++p;
            continue;
        }
        if (c == '[' || (c == '!' && p + 1 < text.size() && text[p + 1] == '[')) {
            // An image differs from a link by the leading "!", so the bracket lies one byte
            // further on. For "![cat](u) x" bracket is 1, link is 5 and paren is 8; the label is
            // the three bytes from 2, and scanning resumes at 9.
            const std::size_t bracket = c == '[' ? p : p + 1;
            const std::size_t link = next_link.from(bracket + 1);
            if (link != std::string_view::npos) {
                const std::size_t paren = next_paren.from(link + 2);
                if (paren != std::string_view::npos) {
                    // The label holds no "](", so this recursion is one level deep.
                    out += plain_task_title(text.substr(bracket + 1, link - bracket - 1));
                    p = paren + 1;
                    continue;
                }
            }
            // Without a complete link the character is plain text. For "![" just the "!" is
            // written, and the bracket gets its own turn next.
            out += c;
            ++p;
            continue;
        }
        if (c == '\\') {
            // A backslash at the very end escapes nothing and is dropped.
            if (p + 1 >= text.size())
                return;
            ++p;
            // The escaped character is copied without being examined, so "\*" yields a literal
            // star.
            append_character(out, text, p);
            continue;
        }
        if (c == '*' || c == '`' || c == '~') {
            ++p;
            continue;
        }
        if (c == '_') {
            // An underscore survives only between letters or digits, so "snake_case" keeps it and
            // "_word_" loses both. The left neighbour comes from out, which means removed markup
            // does not count: in "a__b" the first is dropped, then the second sees "a" and "b" and
            // stays.
            if (!out.empty() && p + 1 < text.size() && is_alphanumeric(last_code_point(out))
                && is_alphanumeric(code_point_at(text, p + 1)))
                out += '_';
            ++p;
            continue;
        }
        std::size_t probe = p;
        // Decoding on a copy of the position lets a dropped control character be passed whole,
        // even when it takes two bytes.
        if (is_dropped_control(unicode::next_code_point(text, probe))) {
            p = probe;
            continue;
        }
        append_character(out, text, p);
    }
}

// ----- Task lines

bool starts_with_checkbox(std::string_view content)
{
    // The three accepted forms are four bytes long with the state at index 1. Callers depend on
    // this when they take substr(4) for the title and content[1] for completion.
    return content.size() >= 4
        && (content.starts_with("[ ] ") || content.starts_with("[x] ") || content.starts_with("[X] "));
}

std::optional<std::string> marker_string(const Json& marker, std::string_view key)
{
    auto it = marker.find(key);
    // A value of the wrong type counts as absent, so one bad field does not discard the rest of
    // the marker.
    if (it == marker.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> marker_id(const Json& marker)
{
    auto id = marker_string(marker, "id");
    // Five bytes means the four of the prefix and at least one more, so a bare "tsk_" is no
    // identifier.
    if (!id || id->size() < 5 || !id->starts_with("tsk_"))
        return std::nullopt;
    return id;
}

// A line whose trailing carriage returns belong to its break.
using RawLine = detail::BodyAndBreak;

// The choice also changes the numbering: with Ignored, checkbox lines inside code take indexes
// too, so those indexes do not match positions in the parse_tasks result.
enum class Fences {
    Respected, // lines inside fenced code are never task lines
    Ignored,
};

// A line the walkers hand to their visitor. For a task line, `content` is its
// list content (from the checkbox on) and `index` its task index.
struct WalkedLine {
    // Holds views into the walked text, which must outlive it. Visitors subtract data pointers to
    // find offsets, so content must remain a slice of raw.body.
    RawLine raw;
    std::optional<std::string_view> content;
    std::size_t index = 0;
};

// Tracks fenced code over successive lines.
class FenceState {
public:
    // True when the line is code (an opening or closing line included).
    bool code(std::string_view body)
    {
        auto trimmed = unicode::trim(body);
        // Lines must be passed once each and in order, since every answer depends on the fence
        // left open by the lines before.
        if (!m_fence.empty()) {
            if (closes_fence(trimmed, m_fence))
                m_fence.clear();
            return true;
        }
        if (auto opening = opening_fence(trimmed)) {
            m_fence.assign(opening->fence);
            return true;
        }
        return false;
    }

private:
    // The opening fence, copied so that it does not depend on the line's storage; empty means
    // outside code.
    std::string m_fence;
};

// Visits every line; `visit` returns false to stop.
template<typename Visit>
void walk_task_lines(std::string_view text, Fences fences, Visit&& visit)
{
    FenceState fence_state;
    std::size_t index = 0;
    detail::for_each_line_trailing_crs_in_break(text, [&](RawLine raw) {
        // Lines that are not tasks also carry index 0, so a visitor must test content before it
        // compares the index.
        WalkedLine line { raw, std::nullopt, 0 };
        if (fences == Fences::Ignored || !fence_state.code(raw.body)) {
            auto list = list_content(raw.body);
            if (list && starts_with_checkbox(list->content)) {
                line.content = list->content;
                line.index = index++;
            }
        }
        return visit(line);
    });
}

std::size_t indentation_width(std::string_view body)
{
    std::size_t width = 0;
    std::size_t offset = 0;
    while (offset < body.size()) {
        std::size_t next = offset;
        char32_t c = unicode::next_code_point(body, next);
        if (!unicode::is_white_space(c))
            break;
        // A tab counts as four columns wherever it stands, not up to the next tab stop: a space
        // and a tab make 5. Other white space counts as one.
        width += c == '\t' ? 4 : 1;
        offset = next;
    }
    return width;
}

Json badge_fields(const task_file::TaskFile& task)
{
    Json fields = Json::array();
    for (const auto& property : task.properties) {
        if (!property.show_badge)
            continue;
        Json field = Json::object();
        field["name"] = property.name;
        field["value"] = property.value;
        fields.push_back(std::move(field));
    }
    return fields;
}

void append_marker(std::string& out, const Json& object)
{
    // The leading space separates the marker from the title, so callers trim the line's end first
    // or accept a second blank.
    out += ' ';
    out += TASK_MARKER_PREFIX;
    out += tavrik_common::write_comment_json(object);
    out += TASK_MARKER_END;
}

} // namespace

// Splits a trailing marker from a title. When a check fails the whole text comes back as the
// title, so an unusable marker stays visible instead of being lost. The returned title is a view
// into the argument.
MarkerSplit split_task_marker(std::string_view text)
{
    // The last occurrence is taken because a marker counts only at the end of the line; an earlier
    // one stays in the title.
    const std::size_t at = text.rfind(TASK_MARKER_PREFIX);
    if (at == std::string_view::npos)
        return { text, std::nullopt };
    const auto tail = unicode::trim_end(text.substr(at));
    // Prefix and end are 17 and 4 bytes, so they need 21 between them. "<!-- tavrik:task -->" has
    // 20, shares one space between both and would pass the suffix test; the length check rejects
    // it and keeps the subtraction below from wrapping.
    if (tail.size() <= 20 || !tail.ends_with(TASK_MARKER_END))
        return { text, std::nullopt };
    const auto json_text
        = tail.substr(TASK_MARKER_PREFIX.size(), tail.size() - TASK_MARKER_PREFIX.size() - TASK_MARKER_END.size());
    // Bounds the work of the parser before it sees the text.
    if (json_text.size() > detail::MAX_COMMENT_JSON_BYTES)
        return { text, std::nullopt };
    auto parsed = tavrik_common::parse_json(json_text, detail::comment_parse_options());
    if (!parsed || !parsed->is_object())
        return { text, std::nullopt };
    auto v = parsed->find("v");
    if (v == parsed->end() || !v->is_number_integer())
        return { text, std::nullopt };
    // 2 and 3 only; a large unsigned value must not wrap into range.
    const bool unsigned_value = v->is_number_unsigned();
    // A negative version becomes 0, which the test below refuses, instead of a huge unsigned
    // number.
    const std::uint64_t version = unsigned_value ? v->get<std::uint64_t>()
        : v->get<std::int64_t>() < 0                 ? 0
                                                     : static_cast<std::uint64_t>(v->get<std::int64_t>());
    if (version != 2 && version != 3)
        return { text, std::nullopt };
    // Blanks before the marker go with it. A title without a marker keeps its trailing blanks,
    // because the early returns hand back the untouched text.
    return { unicode::trim_end(text.substr(0, at)), std::move(*parsed) };
}

std::string plain_task_title(std::string_view title)
{
    auto rest = unicode::trim_start(title);
    // Repeats until a whole pass strips nothing, because prefixes can nest in an order other than
    // the table's. For "> # [x] a" the first pass removes "> ", the second "# ", the third "[x] ",
    // and the fourth finds nothing and ends the loop.
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (auto prefix : TITLE_PREFIXES) {
            if (rest.starts_with(prefix)) {
                rest = unicode::trim_start(rest.substr(prefix.size()));
                stripped = true;
            }
        }
    }
    std::string scanned;
    scanned.reserve(rest.size());
    scan_title(rest, scanned);
    // Collapsing must follow the scan, since removed markup can leave two blanks side by side or
    // one at an end.
    return collapse_whitespace(scanned);
}

std::string task_title_input(std::string_view title)
{
    std::string plain = plain_task_title(title);
    // plain_task_title drops the trailing blank, so a single space is put back: "Buy  " gives "Buy
    // ". A title without visible text stays empty, even if it was made of spaces.
    if (!plain.empty() && title.ends_with(' '))
        plain += ' ';
    return plain;
}

std::vector<TaskRecord> parse_tasks(std::string_view original)
{
    std::string storage;
    auto text = normalize_legacy_metadata(original, storage);
    std::vector<TaskRecord> records;
    FenceState fence_state;
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        const Line whole = detail::line_without_crlf(text, start);
        const std::string_view line = whole.text;
        // Advanced before the checks below, so that their continue statements cannot loop on the
        // same line.
        start = whole.end;
        // Line numbers start at 1 and include code and ordinary lines, unlike the position of a
        // record in the result.
        ++number;
        if (fence_state.code(line))
            continue;
        auto list = list_content(line);
        if (!list || !starts_with_checkbox(list->content))
            continue;
        auto split = split_task_marker(list->content.substr(4));
        TaskRecord record;
        // Copied because the split title may point into the local storage.
        record.title.assign(split.title);
        record.line = number;
        record.completed = list->content[1] != ' ';
        if (split.marker) {
            const Json& marker = *split.marker;
            // A marker can be accepted and still leave the identifier unset, when it is missing or
            // malformed.
            record.id = marker_id(marker);
            record.due = marker_string(marker, "due");
            record.notes = marker_string(marker, "notes");
            record.priority = marker_string(marker, "priority");
            if (auto minutes = marker.find("remind_minutes"); minutes != marker.end())
                record.remind_minutes = detail::as_u32(*minutes);
        }
        records.push_back(std::move(record));
    }
    return records;
}

// Appends a fresh marker to one task line. Returns nullopt for an invalid identifier, an index
// past the last task, or a line that already has a marker.
std::optional<std::string> assign_task_id_at(std::string_view original, std::size_t index, std::string_view id)
{
    if (!task_file::valid_task_id(id))
        return std::nullopt;
    std::string storage;
    auto text = normalize_legacy_metadata(original, storage);
    std::optional<std::string> out;
    walk_task_lines(text, Fences::Respected, [&](const WalkedLine& line) {
        if (!line.content || line.index != index)
            return true;
        // A readable marker blocks the assignment even if it holds no identifier, since a second
        // marker would push the first one into the title.
        if (split_task_marker(line.content->substr(4)).marker)
            return false;
        // The body is a view into text, so the pointer difference is the line's offset.
        auto line_start = static_cast<std::size_t>(line.raw.body.data() - text.data());
        auto rest = line_start + line.raw.body.size() + line.raw.terminator.size();
        Json object = Json::object();
        object["v"] = 3;
        object["id"] = id;
        out.emplace();
        out->reserve(text.size() + id.size() + 48);
        out->append(text.substr(0, line_start));
        // Trailing blanks go before the marker brings its own space. An untitled "- [ ] " is cut
        // to "- [ ]", and the marker's leading space restores the four-byte checkbox.
        out->append(unicode::trim_end(line.raw.body));
        append_marker(*out, object);
        out->append(line.raw.terminator);
        out->append(text.substr(rest));
        return false;
    });
    return out;
}

// Assigns several identifiers in one walk, all or none: an invalid identifier, an index out of
// order, a line already marked or an index past the last task gives nullopt and discards the
// partial output.
std::optional<std::string> assign_task_ids_at(
    std::string_view original, const std::vector<std::pair<std::size_t, std::string>>& ascending)
{
    if (ascending.empty())
        return std::nullopt;
    // The indexes must rise strictly, because the walk waits for one index at a time and would
    // pass a smaller or repeated one without a match.
    for (std::size_t i = 0; i < ascending.size(); ++i)
        if (!task_file::valid_task_id(ascending[i].second) || (i > 0 && ascending[i].first <= ascending[i - 1].first))
            return std::nullopt;
    std::string storage;
    auto text = normalize_legacy_metadata(original, storage);
    std::string out;
    out.reserve(text.size() + ascending.size() * (ascending.front().second.size() + 48));
    // Everything in text before this offset is already in out, so untouched stretches between
    // tasks are copied in one piece.
    std::size_t copied = 0;
    std::size_t next = 0;
    bool refused = false;
    walk_task_lines(text, Fences::Respected, [&](const WalkedLine& line) {
        if (!line.content || line.index != ascending[next].first)
            return true;
        if (split_task_marker(line.content->substr(4)).marker) {
            refused = true;
            return false;
        }
        auto line_start = static_cast<std::size_t>(line.raw.body.data() - text.data());
        Json object = Json::object();
        object["v"] = 3;
        object["id"] = ascending[next].second;
        out.append(text.substr(copied, line_start - copied));
        out.append(unicode::trim_end(line.raw.body));
        append_marker(out, object);
        out.append(line.raw.terminator);
        copied = line_start + line.raw.body.size() + line.raw.terminator.size();
        // Stopping after the last pair also keeps ascending[next] within bounds on the following
        // call.
        return ++next < ascending.size();
    });
    // Pairs left over mean that an index lies beyond the last task line.
    if (refused || next < ascending.size())
        return std::nullopt;
    out.append(text.substr(copied));
    return out;
}

// Rewrites the lines whose marker names one of the given tasks, taking completion, title and
// marker from the task. The pointers must not be null, and the tasks must stay alive during the
// call because the map's keys are views of their identifiers.
std::optional<std::string> update_task_references(
    std::string_view original, const std::vector<const task_file::TaskFile*>& tasks)
{
    // The later of two tasks with one identifier rewrites the lines last.
    std::unordered_map<std::string_view, std::size_t> by_id;
    by_id.reserve(tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i)
        by_id.insert_or_assign(std::string_view(tasks[i]->id), i);
    // Each task's title and marker, made at its first line.
    std::vector<std::optional<std::pair<std::string, std::string>>> written(tasks.size());

    std::string storage;
    auto text = normalize_legacy_metadata(original, storage);
    std::string out;
    out.reserve(text.size());
    bool changed = false;
    // Fenced lines are refreshed too, since lines are matched by identifier and not by position.
    walk_task_lines(text, Fences::Ignored, [&](const WalkedLine& line) {
        if (line.content) {
            auto split = split_task_marker(line.content->substr(4));
            if (split.marker) {
                auto id = split.marker->find("id");
                if (id != split.marker->end() && id->is_string()) {
                    if (auto found = by_id.find(id->get_ref<const std::string&>()); found != by_id.end()) {
                        const task_file::TaskFile& task = *tasks[found->second];
                        auto& made = written[found->second];
                        // Title and marker depend on the task alone, so further lines naming it
                        // reuse the text; the checkbox and the list prefix are written per line.
                        if (!made) {
                            Json object = Json::object();
                            object["v"] = 3;
                            object["id"] = task.id;
                            if (task.due)
                                object["due"] = *task.due;
                            if (task.remind_minutes)
                                object["remind_minutes"] = *task.remind_minutes;
                            Json fields = badge_fields(task);
                            if (!fields.empty())
                                object["fields"] = std::move(fields);
                            std::string marker_text;
                            append_marker(marker_text, object);
                            made.emplace(plain_task_title(task.title), std::move(marker_text));
                        }
                        // Keeps the indentation and the bullet or number as they were; everything
                        // from the checkbox on is replaced.
                        auto prefix_size = static_cast<std::size_t>(line.content->data() - line.raw.body.data());
                        out += line.raw.body.substr(0, prefix_size);
                        out += task.completed ? "[x] " : "[ ] ";
                        out += made->first;
                        out += made->second;
                        out += line.raw.terminator;
                        // Set when a line matches, even if the new text equals the old.
                        changed = true;
                        return true;
                    }
                }
            }
        }
        out += line.raw.body;
        out += line.raw.terminator;
        return true;
    });
    // With no match the result is nullopt, even if normalisation altered the text.
    if (!changed)
        return std::nullopt;
    return out;
}

std::optional<std::string> update_task_reference(std::string_view original, const task_file::TaskFile& task)
{
    return update_task_references(original, { &task });
}

// Removes a task line and the more deeply indented lines below it, keeping blank lines. For "- [ ]
// a", "  note", a blank line and "- [ ] b", removing index 0 leaves the blank line and b.
std::optional<std::string> remove_task_at(std::string_view original, std::size_t index)
{
    std::string storage;
    auto text = normalize_legacy_metadata(original, storage);
    std::string out;
    out.reserve(text.size());
    bool found = false;
    bool removing = false;
    std::size_t width = 0;
    FenceState fence_state;
    std::size_t task_index = 0;
    detail::for_each_line_trailing_crs_in_break(text, [&](RawLine raw) {
        if (removing) {
            // A blank line does not end the removal, so indented lines after it still go.
            if (unicode::is_blank(raw.body)) {
                out += raw.body;
                out += raw.terminator;
                return true;
            }
            if (indentation_width(raw.body) > width)
                return true;
            // Falls through, because the first line that is not indented deeper must be written
            // like any other.
            removing = false;
        }
        if (!fence_state.code(raw.body)) {
            auto list = list_content(raw.body);
            // The counter moves on for each task line met, so after the match it cannot equal
            // index again. Lines skipped by the removal bypass both counter and fence state, which
            // no longer affect the output by then.
            if (list && starts_with_checkbox(list->content) && task_index++ == index) {
                found = true;
                removing = true;
                width = indentation_width(raw.body);
                return true;
            }
        }
        out += raw.body;
        out += raw.terminator;
        return true;
    });
    if (!found)
        return std::nullopt;
    return out;
}

std::optional<std::string> remove_tasks_at(std::string_view original, const std::vector<std::size_t>& descending)
{
    // Strictly falling order means a removal touches just the chosen line and lines below it, so
    // the task lines still to come are present when their turn arrives.
    for (std::size_t i = 1; i < descending.size(); ++i)
        if (descending[i] >= descending[i - 1])
            return std::nullopt;
    std::string storage;
    auto text = normalize_legacy_metadata(original, storage);
    // The lines, and where each task line is, as the first removal sees
    // them: the tasks above a removed one keep their lines and their fences.
    std::vector<RawLine> lines;
    std::vector<std::size_t> task_lines;
    FenceState fence_state;
    detail::for_each_line_trailing_crs_in_break(text, [&](RawLine raw) {
        if (!fence_state.code(raw.body)) {
            auto list = list_content(raw.body);
            if (list && starts_with_checkbox(list->content))
                task_lines.push_back(lines.size());
        }
        lines.push_back(raw);
        return true;
    });
    // Each removal as remove_task_at on the text the ones before it left:
    // the task's line, then the more deeply indented lines below it among
    // those still there, blank lines kept. The lines still there are linked
    // both ways, so that each removal walks only its own lines.
    const std::size_t end = lines.size();
    std::vector<bool> removed(lines.size(), false);
    std::vector<std::size_t> next(lines.size());
    std::vector<std::size_t> previous(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        next[i] = i + 1;
        previous[i] = i == 0 ? end : i - 1;
    }
    const auto unlink = [&](std::size_t i) {
        // The line's own links are left as they were; its neighbours now bypass it.
        removed[i] = true;
        if (previous[i] != end)
            next[previous[i]] = next[i];
        if (next[i] != end)
            previous[next[i]] = previous[i];
    };
    // With a, an indented b, a note under b, and c, the indexes 1 and 0 first remove b and the
    // note. Then a finds c as its next line and stops at once, without passing the removed lines
    // again.
    for (std::size_t index : descending) {
        if (index >= task_lines.size())
            return std::nullopt;
        const std::size_t at = task_lines[index];
        const std::size_t width = indentation_width(lines[at].body);
        std::size_t i = next[at];
        unlink(at);
        while (i < end) {
            const std::size_t after = next[i];
            // Blank lines stay linked and are stepped over, as in remove_task_at.
            if (!unicode::is_blank(lines[i].body)) {
                if (indentation_width(lines[i].body) <= width)
                    break;
                unlink(i);
            }
            i = after;
        }
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (removed[i])
            continue;
        out += lines[i].body;
        out += lines[i].terminator;
    }
    return out;
}

// Drops task lines whose title has no visible text, with or without a marker. Lines indented below
// them stay, unlike in remove_task_at, and the text is returned even when nothing was dropped.
std::string remove_unnamed_tasks(std::string_view original)
{
    std::string storage;
    auto text = normalize_legacy_metadata(original, storage);
    std::string out;
    out.reserve(text.size());
    FenceState fence_state;
    detail::for_each_line_trailing_crs_in_break(text, [&](RawLine raw) {
        if (!fence_state.code(raw.body)) {
            if (auto list = list_content(raw.body)) {
                auto content = list->content;
                // A box without the space after it is not a task line for starts_with_checkbox, so
                // it is matched separately.
                bool bare_box = content == "[ ]" || content == "[x]" || content == "[X]";
                if (bare_box
                    || (starts_with_checkbox(content)
                        && plain_task_title(split_task_marker(content.substr(4)).title).empty()))
                    return true;
            }
        }
        out += raw.body;
        out += raw.terminator;
        return true;
    });
    return out;
}

} // namespace tavrik_markdown::tasks
