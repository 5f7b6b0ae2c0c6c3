/*
 * Keeps two tables per thread, with one slot per FaultPoint in each: plain actions, and actions
 * that take a path. A ScopedFault fills one slot while it lives, and injected_fault runs what it
 * finds there to get an errno, or 0 for an empty slot.
 */
#include "tavrik_platform/fault_injection.h"

#include <array>

namespace tavrik_platform {

namespace {
thread_local std::array<std::function<int()>, static_cast<int>(FaultPoint::Count_)> t_faults {};
thread_local std::array<std::function<int(const std::filesystem::path&)>, static_cast<int>(FaultPoint::Count_)>
    t_path_faults {};
}

ScopedFault::ScopedFault(FaultPoint point, int error_number, int skip)
    : ScopedFault(point, [error_number, skip]() mutable {
        // With skip 2 the first two calls get 0 and each later one gets error_number.
        if (skip > 0) {
            --skip;
            return 0;
        }
        return error_number;
    })
{
}

ScopedFault::ScopedFault(FaultPoint point, std::function<int()> action) : m_point(point)
{
    t_faults[static_cast<int>(point)] = std::move(action);
}

ScopedFault::ScopedFault(FaultPoint point, std::function<int(const std::filesystem::path&)> action) : m_point(point)
{
    t_path_faults[static_cast<int>(point)] = std::move(action);
}

ScopedFault::~ScopedFault()
{
    t_faults[static_cast<int>(m_point)] = nullptr;
    t_path_faults[static_cast<int>(m_point)] = nullptr;
}

namespace detail {
int injected_fault(FaultPoint point)
{
    auto& action = t_faults[static_cast<int>(point)];
    return action ? action() : 0;
}

int injected_fault(FaultPoint point, const std::filesystem::path& path)
{
    // A path action wins over a plain one, which is then not run.
    if (auto& action = t_path_faults[static_cast<int>(point)])
        return action(path);
    return injected_fault(point);
}
} // namespace detail

} // namespace tavrik_platform
