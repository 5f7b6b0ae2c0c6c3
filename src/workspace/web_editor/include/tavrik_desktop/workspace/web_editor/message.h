// The record of one message posted by an editor page, and its strict reader.
#pragma once

#include "tavrik_common/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_desktop::workspace::web_editor {

// The kind of page: a note (also the history preview), a task description, or
// the text of one canvas card.
enum class EditorScope : std::uint8_t {
    Document = 0,
    Task = 1,
    Canvas = 2,
};

// "document", "task" or "canvas": the scope text written into the page.
std::string_view scope_text(EditorScope scope);

// One outline entry.
struct Heading {
    std::uint64_t position = 0; // document position in the page's editor
    std::uint64_t level = 0;    // 1 to 6 as the page sends it
    std::string text;

    friend bool operator==(const Heading&, const Heading&) = default;
};

// Formatting at the page's selection; a flag the page did not send is false.
struct NoteFormatting {
    bool bold = false;
    bool italic = false;
    bool bulletList = false;
    bool orderedList = false;

    friend bool operator==(const NoteFormatting&, const NoteFormatting&) = default;
};

// One page message. The JSON key of every field is its name as written here.
// Only `type` is required; an optional field is empty when its key was absent
// or null (a boolean the page did not send is empty, not false). `type` is not
// checked against the known kinds: handlers compare it exactly and ignore
// kinds they do not handle.
struct Message {
    std::string type;
    std::optional<std::uint64_t> generation;
    std::optional<std::uint64_t> token;
    std::optional<std::string> text;
    std::optional<bool> blocked;
    std::optional<bool> finishEditing;
    std::optional<std::string> message;
    std::optional<std::string> href;
    std::optional<float> x;
    std::optional<float> y;
    std::optional<std::uint64_t> request_id;
    std::optional<std::uint64_t> index;
    std::optional<std::string> name;
    std::optional<std::string> data;
    std::optional<std::vector<Heading>> headings;
    std::optional<std::string> id;
    std::optional<std::string> title;
    std::optional<bool> task_title;
    std::optional<NoteFormatting> formatting;
    // A snapshot reply of a note page that holds exactly the text it was
    // last given: no text comes with it.
    std::optional<bool> unchanged;

    friend bool operator==(const Message&, const Message&) = default;
};

// Reads one posted text in a single pass. The text must hold one JSON object
// (or an array of the first nineteen values in field order: every field but
// `unchanged`), optionally surrounded
// by whitespace. Unknown keys are skipped with their values, whatever they
// hold. Fails with invalid data, and the message is to be dropped, for: text
// that is not JSON or holds a second value, a missing `type`, a value of the
// wrong JSON type, a negative or fractional number (or one with an exponent)
// in an integer field, a key given twice in the message or in one of its
// nested records, a heading without all three keys, and nesting deeper than
// 128 arrays and objects. Any thread.
[[nodiscard]] tavrik_common::Result<Message> read_message(std::string_view text);

// The nesting limit of read_message.
inline constexpr int MESSAGE_DEPTH_LIMIT = 128;

} // namespace tavrik_desktop::workspace::web_editor
