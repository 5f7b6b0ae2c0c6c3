// The document model a note's text becomes: blocks in text order, each with
// an optional stable identifier that lives in a metadata comment line of the
// note. Plain values; a Document owns copies of all its texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavrik_document {

// A task identifier ("tsk_" + 32 lowercase hex digits when the system makes it).
struct TaskId {
    std::string value;

    friend bool operator==(const TaskId&, const TaskId&) = default;
};

struct Task {
    std::string title; // without a trailing inline task marker
    std::optional<TaskId> id;
    bool has_marker = false; // a task metadata line was attached
    bool completed = false;

    // No identifier, no marker.
    static Task make(std::string title, bool completed);
    // Stores the identifier only when none is present.
    void set_id(TaskId id);

    friend bool operator==(const Task&, const Task&) = default;
};

struct Heading {
    std::uint8_t level = 1; // 1 to 6
    std::string text;

    friend bool operator==(const Heading&, const Heading&) = default;
};

struct Paragraph {
    std::string text;

    friend bool operator==(const Paragraph&, const Paragraph&) = default;
};

// A plain list item holding its text; the scanner makes only these.
struct PlainItem {
    std::string text;

    friend bool operator==(const PlainItem&, const PlainItem&) = default;
};

struct TaskItem {
    Task task;

    friend bool operator==(const TaskItem&, const TaskItem&) = default;
};

using ListItem = std::variant<PlainItem, TaskItem>;

struct List {
    std::vector<ListItem> items;
    bool ordered = false;

    friend bool operator==(const List&, const List&) = default;
};

struct Code {
    std::string fence;
    std::string info;
    std::string text;

    friend bool operator==(const Code&, const Code&) = default;
};

// HTML, block quote, table, directive or comment lines, kept as written.
struct Raw {
    std::string text;

    friend bool operator==(const Raw&, const Raw&) = default;
};

// What a block is, with its content; a task line is a block of its own.
using BlockKind = std::variant<Heading, Paragraph, List, Task, Code, Raw>;

// Byte offsets into the document's `original`.
struct Span {
    std::size_t start = 0;
    std::size_t end = 0;

    friend bool operator==(const Span&, const Span&) = default;
};

struct Block {
    std::optional<std::string> id; // "blk_..."
    BlockKind kind;
    // From the start of the first line to the end of the last line, or of the
    // last metadata line attached to the block.
    Span span;
    bool has_marker = false; // a block metadata line was attached

    // Stores the identifier only when none is present.
    void set_id(std::string id);
    // The task of a Task block, else null.
    Task* task() { return std::get_if<Task>(&kind); }
    const Task* task() const { return std::get_if<Task>(&kind); }

    friend bool operator==(const Block&, const Block&) = default;
};

struct Document {
    // The note text after the former-prefix rewrite; every span refers to it.
    std::string original;
    std::vector<Block> blocks;
    std::optional<std::string> id; // "doc_..."
    bool has_marker = false; // `id` came from a document line of `original`

    // Stores the identifier only when none is present.
    void set_id(std::string id);
    std::string serialize_original() const { return original; }

    friend bool operator==(const Document&, const Document&) = default;
};

// For test failure messages.
std::ostream& operator<<(std::ostream& out, const Task& task);
std::ostream& operator<<(std::ostream& out, const Block& block);

} // namespace tavrik_document
