// One vanishing (or reappearing) row: when it started and how it looks at any
// instant. Plain values and arithmetic; the painter (painter.h) draws them.
//
// A vanishing row is wiped from its right edge to its left in the first
// 220 ms, shedding specks, and then gives its space back in the last 160 ms;
// an appearing row plays the same 380 ms backwards. With reduced motion the
// row only fades out (or in) in 130 ms.
#pragma once

#include "tavrik_paper_dust/clock.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <iosfwd>

namespace tavrik_desktop::workspace::view::paper_dust {

enum class Appearing { No, Yes };
enum class Motion { Normal, Reduced };
// How a row gives its space back: a tab its width, a row of a vertical list
// its height.
enum class Collapse { Vertical, Sideways };

inline constexpr std::chrono::milliseconds DURATION{380};
inline constexpr std::chrono::milliseconds REDUCED_DURATION{130};
inline constexpr double WIPE_MS = 220.0;
inline constexpr double COLLAPSE_MS = 160.0;
inline constexpr double SPECK_LIFE_MS = 130.0;
inline constexpr std::size_t SPECK_COUNT = 26;

// A row of the animation at one instant.
struct Shape {
    // Share of the animation played towards "gone": 0 whole, 1 gone (an
    // appearing row runs from 1 to 0).
    double t = 0.0;
    // Normal motion: the animation time in milliseconds, 380 × t.
    double tau_ms = 0.0;
    // Share of the row's width the wipe has taken, from the right edge.
    double wipe = 0.0;
    // Remaining share of the collapsing side (height, or a tab's width).
    double size = 1.0;
    double opacity = 1.0;
    // Whether the wipe cuts the content (normal motion) or the row only fades.
    Motion motion = Motion::Normal;
};

struct Dust {
    Instant start{};
    bool appearing = false;
    // The reduce-motion preference when the dust was made, kept for its life.
    bool reduced = false;
    // Whether the row sheds specks: a folder's own row does, the rows below
    // it that fade along do not.
    bool specks = true;

    // A dust starting now with the system's reduce-motion preference
    // (task_ink::reduced_motion). UI thread.
    static Dust make(Appearing appearing, const MonotonicClock& clock);
    // The same with the preference given.
    static Dust make(Appearing appearing, const MonotonicClock& clock, Motion motion);

    // Elapsed share of the animation, 0 to 1 (capped; an instant before the
    // start counts as the start). The same for both directions.
    double fraction(Instant now) const;
    bool finished(Instant now) const { return fraction(now) >= 1.0; }
    Shape shape(Instant now) const;

    friend bool operator==(const Dust&, const Dust&) = default;
};

std::ostream& operator<<(std::ostream& out, const Dust& dust);

struct Size {
    double width = 0.0;
    double height = 0.0;

    friend bool operator==(const Size&, const Size&) = default;
};

// The size the row takes in its list: `row` is its full size, `available_width`
// the width its list gives it. A vertical row spans the available width at
// height × size; a tab keeps its height at width × size.
Size frame_size(const Shape& shape, Size row, double available_width, Collapse collapse);

// A square of dust, in logical pixels from the row frame's top-left corner.
struct Speck {
    std::size_t index = 0;
    double x = 0.0;
    double y = 0.0;
    double side = 0.0;
    double alpha = 0.0;
};

struct Specks {
    std::array<Speck, SPECK_COUNT> items{};
    std::size_t count = 0;

    const Speck* begin() const { return items.data(); }
    const Speck* end() const { return items.data() + count; }
};

// The specks alive in `shape` (none with reduced motion), in index order.
// `row` is the row's full size, `layer_width` the width of the frame they are
// drawn over: they spread over the narrower of the two. Computed from the
// index and the time alone.
Specks specks(const Shape& shape, Size row, double layer_width);

} // namespace tavrik_desktop::workspace::view::paper_dust
