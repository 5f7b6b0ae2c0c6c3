/*
 * Reads and writes the list of task field definitions that a document keeps as JSON in one HTML
 * comment line below its header block. Both directions first normalize legacy metadata, then skip
 * blank, document, cover and icon lines and look at the single line that follows. Parsing turns
 * that line into definitions or gives nullopt. Upserting replaces the line if it already holds a
 * fields comment and otherwise inserts a new one at that spot.
 */
#include "tavrik_markdown/task_fields.h"

#include "detail/comment_lines.h"
#include "tavrik_common/unicode.h"
#include "tavrik_markdown/markdown.h"

namespace tavrik_markdown::task_fields {

using task_file::TaskFieldDefinition;
using tavrik_common::unicode::trim;

namespace {

constexpr std::string_view PREFIX = "<!-- tavrik:task-fields ";

// The last space of the prefix may double as the first of the suffix, so "<!-- tavrik:icon -->"
// with its 20 characters passes a minimum of 17.
bool begins_and_ends(std::string_view line, std::string_view prefix, std::size_t min_size)
{
    return line.size() >= min_size && line.starts_with(prefix) && line.ends_with(" -->");
}

// The first line below the header block: its offset and its text without the
// line break ("\n", or "\r\n" whose "\r" then stays in `text`).
struct FirstContentLine {
    std::size_t start = 0;
    std::optional<std::string_view> text;
};

FirstContentLine first_content_line(std::string_view text)
{
    // If there is no content line, the offset stays at the end of the text, so an insertion is
    // appended.
    FirstContentLine first { text.size(), std::nullopt };
    detail::for_each_line_where_cr_is_text(text, [&](std::string_view line, std::size_t start) {
        if (header_line(trim(line)))
            return true;
        first = { start, line };
        return false;
    });
    return first;
}

} // namespace

bool header_line(std::string_view line)
{
    return line.empty() || begins_and_ends(line, "<!-- tavrik:document ", 21)
        || begins_and_ends(line, "<!-- tavrik:cover ", 18) || begins_and_ends(line, "<!-- tavrik:icon ", 17);
}

// A header with an empty "fields" array gives an empty vector, which differs from nullopt. One
// definition that fails to convert discards the whole list.
std::optional<std::vector<TaskFieldDefinition>> parse_document_task_fields(std::string_view original)
{
    // Must live as long as `text`, which may view the normalized bytes held here.
    std::string storage;
    auto text = normalize_legacy_metadata(original, storage);
    auto first = first_content_line(text);
    if (!first.text)
        return std::nullopt;
    auto json = detail::comment_object(trim(*first.text), PREFIX, 1);
    if (!json)
        return std::nullopt;
    auto fields = json->find("fields");
    if (fields == json->end() || !fields->is_array())
        return std::nullopt;
    std::vector<TaskFieldDefinition> definitions;
    definitions.reserve(fields->size());
    for (const auto& field : *fields) {
        auto definition = TaskFieldDefinition::from_json(field);
        if (!definition)
            return std::nullopt;
        definitions.push_back(std::move(*definition));
    }
    return definitions;
}

std::optional<std::string> upsert_document_task_fields(std::string_view original,
    const std::vector<TaskFieldDefinition>& definitions)
{
    std::string text(original);
    normalize_legacy_metadata(text);

    tavrik_common::Json fields = tavrik_common::Json::array();
    for (const auto& definition : definitions)
        fields.push_back(definition.to_json());
    tavrik_common::Json object = tavrik_common::Json::object();
    object["v"] = 1;
    object["fields"] = std::move(fields);
    auto json_text = tavrik_common::write_comment_json(object);
    // Bytes that are not UTF-8 would make the header unreadable.
    if (!tavrik_common::unicode::valid_utf8(json_text))
        return std::nullopt;
    std::string header(PREFIX);
    header += json_text;
    header += detail::COMMENT_SUFFIX;

    auto first = first_content_line(text);
    if (first.text) {
        auto trimmed = trim(*first.text);
        // Looser than reading, so that a broken header is repaired in place
        // rather than shadowed by a second one.
        if (trimmed.size() >= PREFIX.size() && trimmed.starts_with(PREFIX) && trimmed.ends_with("-->")) {
            auto length = first.text->size();
            // Leaving the "\r" out of the replaced length keeps a "\r\n" break whole. A "\r" at
            // the very end of the text has no "\n" after it and is replaced with the rest of the
            // line.
            bool crlf_break = first.start + length < text.size() && length > 0 && first.text->back() == '\r';
            if (crlf_break)
                --length;
            text.replace(first.start, length, header);
            return text;
        }
    }

    // A single "\r\n" anywhere in the text selects that break for the new line.
    std::string_view line_break = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    std::string insertion;
    if (!first.text && !text.empty() && text.back() != '\n') {
        // The last header line ends the text without a break; the new line
        // must not be glued to it.
        auto last_start = text.rfind('\n');
        last_start = last_start == std::string::npos ? 0 : last_start + 1;
        // A last line of blanks needs no break, because trim drops them from in front of the
        // header on reading.
        if (!trim(std::string_view(text).substr(last_start)).empty())
            insertion += line_break;
    }
    insertion += header;
    insertion += line_break;
    text.insert(first.start, insertion);
    return text;
}

} // namespace tavrik_markdown::task_fields
