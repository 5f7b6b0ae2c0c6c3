// The window's clock port: the shared monotonic clock of timed views.
#pragma once

#include "tavrik_desktop/clock/clock.h"

namespace tavrik_desktop::workspace {

using clock::Clock;
using clock::Instant;
using clock::ManualClock;
using clock::system_clock;

} // namespace tavrik_desktop::workspace
