/*
 * Builds the theme's colours from an accent and a light or dark mode. palette_theme starts from
 * default_theme and overwrites part of its slots with base_colours and with the tints that
 * derived_colours mixes from the accent. Syntax colours go through text: syntax_document writes
 * them as JSON, and read_syntax_colors checks that JSON and turns it into styles. Slot lookup and
 * the list of slot names expand from one macro list, so that the style sheet can address colours
 * by name. palette_theme returns its result by value and applies nothing itself.
 */
#include "tavrik_desktop/theme/palette.h"

#include "tavrik_common/json.h"

#include <algorithm>
#include <cstdio>

namespace tavrik_desktop::theme {

using preferences::Accent;
using preferences::ThemePreference;
using tavrik_common::ErrorKind;
using tavrik_common::Json;
using tavrik_common::make_error;

ActivePalette ActivePalette::of(const preferences::Preferences& preferences)
{
    return ActivePalette{preferences.liquid_glass, preferences.theme, preferences.accent};
}

// system_dark counts for Automatic alone; an explicit Light or Dark returns before it is looked
// at. Callers may therefore pass false without asking the system when the preference is explicit,
// as apply_palette does.
Mode mode_of(ThemePreference theme, bool system_dark)
{
    switch (theme) {
    case ThemePreference::Light:
        return Mode::Light;
    case ThemePreference::Dark:
        return Mode::Dark;
    case ThemePreference::Automatic:
        break;
    }
    return system_dark ? Mode::Dark : Mode::Light;
}

// The macro expands to one comparison per slot and returns the address of the member inside this
// object, so the pointer lives no longer than the Colours it came from. The match is exact and
// case-sensitive, and an unknown name gives null.
const Hsla* Colours::slot(std::string_view name) const
{
#define TAVRIK_SLOT_LOOKUP(field, slot_name)                                                                          \
    if (name == slot_name)                                                                                            \
        return &field;
    TAVRIK_KIT_COLOUR_SLOTS(TAVRIK_SLOT_LOOKUP)
#undef TAVRIK_SLOT_LOOKUP
    return nullptr;
}

Hsla* Colours::slot(std::string_view name)
{
    // The cast to const picks the other overload; without it this function would call itself
    // without end. Casting the const away again is allowed because this overload runs only on a
    // non-const object.
    return const_cast<Hsla*>(static_cast<const Colours*>(this)->slot(name));
}

// Expands the same macro list as slot(), so each name returned here is one that slot() finds.
// application_style_sheet relies on that when it dereferences the lookup without a null check. A
// slot added to the macro list appears in both places.
const std::vector<std::string_view>& Colours::slot_names()
{
#define TAVRIK_SLOT_NAME(field, slot_name) slot_name,
    static const std::vector<std::string_view> names = {TAVRIK_KIT_COLOUR_SLOTS(TAVRIK_SLOT_NAME)};
#undef TAVRIK_SLOT_NAME
    // The list is built once, on the first call, and shared by later callers. Copy it before
    // sorting or filtering.
    return names;
}

// Scans in insertion order and returns the first match, or null for a capture without a style.
// There is no fallback from a dotted name to its parent: "comment.doc" does not find "comment".
// The pointer refers into styles, so do not keep it across a change to that list.
const HighlightStyle* SyntaxColors::style(std::string_view capture) const
{
    for (const auto& [name, style] : styles)
        if (name == capture)
            return &style;
    return nullptr;
}

// The complete set of names that read_syntax_colors accepts. A capture has to be listed here
// before syntax_document may write it, or parsing the document fails.
const std::vector<std::string_view>& syntax_captures()
{
    static const std::vector<std::string_view> captures = {
        "attribute", "boolean", "comment", "comment.doc", "constant", "constructor", "embedded", "emphasis",
        "emphasis.strong", "enum", "function", "hint", "keyword", "label", "link_text", "link_uri", "number",
        "operator", "predictive", "preproc", "primary", "property", "punctuation", "punctuation.bracket",
        "punctuation.delimiter", "punctuation.list_marker", "punctuation.special", "string", "string.escape",
        "string.regex", "string.special", "string.special.symbol", "tag", "tag.doctype", "text.literal", "title",
        "type", "variable", "variable.special", "variant"};
    return captures;
}

bool operator==(const KitTheme& a, const KitTheme& b)
{
    // Highlight themes are compared by content, since palette_theme allocates a new one on each
    // call and pointers alone would make equal themes differ. Two null pointers are equal by the
    // first test; one null and one set are unequal, and the null one is never dereferenced.
    const bool same_highlight = a.highlight == b.highlight || (a.highlight && b.highlight && *a.highlight == *b.highlight);
    return a.mode == b.mode && a.colours == b.colours && a.font_size == b.font_size
        && a.mono_font_size == b.mono_font_size && a.mono_font_family == b.mono_font_family && same_highlight;
}

namespace {

// Takes the colour as 0xrrggbb and the opacity apart from it, from 0.0 to 1.0. c(0x1c1a1d, 0.25f)
// is a quarter-opaque near-black, while c(0xffffff, 0.0f) is fully transparent.
Hsla c(std::uint32_t hex, float alpha = 1.0f)
{
    return to_hsla(with_alpha(rgb(hex), alpha));
}

// The kit's own slots: quiet warm neutrals, so that the slots no palette
// writes (status colours, tabs, tables, scroll bars) sit well beside it.
Colours default_colours(Mode mode)
{
    // Both branches assign the same slots, so a slot added to one needs its counterpart in the
    // other. Slots such as muted, list, title_bar and sidebar_primary keep these values in the
    // finished theme, because palette_theme does not write them.
    Colours k;
    if (mode == Mode::Light) {
        k.background = c(0xffffff), k.foreground = c(0x1c1a1d), k.accent = c(0xf2eff1);
        k.accent_foreground = c(0x1c1a1d), k.border = c(0xe3dde1), k.input = c(0xd6cfd4), k.ring = c(0x8a7f87);
        k.caret = c(0x1c1a1d), k.link = c(0x3a63b8), k.link_hover = c(0x2d4f96), k.muted = c(0xf2eff1);
        k.muted_foreground = c(0x6e666c), k.popover = c(0xffffff), k.popover_foreground = c(0x1c1a1d);
        k.primary = c(0x1c1a1d), k.primary_foreground = c(0xffffff), k.primary_hover = c(0x353136);
        k.primary_active = c(0x48434a), k.secondary = c(0xf2eff1), k.secondary_foreground = c(0x1c1a1d);
        k.secondary_hover = c(0xe8e3e6), k.secondary_active = c(0xded8dc), k.list = c(0xffffff);
        k.list_even = c(0xfaf8f9), k.list_head = c(0xf5f2f4), k.list_hover = c(0xf2eff1), k.list_active = c(0xe8e3e6);
        k.selection = c(0xcfd9f0), k.sidebar = c(0xf7f5f6), k.sidebar_foreground = c(0x1c1a1d);
        k.sidebar_border = c(0xe3dde1), k.sidebar_accent = c(0xebe6e9), k.sidebar_accent_foreground = c(0x1c1a1d);
        k.sidebar_primary = c(0x1c1a1d), k.sidebar_primary_foreground = c(0x5e565c), k.switch_track = c(0xc9c1c6);
        k.switch_thumb = c(0xffffff), k.overlay = c(0x000000, 0.3f), k.danger = c(0xc53a3f);
        k.danger_foreground = c(0xffffff), k.danger_hover = c(0xb13338), k.danger_active = c(0x9d2d31);
        k.success = c(0x2e7d4f), k.success_foreground = c(0xffffff), k.warning = c(0xa8650f);
        k.warning_foreground = c(0xffffff), k.info = c(0x2f6db3), k.info_foreground = c(0xffffff);
        k.chart_1 = c(0xd9654b), k.chart_2 = c(0x3a9c8f), k.chart_3 = c(0x3c5a7a), k.chart_4 = c(0xe2b84f);
        k.chart_5 = c(0xe98d42), k.tab = c(0xffffff, 0.0f), k.tab_active = c(0xffffff);
        k.tab_active_foreground = c(0x1c1a1d), k.tab_bar = c(0xf2eff1), k.tab_foreground = c(0x6e666c);
        k.table = c(0xffffff), k.table_even = c(0xfaf8f9), k.table_head = c(0xf5f2f4);
        k.table_head_foreground = c(0x6e666c), k.table_hover = c(0xf2eff1), k.table_active = c(0xe8e3e6);
        k.table_row_border = c(0xece7ea), k.title_bar = c(0xf7f5f6), k.title_bar_border = c(0xe3dde1);
        k.scrollbar = c(0xffffff, 0.0f), k.scrollbar_thumb = c(0x1c1a1d, 0.25f);
        k.scrollbar_thumb_hover = c(0x1c1a1d, 0.4f), k.window_border = c(0xd6cfd4);
        k.drop_target = c(0x3a63b8, 0.15f), k.drag_border = c(0x3a63b8);
    } else {
        k.background = c(0x141215), k.foreground = c(0xf0ebef), k.accent = c(0x26222a);
        k.accent_foreground = c(0xf0ebef), k.border = c(0x302b33), k.input = c(0x3d3740), k.ring = c(0x8c8290);
        k.caret = c(0xf0ebef), k.link = c(0x8fb0ee), k.link_hover = c(0xaac4f4), k.muted = c(0x26222a);
        k.muted_foreground = c(0xa39aa5), k.popover = c(0x1d1a1f), k.popover_foreground = c(0xf0ebef);
        k.primary = c(0xf0ebef), k.primary_foreground = c(0x141215), k.primary_hover = c(0xdcd5db);
        k.primary_active = c(0xc8c0c7), k.secondary = c(0x26222a), k.secondary_foreground = c(0xf0ebef);
        k.secondary_hover = c(0x2e2932), k.secondary_active = c(0x36303a), k.list = c(0x141215);
        k.list_even = c(0x18161a), k.list_head = c(0x1d1a1f), k.list_hover = c(0x221e25), k.list_active = c(0x2e2932);
        k.selection = c(0x34436a), k.sidebar = c(0x18161a), k.sidebar_foreground = c(0xf0ebef);
        k.sidebar_border = c(0x302b33), k.sidebar_accent = c(0x26222a), k.sidebar_accent_foreground = c(0xf0ebef);
        k.sidebar_primary = c(0xf0ebef), k.sidebar_primary_foreground = c(0xb0a7b4), k.switch_track = c(0x4a434d);
        k.switch_thumb = c(0xf0ebef), k.overlay = c(0x000000, 0.48f), k.danger = c(0xe2686d);
        k.danger_foreground = c(0x141215), k.danger_hover = c(0xe87f83), k.danger_active = c(0xed9598);
        k.success = c(0x6cc08c), k.success_foreground = c(0x141215), k.warning = c(0xe3b15e);
        k.warning_foreground = c(0x141215), k.info = c(0x7fb0ea), k.info_foreground = c(0x141215);
        k.chart_1 = c(0xe0795f), k.chart_2 = c(0x55b3a4), k.chart_3 = c(0x7c9cc0), k.chart_4 = c(0xe8c76e);
        k.chart_5 = c(0xf0a266), k.tab = c(0x141215, 0.0f), k.tab_active = c(0x141215);
        k.tab_active_foreground = c(0xf0ebef), k.tab_bar = c(0x18161a), k.tab_foreground = c(0xa39aa5);
        k.table = c(0x141215), k.table_even = c(0x18161a), k.table_head = c(0x1d1a1f);
        k.table_head_foreground = c(0xa39aa5), k.table_hover = c(0x221e25), k.table_active = c(0x2e2932);
        k.table_row_border = c(0x2a252d), k.title_bar = c(0x18161a), k.title_bar_border = c(0x302b33);
        k.scrollbar = c(0x141215, 0.0f), k.scrollbar_thumb = c(0xf0ebef, 0.22f);
        k.scrollbar_thumb_hover = c(0xf0ebef, 0.36f), k.window_border = c(0x3d3740);
        k.drop_target = c(0x8fb0ee, 0.18f), k.drag_border = c(0x8fb0ee);
    }
    return k;
}

// Accent colours, in the order of preferences::Accent.
constexpr std::array<std::uint32_t, 7> LIGHT_ACCENTS = {0xa33664, 0x7040a0, 0x285a9d, 0x176c65,
                                                         0x3c6d3d, 0x984a1e, 0x9b393c};
// The two arrays run in parallel: index 2 is 0x285a9d in light mode and 0x8bafe8 in dark. A new
// accent needs an entry at the same position in both, and a larger array size.
constexpr std::array<std::uint32_t, 7> DARK_ACCENTS = {0xe390af, 0xbc9dee, 0x8bafe8, 0x73c9bd,
                                                        0x8fbe84, 0xeda971, 0xee9897};

std::string hex6(std::uint32_t hex)
{
    // Seven characters and the terminating null fill the buffer exactly. The mask drops anything
    // above 24 bits, so the number can never need more than six digits, and %06x keeps leading
    // zeros: 0x00ff10 becomes "#00ff10".
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", hex & 0xffffffu);
    return text;
}

std::uint32_t accent_hex(Accent accent, Mode mode)
{
    const auto index = static_cast<std::size_t>(accent);
    // The enumerator's value is used directly as the index, so reordering preferences::Accent
    // would silently exchange colours. at() throws std::out_of_range for a value past the seventh
    // entry instead of reading beyond the array.
    return (mode == Mode::Light ? LIGHT_ACCENTS : DARK_ACCENTS).at(index);
}

// Reads "#rrggbb" or "#rrggbbaa".
std::optional<Hsla> parse_hex(std::string_view text)
{
    // Checking the size first guarantees that text[0] exists, so empty input returns nullopt.
    // Short forms such as "#fff" are refused, as are names such as "red".
    if ((text.size() != 7 && text.size() != 9) || text[0] != '#')
        return std::nullopt;
    std::uint32_t value = 0;
    for (char ch : text.substr(1)) {
        int digit;
        if (ch >= '0' && ch <= '9')
            digit = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            digit = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            digit = ch - 'A' + 10;
        else
            return std::nullopt;
        // Each digit shifts the earlier ones up by four bits: "1c" gives 1, then 1 * 16 + 12 = 28.
        // Eight digits fill the 32 bits exactly, so the size check above also rules out overflow.
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    if (text.size() == 7)
        return to_hsla(rgb(value));
    // With eight digits the alpha is the lowest byte. "#3a63b880" splits into the colour 0x3a63b8
    // and the alpha 0x80, which is 128 / 255, or about 0.5.
    return to_hsla(with_alpha(rgb(value >> 8), static_cast<float>(value & 0xff) / 255.0f));
}

} // namespace

// A complete theme without any accent. It is the state Theme starts in before preferences are
// applied, and the ground layer that palette_theme paints over.
KitTheme default_theme(Mode mode)
{
    KitTheme theme;
    theme.mode = mode;
    theme.colours = default_colours(mode);
    // The editor colours are copied from the slots here, not linked to them. Changing a slot later
    // leaves the editor as it was, which is why palette_theme sets both.
    auto highlight = std::make_shared<HighlightTheme>();
    highlight->editor_background = theme.colours.background;
    highlight->editor_foreground = theme.colours.foreground;
    highlight->editor_active_line = theme.colours.muted;
    highlight->editor_line_number = theme.colours.muted_foreground;
    highlight->editor_active_line_number = theme.colours.foreground;
    theme.highlight = std::move(highlight);
    return theme;
}

Rgb accent_colour(Accent accent, Mode mode)
{
    return rgb(accent_hex(accent, mode));
}

// The colours of each mode that do not depend on the accent. The initialisers are matched by
// position, so the order of the values has to follow the fields of BaseColours. The returned
// reference points to a static object and stays valid.
const BaseColours& base_colours(Mode mode)
{
    static const BaseColours light{rgb(0xfdfaf9), rgb(0xf5eff1), rgb(0xfffdfc), rgb(0x292229), rgb(0x665861),
                                   rgb(0x584953), rgb(0xdfd4da), rgb(0xcbc0c6), rgb(0xffffff), rgb(0xeee5e9),
                                   rgb(0x958992), rgb(0xffffff), with_alpha(rgb(0x000000), 0.3f)};
    static const BaseColours dark{rgb(0x161417), rgb(0x19171a), rgb(0x211e22), rgb(0xf0e9ef), rgb(0xa9a0ab),
                                  rgb(0xb6adbd), rgb(0x332d34), rgb(0x443b45), rgb(0x161417), rgb(0x242026),
                                  rgb(0x4a424c), rgb(0xf0e9ef), with_alpha(rgb(0x000000), 0.48f)};
    return mode == Mode::Light ? light : dark;
}

// Mixes the accent into the mode's base colours, with separate weights for light and dark where a
// tint lies on a background. The results follow both arguments, so they are computed again on
// every call instead of being kept.
DerivedColours derived_colours(Accent accent, Mode mode)
{
    const BaseColours& base = base_colours(mode);
    const Rgb a = accent_colour(accent, mode);
    const bool light = mode == Mode::Light;
    DerivedColours d;
    d.accent = a;
    // In light mode the accent serves as text unchanged; in dark mode it is mixed with white
    // first. Links and title text take this colour, while primary buttons keep the plain accent.
    d.accent_text = light ? a : mix(a, rgb(0xffffff), 0.36f);
    d.accent_tint = mix(base.background, a, light ? 0.11f : 0.16f);
    d.selection_tint = mix(base.background, a, light ? 0.23f : 0.29f);
    d.sidebar_tint = mix(base.sidebar, a, light ? 0.13f : 0.11f);
    // Hover and pressed shades both move from the accent toward the colour of the button's own
    // label, the pressed one further: 0.18 against 0.10.
    d.primary_hover = mix(a, base.primary_foreground, 0.10f);
    d.primary_active = mix(a, base.primary_foreground, 0.18f);
    return d;
}

// Writes the syntax styles as compact JSON in the form read_syntax_colors accepts: known capture
// names, each with an object holding "color" and optionally "font_weight" or "font_style". Any
// other key here would make highlight_syntax fail. Captures left out, such as "keyword", get no
// entry, and SyntaxColors::style returns null for them.
std::string syntax_document(Accent accent, Mode mode)
{
    const bool light = mode == Mode::Light;
    const std::string link = hex_text(derived_colours(accent, mode).accent_text);
    const std::string teal = light ? "#20685f" : "#95cfc4";
    auto colour = [](const std::string& hex) {
        Json style = Json::object();
        style["color"] = hex;
        return style;
    };
    Json document = Json::object();
    // The colour object is assigned first and the weight added to it on the next line. In the
    // reverse order the assignment would replace the object and lose the weight.
    document["title"] = colour(link);
    document["title"]["font_weight"] = 600;
    // Uses the plain accent and not the text variant, so in dark mode it differs from the link
    // colour. For the first accent in light mode the value is "#a33664".
    document["punctuation.special"] = colour(hex6(accent_hex(accent, mode)));
    document["punctuation.delimiter"] = colour(light ? "#665861" : "#a9a0ab");
    document["emphasis.strong"] = colour(light ? "#79500f" : "#e6c685");
    document["emphasis.strong"]["font_weight"] = 600;
    document["emphasis"] = colour(link);
    document["emphasis"]["font_style"] = "italic";
    document["link_uri"] = colour(teal);
    document["link_text"] = colour(link);
    document["boolean"] = colour(teal);
    return tavrik_common::write_compact(document);
}

// Parses strictly: the first unknown capture, unknown field or malformed value ends the call with
// an error that names it. Styles collected up to then are dropped with the local table, so a
// caller gets the whole table or none of it.
tavrik_common::Result<SyntaxColors> read_syntax_colors(std::string_view json_text)
{
    const Json document = TAVRIK_TRY(tavrik_common::parse_json(json_text));
    if (!document.is_object())
        return make_error(ErrorKind::InvalidData, "a syntax table must be a JSON object");
    SyntaxColors colors;
    const auto& known = syntax_captures();
    for (const auto& [capture, value] : document.items()) {
        if (std::find(known.begin(), known.end(), capture) == known.end())
            return make_error(ErrorKind::InvalidData, "unknown syntax capture \"" + capture + "\"");
        if (!value.is_object())
            return make_error(ErrorKind::InvalidData, "the style of \"" + capture + "\" must be an object");
        // Fields that are absent keep the defaults of HighlightStyle, so an empty object is
        // accepted and adds a style with nothing set.
        HighlightStyle style;
        for (const auto& [field, member] : value.items()) {
            if (field == "color") {
                // The type is tested before get, so a number or null ends in the same error as a
                // malformed string. The form with two alpha digits, "#rrggbbaa", is accepted too.
                std::optional<Hsla> parsed = member.is_string() ? parse_hex(member.get<std::string>()) : std::nullopt;
                if (!parsed)
                    return make_error(ErrorKind::InvalidData, "the color of \"" + capture + "\" is not #rrggbb");
                style.color = parsed;
            } else if (field == "font_weight") {
                if (!member.is_number())
                    return make_error(ErrorKind::InvalidData, "the font_weight of \"" + capture + "\" is no number");
                // The fraction is cut off, not rounded: 650.7 becomes 650.
                style.font_weight = static_cast<int>(member.get<double>());
            } else if (field == "font_style") {
                // A value that is not a string turns into an empty word, matches none of the three
                // names and is reported as an unknown font_style.
                const std::string word = member.is_string() ? member.get<std::string>() : std::string();
                if (word == "normal")
                    style.font_style = FontStyle::Normal;
                else if (word == "italic")
                    style.font_style = FontStyle::Italic;
                else if (word == "oblique")
                    style.font_style = FontStyle::Oblique;
                else
                    return make_error(ErrorKind::InvalidData, "unknown font_style of \"" + capture + "\"");
            } else {
                return make_error(ErrorKind::InvalidData, "unknown field \"" + field + "\" of \"" + capture + "\"");
            }
        }
        colors.styles.emplace_back(capture, style);
    }
    return colors;
}

// For documents the program wrote itself. The signature has no way to hand an error back, so text
// from elsewhere belongs in read_syntax_colors.
SyntaxColors highlight_syntax(std::string_view document)
{
    return read_syntax_colors(document).expect("valid Markdown highlight palette");
}

// Layers the accent and base colours over the default theme. The order matters: default_theme has
// to come first, since it would otherwise overwrite the palette, and slots not assigned below keep
// its values.
KitTheme palette_theme(Accent accent, Mode mode)
{
    KitTheme theme = default_theme(mode);
    const BaseColours& base = base_colours(mode);
    const DerivedColours d = derived_colours(accent, mode);
    Colours& k = theme.colours;
    k.background = to_hsla(base.background);
    // Chained assignments keep slots that must look alike on one source. To give one of them its
    // own colour, take it out of the chain.
    k.foreground = k.accent_foreground = k.popover_foreground = k.secondary_foreground = k.sidebar_foreground
        = to_hsla(base.text);
    k.muted_foreground = to_hsla(base.muted_text);
    k.border = k.sidebar_border = to_hsla(base.border);
    k.input = to_hsla(base.input);
    k.sidebar = to_hsla(base.sidebar);
    k.popover = k.secondary = to_hsla(base.raised);
    k.primary = k.ring = k.caret = k.link_hover = to_hsla(d.accent);
    k.link = k.sidebar_accent_foreground = to_hsla(d.accent_text);
    k.primary_foreground = to_hsla(base.primary_foreground);
    k.primary_hover = to_hsla(d.primary_hover);
    k.primary_active = to_hsla(d.primary_active);
    // Selected rows and the hover and pressed states of secondary buttons share one tint, so those
    // states look the same.
    k.accent = k.list_active = k.secondary_hover = k.secondary_active = to_hsla(d.accent_tint);
    k.list_hover = to_hsla(base.row_hover);
    k.selection = to_hsla(d.selection_tint);
    k.sidebar_accent = to_hsla(d.sidebar_tint);
    k.sidebar_primary_foreground = to_hsla(base.icon);
    k.switch_track = to_hsla(base.switch_track);
    k.switch_thumb = to_hsla(base.switch_thumb);
    k.overlay = to_hsla(base.overlay);
    theme.mono_font_size = 15;

    // A fresh record: whoever still holds the previous highlight theme keeps it.
    auto highlight = std::make_shared<HighlightTheme>(*theme.highlight);
    // The editor takes the sidebar's background, not the window's. The colour of the active line's
    // number is not set here and is carried over by the copy above.
    highlight->editor_background = to_hsla(base.sidebar);
    highlight->editor_foreground = to_hsla(base.text);
    highlight->editor_active_line = to_hsla(d.accent_tint);
    highlight->editor_line_number = to_hsla(base.muted_text);
    highlight->syntax = highlight_syntax(syntax_document(accent, mode));
    theme.highlight = std::move(highlight);
    return theme;
}

} // namespace tavrik_desktop::theme
