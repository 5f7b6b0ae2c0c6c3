// The notebook fixture of the task service tests: task lines, task files and
// canvases put in place as another program would, and a record of every file
// to show what an operation wrote.
#pragma once

#include "notebook_folder.h"

#include "tavrik_core/canvas/board.h"
#include "tavrik_core/session.h"
#include "tavrik_core/task_service.h"
#include "tavrik_markdown/task_fields.h"
#include "tavrik_markdown/task_file.h"
#include "tavrik_storage/tasks.h"

#include <filesystem>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace tavrik_core::task_service {
// These printers stand in the namespace of the types they print, because GoogleTest finds them by
// argument-dependent lookup. Without them a failed comparison may show only raw bytes.
inline void PrintTo(const TaskReference& reference, std::ostream* out) { *out << reference; }
inline void PrintTo(const TaskExcerpt& excerpt, std::ostream* out)
{
    *out << "TaskExcerpt{lines " << excerpt.first_line << ".., task at " << excerpt.task_line << ":";
    // Brackets around each line make empty lines and spaces at the ends visible.
    for (const auto& line : excerpt.lines)
        *out << " [" << line << "]";
    *out << "}";
}
}

namespace task_service_test {

namespace fs = std::filesystem;
using namespace tavrik_core;
using namespace tavrik_core::task_service;
using tavrik_common::ErrorKind;
using tavrik_markdown::task_file::PropertyKind;
using tavrik_markdown::task_file::TaskFieldDefinition;
using tavrik_markdown::task_file::TaskFile;
using tavrik_markdown::task_file::TaskProperty;

// Relative to the notebook root, so it can be joined to the root or passed to helpers that take
// relative paths.
inline const fs::path TASKS = fs::path(".tavrik") / "tasks";

inline NotebookPath at(const char* text)
{
    return NotebookPath::make(text).expect("a valid test path");
}

// A task line with a marker naming `id`.
inline std::string line(std::string_view title, std::string_view id, bool done = false)
{
    // The identifier goes into the marker as it is, without JSON escaping, so it must not contain
    // quotes or backslashes. The line ends with a line feed, so calls can be joined to form a
    // note.
    return std::string(done ? "- [x] " : "- [ ] ") + std::string(title) + R"( <!-- tavrik:task {"v":3,"id":")"
        + std::string(id) + R"("} -->)" + "\n";
}

inline TaskFile task(std::string id, std::string_view title, std::string body = {})
{
    // Only the identifier, title and body are chosen here. Tests that need a deadline, a done
    // state or properties set them on the returned record.
    TaskFile record = TaskFile::make(std::move(id), title, false);
    record.body = std::move(body);
    return record;
}

inline TaskFieldDefinition field(std::string id, std::string name, PropertyKind kind = PropertyKind::Text)
{
    // Options and the badge setting keep their defaults; a test changes them afterwards.
    TaskFieldDefinition definition;
    definition.id = std::move(id);
    definition.name = std::move(name);
    definition.kind = kind;
    return definition;
}

// The value is JSON, so a number field can hold 3 while a text field holds an empty string.
inline TaskProperty property(std::string id, std::string name, tavrik_common::Json value,
    PropertyKind kind = PropertyKind::Text)
{
    TaskProperty out;
    out.id = std::move(id);
    out.name = std::move(name);
    out.kind = kind;
    out.value = std::move(value);
    return out;
}

// The task-field header line of a note declaring `fields`.
inline std::string fields_header(const std::vector<TaskFieldDefinition>& fields)
{
    // Put into an empty note, the fields give the header alone, ready to go in front of a note's
    // text. The result is used unchecked, so the fields must be valid.
    return *tavrik_markdown::task_fields::upsert_document_task_fields("", fields);
}

// One card of a test canvas: its identifier and, for a task card, the task.
struct Card {
    std::string id;
    // Read for task cards only; a card of another kind ignores it.
    std::optional<std::string> task_id;
    canvas::NodeKind kind = canvas::NodeKind::Task;
};

