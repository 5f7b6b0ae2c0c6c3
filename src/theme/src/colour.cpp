#include "tavrik_desktop/theme/colour.h"

#include <QColor>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tavrik_desktop::theme {

Rgb rgb(std::uint32_t hex)
{
    return Rgb{static_cast<float>((hex >> 16) & 0xff) / 255.0f, static_cast<float>((hex >> 8) & 0xff) / 255.0f,
               static_cast<float>(hex & 0xff) / 255.0f, 1.0f};
}

Rgb mix(const Rgb& x, const Rgb& y, float t)
{
    return Rgb{x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, 1.0f};
}

Rgb with_alpha(Rgb colour, float alpha)
{
    colour.a = alpha;
    return colour;
}

// The standard formulas, all in 32-bit floats; the order of the operations
// decides on which side of .5 a channel falls after the round trip.
Hsla to_hsla(const Rgb& c)
{
    const float max = std::max(c.r, std::max(c.g, c.b));
    const float min = std::min(c.r, std::min(c.g, c.b));
    const float delta = max - min;
    const float l = (max + min) / 2.0f;
    float s = 0.0f;
    if (l != 0.0f && l != 1.0f)
        s = l < 0.5f ? delta / (2.0f * l) : delta / (2.0f - 2.0f * l);
    float h = 0.0f;
    if (delta != 0.0f) {
        if (max == c.r) {
            float sector = std::fmod((c.g - c.b) / delta, 6.0f);
            if (sector < 0.0f)
                sector += 6.0f;
            h = sector / 6.0f;
        } else if (max == c.g) {
            h = ((c.b - c.r) / delta + 2.0f) / 6.0f;
        } else {
            h = ((c.r - c.g) / delta + 4.0f) / 6.0f;
        }
    }
    return Hsla{h, s, l, c.a};
}

// The CSS form of the conversion: channel n is l − a·clamp(min(k − 3, 9 − k), −1, 1)
// with k = (n + 12·h) mod 12 and a = s·min(l, 1 − l).
Rgb to_rgb(const Hsla& colour)
{
    const float a = colour.s * std::min(colour.l, 1.0f - colour.l);
    auto channel = [&](float n) {
        const float k = std::fmod(n + colour.h * 12.0f, 12.0f);
        return colour.l - a * std::max(-1.0f, std::min(std::min(k - 3.0f, 9.0f - k), 1.0f));
    };
    return Rgb{channel(0.0f), channel(8.0f), channel(4.0f), colour.a};
}

int channel_8bit(float c)
{
    return std::clamp(static_cast<int>(std::lround(static_cast<double>(c) * 255.0)), 0, 255);
}

std::string hex_text(const Rgb& colour)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", channel_8bit(colour.r), channel_8bit(colour.g),
                  channel_8bit(colour.b));
    return text;
}

std::string hex_text(const Hsla& colour)
{
    return hex_text(to_rgb(colour));
}

QColor to_qcolor(const Rgb& colour)
{
    // Through the rounded 8-bit channels, so that what is painted is exactly
    // the colour hex_text names (QColor's own float path truncates).
    return QColor(channel_8bit(colour.r), channel_8bit(colour.g), channel_8bit(colour.b), channel_8bit(colour.a));
}

QColor to_qcolor(const Hsla& colour)
{
    return to_qcolor(to_rgb(colour));
}

} // namespace tavrik_desktop::theme
