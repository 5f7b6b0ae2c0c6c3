/*
 * Turns a start instant and a clock reading into what a row looks like. make stamps the start;
 * fraction measures the elapsed share, and shape turns that share into wipe, size and opacity.
 * frame_size and specks then work from the Shape, not from the clock. After make a Dust needs no
 * update per frame, so the same instant gives the same picture.
 */
#include "tavrik_paper_dust/dust.h"

#include "tavrik_task_ink/reduced_motion.h"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace tavrik_desktop::workspace::view::paper_dust {

namespace {

class SteadyClock final : public MonotonicClock {
public:
    Instant now() const override { return std::chrono::steady_clock::now(); }
};

double clamp01(double value)
{
    return std::clamp(value, 0.0, 1.0);
}

} // namespace

const MonotonicClock& steady_clock()
{
    // Built on the first call, which C++ guards against concurrent callers, and alive until the
    // program exits, so a reference may be kept.
    static const SteadyClock clock;
    return clock;
}

Dust Dust::make(Appearing appearing, const MonotonicClock& clock)
{
    return make(appearing, clock, task_ink::reduced_motion() ? Motion::Reduced : Motion::Normal);
}

Dust Dust::make(Appearing appearing, const MonotonicClock& clock, Motion motion)
{
    // specks is left at its default of true; a caller that wants a row without dust clears it
    // afterwards.
    return Dust{clock.now(), appearing == Appearing::Yes, motion == Motion::Reduced};
}

double Dust::fraction(Instant now) const
{
    if (now <= start)
        return 0.0;
    const auto duration = reduced ? REDUCED_DURATION : DURATION;
    // Dividing as double seconds keeps the fraction that integer milliseconds would drop: 95 ms of
    // 380 ms gives 0.25.
    const double share = std::chrono::duration<double>(now - start) / std::chrono::duration<double>(duration);
    return std::min(share, 1.0);
}

Shape Dust::shape(Instant now) const
{
    const double p = fraction(now);
    Shape shape;
    shape.t = appearing ? 1.0 - p : p;
    if (reduced) {
        shape.motion = Motion::Reduced;
        shape.wipe = shape.t;
        shape.size = 1.0;
        shape.opacity = 1.0 - shape.t;
        return shape;
    }
    shape.tau_ms = 380.0 * shape.t;
    shape.wipe = std::min(1.0, shape.tau_ms / WIPE_MS);
    // Stays 0 until the wipe ends at 220 ms. At 260 ms it is 40 / 160 = 0.25, and the smoothstep
    // takes 0.0625 × 2.5 = 0.15625, leaving a size of 0.84375.
    const double l = clamp01((shape.tau_ms - WIPE_MS) / COLLAPSE_MS);
    shape.size = 1.0 - l * l * (3.0 - 2.0 * l);
    return shape;
}

std::ostream& operator<<(std::ostream& out, const Dust& dust)
{
    return out << "Dust{start " << dust.start.time_since_epoch().count() << " ns"
               << (dust.appearing ? ", appearing" : "") << (dust.reduced ? ", reduced" : "")
               << (dust.specks ? "" : ", no specks") << "}";
}

Size frame_size(const Shape& shape, Size row, double available_width, Collapse collapse)
{
    if (collapse == Collapse::Sideways)
        return {row.width * shape.size, row.height};
    return {available_width, row.height * shape.size};
}

Specks specks(const Shape& shape, Size row, double layer_width)
{
    Specks out;
    if (shape.motion == Motion::Reduced)
        return out;
    const double width = std::isnan(layer_width) ? row.width : std::min(row.width, layer_width);
    const double height = row.height;
    for (std::size_t i = 0; i < SPECK_COUNT; ++i) {
        // Where along the row (from the right edge) the speck breaks off, and
        // when, both as a share of the wipe.
        const double o = (static_cast<double>((17 * i) % 29) + 0.5) / 30.0;
        // Age as a share of the speck's life: negative before it breaks off, 1 once spent. Speck 0
        // has o = 0.5 / 30, so it lives from about 3.67 to 133.67 ms.
        const double r = (shape.tau_ms - WIPE_MS * o) / SPECK_LIFE_MS;
        if (r < 0.0 || r >= 1.0)
            continue;
        Speck& speck = out.items[out.count++];
        speck.index = i;
        speck.side = 1.0 + 0.45 * static_cast<double>(i % 3);
        speck.x = (1.0 - o) * width + static_cast<double>(i % 5 + 3) * r;
        speck.y = (0.34 + static_cast<double>((7 * i) % 19) / 60.0) * height - static_cast<double>(i % 7 + 4) * r;
        speck.alpha = 0.75 * (1.0 - r);
    }
    return out;
}

} // namespace tavrik_desktop::workspace::view::paper_dust
