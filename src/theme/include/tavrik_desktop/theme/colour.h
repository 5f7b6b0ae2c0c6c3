// Colours as the kit theme keeps them: red, green and blue mixed in 32-bit
// floats, then stored as hue, saturation, lightness and alpha (all 0..1, hue
// a fraction of a full turn). Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

class QColor;

namespace tavrik_desktop::theme {

struct Rgb {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 1;

    friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct Hsla {
    float h = 0;
    float s = 0;
    float l = 0;
    float a = 1;

    friend bool operator==(const Hsla&, const Hsla&) = default;
};

// 0xrrggbb as three channels c / 255, alpha 1.
Rgb rgb(std::uint32_t hex);
// x + (y − x)·t per channel, alpha 1.
Rgb mix(const Rgb& x, const Rgb& y, float t);
Rgb with_alpha(Rgb colour, float alpha);

// The standard conversions between the two forms.
Hsla to_hsla(const Rgb& colour);
Rgb to_rgb(const Hsla& colour);

// One channel as 8 bits: 255·c rounded to the nearest integer, clamped.
int channel_8bit(float c);
// "#rrggbb" in lower case from the rounded channels (alpha left out).
std::string hex_text(const Rgb& colour);
std::string hex_text(const Hsla& colour);

// Through the rounded 8-bit channels.
QColor to_qcolor(const Hsla& colour);
QColor to_qcolor(const Rgb& colour);

} // namespace tavrik_desktop::theme
