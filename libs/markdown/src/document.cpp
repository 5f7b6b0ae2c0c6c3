/*
 * Builds tasks, lets tasks, blocks and documents take an identifier once, and prints tasks and
 * blocks on one line for reading.
 */
#include "tavrik_document/document.h"

#include <ostream>

namespace tavrik_document {

Task Task::make(std::string title, bool completed)
{
    Task task;
    task.title = std::move(title);
    task.completed = completed;
    return task;
}

// The first identifier stays: once `id` is set, a later call changes nothing.
void Task::set_id(TaskId new_id)
{
    if (!id)
        id = std::move(new_id);
}

void Block::set_id(std::string new_id)
{
    if (!id)
        id = std::move(new_id);
}

void Document::set_id(std::string new_id)
{
    if (!id)
        id = std::move(new_id);
}

std::ostream& operator<<(std::ostream& out, const Task& task)
{
    out << (task.completed ? "[x] " : "[ ] ") << '"' << task.title << '"';
    if (task.id)
        out << " id=" << task.id->value;
    if (task.has_marker)
        out << " (marker)";
    return out;
}

std::ostream& operator<<(std::ostream& out, const Block& block)
{
    // Indexed by the alternative `kind` holds, so the names must keep the order of its
    // alternatives.
    static constexpr const char* names[] = { "Heading", "Paragraph", "List", "Task", "Code", "Raw" };
    out << names[block.kind.index()] << " [" << block.span.start << ", " << block.span.end << ")";
    if (block.id)
        out << " id=" << *block.id;
    if (block.has_marker)
        out << " (marker)";
    // A task block shows both identifiers, its own first: `Task [0, 8) id=blk_1 [ ] "a" id=tsk_1`.
    if (const Task* task = block.task())
        out << ' ' << *task;
    return out;
}

} // namespace tavrik_document
