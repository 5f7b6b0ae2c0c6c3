// Narrowing a double to a float without undefined behaviour.
#pragma once

#include <cfloat>
#include <cmath>
#include <limits>

namespace tavrik_common {

// The nearest float to a double, as IEEE rounding gives it: beyond the float
// range it is infinity (a plain cast would be undefined there), NaN stays NaN.
inline float narrow_to_float(double value)
{
    if (std::isnan(value))
        return std::numeric_limits<float>::quiet_NaN();
    const double magnitude = std::fabs(value);
    if (magnitude <= static_cast<double>(FLT_MAX))
        return static_cast<float>(value);
    // Up to half a unit in the last place above the largest float, rounding
    // gives that float; from the midpoint on (a tie goes to the even
    // neighbour, which is infinity) it gives infinity.
    constexpr double midpoint = 0x1.ffffffp127;
    const float rounded = magnitude < midpoint ? FLT_MAX : std::numeric_limits<float>::infinity();
    return value < 0 ? -rounded : rounded;
}

} // namespace tavrik_common
