// The palettes: what the theme mode, the accent and the glass switch make of
// the kit theme's named colour slots, the monospace size and the Markdown
// highlight theme. Everything here is a pure function of its arguments; the
// process-wide theme that windows draw with is in theme.h. Any thread.
#pragma once

#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/preferences/preferences.h"

#include "tavrik_common/result.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrik_desktop::theme {

enum class Mode : std::uint8_t { Light, Dark };

// The three preferences a palette is made of, as `apply` last received them.
struct ActivePalette {
    bool liquid_glass = false;
    preferences::ThemePreference theme = preferences::ThemePreference::Dark;
    preferences::Accent accent = preferences::Accent::Pink;

    static ActivePalette of(const preferences::Preferences& preferences);
    friend bool operator==(const ActivePalette&, const ActivePalette&) = default;
};

// Light or dark: the preference, and for automatic the system's appearance.
Mode mode_of(preferences::ThemePreference theme, bool system_dark);

// The kit theme's colour slots. Every slot has a name (the field's, except
// "switch", which is a keyword in C++) by which views, the style sheet and
// tests may look it up. The palette writes some of them; the rest keep the
// kit's own light or dark value.
#define TAVRIK_KIT_COLOUR_SLOTS(X)                                                                                    \
    X(background, "background") X(foreground, "foreground") X(accent, "accent")                                      \
    X(accent_foreground, "accent_foreground") X(border, "border") X(input, "input") X(ring, "ring")                   \
    X(caret, "caret") X(link, "link") X(link_hover, "link_hover") X(muted, "muted")                                   \
    X(muted_foreground, "muted_foreground") X(popover, "popover") X(popover_foreground, "popover_foreground")         \
    X(primary, "primary") X(primary_foreground, "primary_foreground") X(primary_hover, "primary_hover")               \
    X(primary_active, "primary_active") X(secondary, "secondary") X(secondary_foreground, "secondary_foreground")     \
    X(secondary_hover, "secondary_hover") X(secondary_active, "secondary_active") X(list, "list")                     \
    X(list_even, "list_even") X(list_head, "list_head") X(list_hover, "list_hover") X(list_active, "list_active")     \
    X(selection, "selection") X(sidebar, "sidebar") X(sidebar_foreground, "sidebar_foreground")                       \
    X(sidebar_border, "sidebar_border") X(sidebar_accent, "sidebar_accent")                                           \
    X(sidebar_accent_foreground, "sidebar_accent_foreground") X(sidebar_primary, "sidebar_primary")                   \
    X(sidebar_primary_foreground, "sidebar_primary_foreground") X(switch_track, "switch")                             \
    X(switch_thumb, "switch_thumb") X(overlay, "overlay") X(danger, "danger")                                         \
    X(danger_foreground, "danger_foreground") X(danger_hover, "danger_hover") X(danger_active, "danger_active")       \
    X(success, "success") X(success_foreground, "success_foreground") X(warning, "warning")                           \
    X(warning_foreground, "warning_foreground") X(info, "info") X(info_foreground, "info_foreground")                 \
    X(chart_1, "chart_1") X(chart_2, "chart_2") X(chart_3, "chart_3") X(chart_4, "chart_4") X(chart_5, "chart_5")    \
    X(tab, "tab") X(tab_active, "tab_active") X(tab_active_foreground, "tab_active_foreground") X(tab_bar, "tab_bar") \
    X(tab_foreground, "tab_foreground") X(table, "table") X(table_even, "table_even") X(table_head, "table_head")     \
    X(table_head_foreground, "table_head_foreground") X(table_hover, "table_hover")                                   \
    X(table_active, "table_active") X(table_row_border, "table_row_border") X(title_bar, "title_bar")                 \
    X(title_bar_border, "title_bar_border") X(scrollbar, "scrollbar") X(scrollbar_thumb, "scrollbar_thumb")           \
    X(scrollbar_thumb_hover, "scrollbar_thumb_hover") X(window_border, "window_border")                               \
    X(drop_target, "drop_target") X(drag_border, "drag_border")

struct Colours {
#define TAVRIK_SLOT_FIELD(field, name) Hsla field;
    TAVRIK_KIT_COLOUR_SLOTS(TAVRIK_SLOT_FIELD)
#undef TAVRIK_SLOT_FIELD

