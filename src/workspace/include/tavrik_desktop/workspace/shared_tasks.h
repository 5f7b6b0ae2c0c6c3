// A list of tasks held by value but shared: copies of a handle share one
// immutable vector, so a view can keep the list it evaluated, or hand it to
// a job on another thread, while the window moves on to a newer list. A
// write through a handle whose vector is shared copies the vector first, so
// no holder ever sees its list change.
//
// A handle is used on one thread at a time; the vector it shares may be read
// on any number of threads.
#pragma once

#include "tavrik_core/task_service.h"

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace tavrik_desktop::workspace {

class SharedTasks {
public:
    using TaskReference = tavrik_core::task_service::TaskReference;
    using ListChange = tavrik_core::task_service::ListChange;
    using List = std::vector<TaskReference>;
    using value_type = TaskReference;
    using size_type = std::size_t;
    using const_iterator = List::const_iterator;
    using iterator = const_iterator;
    using const_reference = const TaskReference&;
    using reference = const_reference;

    SharedTasks() = default;
    SharedTasks(List tasks);
    SharedTasks(std::initializer_list<TaskReference> tasks);
    // A listing's tasks with how they differ from the list before them.
    SharedTasks(List tasks, ListChange change);
    // A vector already shared, taken in without a copy.
    explicit SharedTasks(std::shared_ptr<const List> tasks);
    // A listing's shared vector with how it differs from the list before it.
    SharedTasks(std::shared_ptr<const List> tasks, ListChange change);
    SharedTasks& operator=(List tasks);
    SharedTasks& operator=(std::initializer_list<TaskReference> tasks);

    const List& list() const { return m_tasks ? *m_tasks : none(); }
    operator const List&() const { return list(); }
    // The vector itself, for a holder that outlives this handle's next write.
    std::shared_ptr<const List> share() const;
    // How the vector differs from the one its listing compared it with;
    // none once written through this handle.
    const ListChange& change() const { return m_change; }

    const_iterator begin() const { return list().begin(); }
    const_iterator end() const { return list().end(); }
    std::size_t size() const { return m_tasks ? m_tasks->size() : 0; }
    bool empty() const { return size() == 0; }
    const TaskReference* data() const { return list().data(); }
    const TaskReference& operator[](std::size_t i) const { return list()[i]; }
    const TaskReference& at(std::size_t i) const { return list().at(i); }
    const TaskReference& front() const { return list().front(); }
    const TaskReference& back() const { return list().back(); }

    // Writes: the handle takes a vector of its own when it shares one.
    void clear();
    void push_back(TaskReference task);

    friend bool operator==(const SharedTasks& a, const SharedTasks& b);
    friend bool operator==(const SharedTasks& a, const List& b);

private:
    static const List& none();
    static std::shared_ptr<const List> empty_shared();

    // Null while empty.
    std::shared_ptr<const List> m_tasks;
    ListChange m_change;
};

} // namespace tavrik_desktop::workspace
