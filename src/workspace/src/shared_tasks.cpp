// SharedTasks' writes and comparisons, out of its header: their vector and
// task-reference code was instantiated again in every unit of the workspace
// (its precompiled header holds the class).
#include "tavrik_desktop/workspace/shared_tasks.h"

namespace tavrik_desktop::workspace {

// An empty list is stored as a null pointer, so no allocation is made for it. The emptiness test
// comes before the move in the same expression, while `tasks` still holds its elements.
SharedTasks::SharedTasks(List tasks)
    : m_tasks(tasks.empty() ? nullptr : std::make_shared<const List>(std::move(tasks)))
{
}

SharedTasks::SharedTasks(std::initializer_list<TaskReference> tasks) : SharedTasks(List(tasks)) {}

SharedTasks::SharedTasks(List tasks, ListChange change) : SharedTasks(std::move(tasks))
{
    m_change = std::move(change);
}

// A null pointer and a pointer to an empty list both end up as null here, which keeps one form for
// "no tasks".
SharedTasks::SharedTasks(std::shared_ptr<const List> tasks)
    : m_tasks(tasks && !tasks->empty() ? std::move(tasks) : nullptr)
{
}

SharedTasks::SharedTasks(std::shared_ptr<const List> tasks, ListChange change) : SharedTasks(std::move(tasks))
{
    m_change = std::move(change);
}

SharedTasks& SharedTasks::operator=(List tasks)
{
    *this = SharedTasks(std::move(tasks));
    return *this;
}

SharedTasks& SharedTasks::operator=(std::initializer_list<TaskReference> tasks)
{
    *this = SharedTasks(List(tasks));
    return *this;
}

std::shared_ptr<const SharedTasks::List> SharedTasks::share() const
{
    // Callers get a list they can dereference even when nothing is stored.
    return m_tasks ? m_tasks : empty_shared();
}

void SharedTasks::clear()
{
    m_tasks.reset();
    m_change = {};
}

void SharedTasks::push_back(TaskReference task)
{
    // The shared list is const and others may hold it, so the append goes to a copy that then
    // replaces it. Each call copies the whole list, which makes repeated appends quadratic.
    List tasks = list();
    tasks.push_back(std::move(task));
    m_tasks = std::make_shared<const List>(std::move(tasks));
    m_change = {};
}

bool operator==(const SharedTasks& a, const SharedTasks& b)
{
    // Two objects sharing one list, or both empty, compare equal without a walk over the tasks.
    // `m_change` takes no part.
    return a.m_tasks == b.m_tasks || a.list() == b.list();
}

bool operator==(const SharedTasks& a, const SharedTasks::List& b)
{
    return a.list() == b;
}

const SharedTasks::List& SharedTasks::none()
{
    static const List empty;
    return empty;
}

std::shared_ptr<const SharedTasks::List> SharedTasks::empty_shared()
{
    static const auto empty = std::make_shared<const List>();
    return empty;
}

} // namespace tavrik_desktop::workspace
