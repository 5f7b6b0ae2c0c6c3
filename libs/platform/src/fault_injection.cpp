#include "tavrik_platform/fault_injection.h"

#include <array>

namespace tavrik_platform {

namespace {
struct Fault {
    int error_number = 0;
    int skip = 0;
};
thread_local std::array<Fault, static_cast<int>(FaultPoint::Count_)> t_faults {};
}

ScopedFault::ScopedFault(FaultPoint point, int error_number, int skip) : m_point(point)
{
    t_faults[static_cast<int>(point)] = Fault { error_number, skip };
}

ScopedFault::~ScopedFault()
{
    t_faults[static_cast<int>(m_point)] = Fault {};
}

namespace detail {
int injected_fault(FaultPoint point)
{
    Fault& fault = t_faults[static_cast<int>(point)];
    if (fault.error_number == 0)
        return 0;
    if (fault.skip > 0) {
        --fault.skip;
        return 0;
    }
    return fault.error_number;
}
} // namespace detail

} // namespace tavrik_platform
