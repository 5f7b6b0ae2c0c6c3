// What the options bar and the arrangement panel under the canvas toolbar
// offer: their fixed tables, in display order, and the enable rules of the
// arrangement commands. Plain values, no Qt: the page's widgets show them
// and the workspace's panel operations (panel_commands.h) carry out the clicks.
#pragma once

#include "tavrik_desktop/workspace/canvas/state.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace tavrik_desktop::workspace::canvas {

using tavrik_core::canvas::Color;
using tavrik_core::canvas::arrange::Arrangement;

// A brush button: its element id is the untranslated text itself.
struct BrushChoice {
    Brush brush;
    std::string_view text;
};
inline constexpr std::array<BrushChoice, 3> BRUSHES { {
    { Brush::Pen, "Pióro" },
    { Brush::Pencil, "Ołówek" },
    { Brush::Marker, "Zakreślacz" },
} };

// A formatting button: the glyph is its element id and its label.
struct FormatChoice {
    std::string_view glyph;
    std::string_view command;
    std::string_view tooltip;
};
inline constexpr std::array<FormatChoice, 4> FORMATS { {
    { "B", "bold", "Pogrubienie" },
    { "I", "italic", "Kursywa" },
    { "S", "strike", "Przekreślenie" },
    { "<>", "inlineCode", "Kod w tekście" },
} };

// The six card colours, as the swatches "canvas-palette-0" to "-5" show them.
struct Swatch {
    Color color;
    std::string_view name;
};
inline constexpr std::array<Swatch, 6> SWATCHES { {
    { Color::Yellow, "Żółty" },
    { Color::Blue, "Niebieski" },
    { Color::Green, "Zielony" },
    { Color::Pink, "Różowy" },
    { Color::Purple, "Fioletowy" },
    { Color::Orange, "Pomarańczowy" },
} };

// The arrangement commands "canvas-arrangement-0" to "-9".
struct ArrangementChoice {
    Arrangement arrangement;
    std::string_view text;
};
inline constexpr std::array<ArrangementChoice, 10> ARRANGEMENTS { {
    { Arrangement::Group, "Grupuj" },
    { Arrangement::Ungroup, "Rozgrupuj" },
    { Arrangement::Lock, "Zablokuj" },
    { Arrangement::Unlock, "Odblokuj" },
    { Arrangement::Left, "Wyrównaj do lewej" },
    { Arrangement::Center, "Wyśrodkuj w poziomie" },
    { Arrangement::Right, "Wyrównaj do prawej" },
    { Arrangement::Top, "Wyrównaj do góry" },
    { Arrangement::Middle, "Wyśrodkuj w pionie" },
    { Arrangement::Bottom, "Wyrównaj do dołu" },
} };

// The options bar's first part: the brushes and the eraser while drawing
// (`ink` present or the eraser on), the formatting buttons otherwise.
bool options_drawing(const CanvasState& state);
// "Gotowe" shows while a card's text is open.
bool options_done_shown(const CanvasState& state);

// What the selected cards of `board` say about the arrangement commands.
struct ArrangementFacts {
    std::size_t units = 0;
    bool grouped = false;
    bool some_unlocked = false;
    bool some_locked = false;
};
ArrangementFacts arrangement_facts(const Board& board, const Selection& selection);

// Whether each of the ten commands is enabled, in the table's order.
std::array<bool, 10> arrangement_enabled(const ArrangementFacts& facts, bool editable);

} // namespace tavrik_desktop::workspace::canvas