inline std::string canvas_text(const std::vector<Card>& cards, const std::vector<canvas::Edge>& edges = {})
{
    canvas::Board board;
    // Cards stand in a row, 200 apart, so no two share a position.
    float x = 0;
    for (const auto& card : cards) {
        canvas::Node node = canvas::Node::make(card.kind, x, 0);
        x += 200;
        // Replaces whatever identifier the new node has, so that the same cards can be named again
        // in a later version of the canvas.
        node.id = card.id;
        if (card.kind == canvas::NodeKind::Task)
            node.task_id = card.task_id;
        else
            node.text = card.id;
        board.nodes.push_back(std::move(node));
    }
    board.edges = edges;
    return board.encode().expect("a valid test canvas");
}

// The identifier shape of new tasks.
inline bool new_task_id(const std::string& id)
{
    static const std::regex shape("tsk_[0-9a-f]{32}");
    // The whole string has to match, so a longer identifier that merely contains the shape is
    // refused.
    return std::regex_match(id, shape);
}

inline std::vector<std::string> ids(const std::vector<TaskReference>& references)
{
    std::vector<std::string> out;
    for (const auto& reference : references)
        out.push_back(reference.id);
    return out;
}

// No session is kept here. The helpers open a new one or read the folder directly, so a test sees
// what is on disk and not what an earlier session remembers.
class TaskNotebook : public tavrik_storage::testing::NotebookFolder {
protected:
    NotebookSession open_session() const { return NotebookSession::open(root).expect("the test notebook opens"); }
    NotebookSession single_session(const char* path) const
    {
        return NotebookSession::open_file(root / path).expect("the test document opens");
    }

    // Puts a task file in place; gives its text.
    std::string put(const TaskFile& record) const
    {
        // Written straight to the folder, without going through the task service under test.
        auto text = tavrik_markdown::task_file::serialize_task_file(record).value();
        write_at(TASKS / (record.id + ".md"), text);
        return text;
    }
    TaskFile loaded(std::string_view id) const
    {
        // Goes through the storage loader, so a damaged file fails here. Use task_text to look at
        // the raw bytes of such a file.
        return tavrik_storage::tasks::load(root, id).expect("the task loads").task;
    }
    std::string task_text(std::string_view id) const { return read_at(TASKS / (std::string(id) + ".md")); }

    // Every file below the notebook root, hidden ones included, with its bytes.
    std::map<std::string, std::string> files() const
    {
        // Keyed by path relative to the root, so two records can be compared with ==. Directories
        // are not recorded: a new empty one goes unnoticed.
        std::map<std::string, std::string> out;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            if (it->is_regular_file())
                out[fs::relative(it->path(), root).string()] = read(it->path());
        }
        return out;
    }

    // The listing of a fresh session, which must succeed.
    std::vector<TaskReference> listed() const
    {
        auto references = list(open_session());
        // A fatal GoogleTest check cannot be used in a function that returns a value. A failed
        // listing is therefore reported here and comes back empty.
        EXPECT_TRUE(references) << references.error();
        return references ? *references : std::vector<TaskReference>();
    }
    // The listed reference with this identifier.
    TaskReference reference_of(std::string_view id) const
    {
        for (auto& reference : listed()) {
            if (reference.id == id)
                return reference;
        }
        // The test is marked as failed but goes on with an empty reference.
        ADD_FAILURE() << "not listed: " << id;
        return {};
    }
};

template<typename T>
void expect_error(const CoreResult<T>& result, ErrorKind kind, std::string_view message)
{
    // The two fatal checks protect the reads after them: there is no error to read on success, and
    // the notebook details are read only for an error of that kind. They end this helper alone;
    // the calling test continues.
    ASSERT_FALSE(result);
    ASSERT_EQ(result.error().kind(), CoreError::Kind::Notebook) << result.error();
    EXPECT_EQ(result.error().notebook()->kind, kind);
    EXPECT_EQ(result.error().message(), message);
}

} // namespace task_service_test