    // The slot of that name; none for a name that is no slot.
    const Hsla* slot(std::string_view name) const;
    Hsla* slot(std::string_view name);
    // Every slot name, in the order above.
    static const std::vector<std::string_view>& slot_names();

    friend bool operator==(const Colours&, const Colours&) = default;
};

// One style of the Markdown highlight theme.
enum class FontStyle : std::uint8_t { Normal, Italic, Oblique };
struct HighlightStyle {
    std::optional<Hsla> color;
    std::optional<int> font_weight;
    std::optional<FontStyle> font_style;

    friend bool operator==(const HighlightStyle&, const HighlightStyle&) = default;
};

// The syntax table: a style per capture name, in the order it was read.
// Captures it does not name have no style.
struct SyntaxColors {
    std::vector<std::pair<std::string, HighlightStyle>> styles;

    const HighlightStyle* style(std::string_view capture) const;
    friend bool operator==(const SyntaxColors&, const SyntaxColors&) = default;
};

// The captures the syntax table may name (the record's fields).
const std::vector<std::string_view>& syntax_captures();

// The highlight theme of the plain Markdown editor.
struct HighlightTheme {
    std::optional<Hsla> editor_background;
    std::optional<Hsla> editor_foreground;
    std::optional<Hsla> editor_active_line;
    std::optional<Hsla> editor_line_number;
    std::optional<Hsla> editor_active_line_number;
    SyntaxColors syntax;

    friend bool operator==(const HighlightTheme&, const HighlightTheme&) = default;
};

// The kit theme: the slots, the fonts and the highlight theme, which is
// shared by reference with whoever holds it (the plain editor's highlighter)
// and replaced, never changed in place.
struct KitTheme {
    Mode mode = Mode::Light;
    Colours colours;
    // Pixels.
    float font_size = 16;
    float mono_font_size = 13;
    std::string mono_font_family = "monospace";
    std::shared_ptr<const HighlightTheme> highlight;

    bool is_dark() const { return mode == Mode::Dark; }
    // Equal slots, fonts and highlight theme (by value).
    friend bool operator==(const KitTheme& a, const KitTheme& b);
};

// The kit's own theme of a mode: every slot and setting before a palette
// is written over it.
KitTheme default_theme(Mode mode);

// The accent colour of a mode.
Rgb accent_colour(preferences::Accent accent, Mode mode);

// The base colours of a mode.
struct BaseColours {
    Rgb background;
    Rgb sidebar;
    Rgb raised;
    Rgb text;
    Rgb muted_text;
    Rgb icon;
    Rgb border;
    Rgb input;
    Rgb primary_foreground;
    Rgb row_hover;
    Rgb switch_track;
    Rgb switch_thumb;
    Rgb overlay;
};
const BaseColours& base_colours(Mode mode);

// The colours mixed from the accent and the base colours (unrounded floats).
struct DerivedColours {
    Rgb accent;
    Rgb accent_text;
    Rgb accent_tint;
    Rgb selection_tint;
    Rgb sidebar_tint;
    Rgb primary_hover;
    Rgb primary_active;
};
DerivedColours derived_colours(preferences::Accent accent, Mode mode);

// The JSON text of the Markdown syntax table of a palette, keys in their
// fixed order.
std::string syntax_document(preferences::Accent accent, Mode mode);
// Reads a syntax table document: an object whose keys are captures of
// syntax_captures(), each an object with any of "color" ("#rrggbb" or
// "#rrggbbaa"), "font_weight" (a number) and "font_style" ("normal",
// "italic", "oblique"). Errors: invalid data naming what is wrong.
tavrik_common::Result<SyntaxColors> read_syntax_colors(std::string_view json_text);

// The syntax table of one of our own documents (syntax_document), which is
// fixed apart from its colours: failing to read it is a programming error,
// which aborts with "valid Markdown highlight palette".
SyntaxColors highlight_syntax(std::string_view document);

// The kit theme of a palette in a mode: the kit's default theme of the mode
// with the palette's slots, the monospace size of 15 px and the highlight
// theme written over it. Glass plays no part.
KitTheme palette_theme(preferences::Accent accent, Mode mode);

} // namespace tavrik_desktop::theme
