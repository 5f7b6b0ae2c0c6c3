// The palettes by numbers: every accent in both modes against the reference
// colours at 8 bits, the slots each palette writes, the slots it leaves to
// the kit, and the Markdown syntax table.
#include "tavrik_desktop/theme/material.h"
#include "tavrik_desktop/theme/palette.h"

#include "tavrik_common/json.h"

#include <gtest/gtest.h>

#include <set>

using namespace tavrik_desktop::theme;
using tavrik_desktop::preferences::Accent;
using tavrik_desktop::preferences::ThemePreference;

namespace {

// One accent in one mode with its expected colours as "#rrggbb" text. REFERENCES fills it by
// position, and the seven strings share one type, so swapping two fields still compiles and
// silently compares the wrong colours.
struct Reference {
    Accent accent;
    Mode mode;
    const char* accent_hex;
    const char* accent_tint;
    const char* selection_tint;
    const char* sidebar_tint;
    const char* primary_hover;
    const char* primary_active;
    // In the light rows this repeats accent_hex, while in the dark rows it is a lighter colour.
    // Only dark rows can therefore show a mix-up between the two.
    const char* accent_text;
};

// Seven accents in two modes make 14 rows. The hover and active values fit steps of 10 % and 18 %
// away from the accent: for light pink the red byte 163 moves towards 255, giving 163 + 9.2 = 172
// (ac) and 163 + 16.6 = 180 (b4). In dark mode the steps go towards the background instead: 227
// towards 22 gives 207 (cf) and 190 (be).
const Reference REFERENCES[] = {
    {Accent::Pink, Mode::Light, "#a33664", "#f3e4e9", "#e8cdd7", "#ead7df", "#ac4a74", "#b45a80", "#a33664"},
    {Accent::Purple, Mode::Light, "#7040a0", "#ede6ef", "#ddcfe5", "#e4d8e6", "#7e53a9", "#8a62b1", "#7040a0"},
    {Accent::Blue, Mode::Light, "#285a9d", "#e6e8ef", "#ccd5e4", "#dadce6", "#3e6ba7", "#4f78af", "#285a9d"},
    {Accent::Teal, Mode::Light, "#176c65", "#e4eae9", "#c8d9d7", "#d8dedf", "#2e7b74", "#418681", "#176c65"},
    {Accent::Green, Mode::Light, "#3c6d3d", "#e8eae4", "#d1dace", "#dddeda", "#507c50", "#5f8760", "#3c6d3d"},
    {Accent::Orange, Mode::Light, "#984a1e", "#f2e7e1", "#e6d2c7", "#e9dad6", "#a25c35", "#ab6b47", "#984a1e"},
    {Accent::Red, Mode::Light, "#9b393c", "#f2e5e4", "#e6cece", "#e9d7d9", "#a54d4f", "#ad5d5f", "#9b393c"},
    {Accent::Pink, Mode::Dark, "#e390af", "#37282f", "#513843", "#2f242a", "#cf84a0", "#be7a94", "#edb8cc"},
    {Accent::Purple, Mode::Dark, "#bc9dee", "#312a39", "#463c55", "#2b2631", "#ab8fd9", "#9e84c7", "#d4c0f4"},
    {Accent::Blue, Mode::Dark, "#8bafe8", "#292d38", "#384154", "#262831", "#7f9fd3", "#7693c2", "#b5ccf0"},
    {Accent::Teal, Mode::Dark, "#73c9bd", "#253132", "#314847", "#232b2c", "#6ab7ac", "#62a89f", "#a5dcd5"},
    {Accent::Green, Mode::Dark, "#8fbe84", "#292f28", "#394537", "#262926", "#83ad79", "#799f70", "#b7d5b0"},
    {Accent::Orange, Mode::Dark, "#eda971", "#382c25", "#543f31", "#302724", "#d79a68", "#c68e61", "#f3c8a4"},
    {Accent::Red, Mode::Dark, "#ee9897", "#39292b", "#553a3c", "#302528", "#d88b8a", "#c78080", "#f4bdbc"},
};

// A slot name the kit does not know yields a text that equals no colour, so a misspelt name fails
// its comparison with the name in the message instead of dereferencing null. The text carries no
// alpha.
std::string slot_hex(const KitTheme& theme, std::string_view name)
{
    const Hsla* slot = theme.colours.slot(name);
    return slot ? hex_text(*slot) : std::string("(no slot ") + std::string(name) + ")";
}

// The label that SCOPED_TRACE adds to failures, such as an accent word followed by " dark", since
// the comparisons alone would not tell which row failed.
std::string name_of(const Reference& r)
{
    return std::string(tavrik_desktop::preferences::word(r.accent)) + (r.mode == Mode::Light ? " light" : " dark");
}

} // namespace

TEST(Colour, ConversionRoundTripsEveryByteValue)
{
    // Steps of 5 give 52 values and still reach both ends of the range, because 255 = 51 × 5.
    for (std::uint32_t v = 0; v < 256; v += 5) {
        // Each value is tried in one channel alone, then mixed with fixed bytes, then as a grey.
        // For v = 5 the colours are 050000, 000500, 000005, 053080, ff00fa and 050505. Greys
        // matter because they have no saturation and so no hue of their own.
        for (std::uint32_t hex : {v << 16, v << 8, v, (v << 16) | 0x3080, 0xff00ffu ^ v, v * 0x010101u}) {
            const Rgb before = rgb(hex);
            // Comparing the text at 8 bits lets small float errors pass but catches a channel that
            // moves by a whole step.
            EXPECT_EQ(hex_text(to_hsla(before)), hex_text(before)) << std::hex << hex;
        }
    }
    // Pure red fixes the scale of the fields: hue, saturation and lightness are fractions, not
    // degrees or percentages. Blue, at 240 of 360 degrees, therefore has the hue 2/3.
    const Hsla red = to_hsla(rgb(0xff0000));
    EXPECT_FLOAT_EQ(red.h, 0.0f);
    EXPECT_FLOAT_EQ(red.s, 1.0f);
    EXPECT_FLOAT_EQ(red.l, 0.5f);
    EXPECT_NEAR(to_hsla(rgb(0x0000ff)).h, 2.0f / 3.0f, 1e-6);
}

TEST(Colour, MixesInRgbAndRoundsLinkHex)
{
    // Halfway between black and white is 0.5 × 255 = 127.5, which has to round up to 128, or 80 in
    // hex.
    const Rgb mixed = mix(rgb(0x000000), rgb(0xffffff), 0.5f);
    EXPECT_FLOAT_EQ(mixed.r, 0.5f);
    EXPECT_EQ(hex_text(mixed), "#808080");
    // Channels outside 0 to 1 are clamped before they become bytes: 1.2 gives ff and -0.3 gives
    // 00.
    EXPECT_EQ(hex_text(Rgb{1.2f, -0.3f, 0.0f, 1.0f}), "#ff0000");
}

// The reference values are those of the stored (converted) colours.
TEST(Palette, DerivedColoursMatchTheReferenceTable)
{
    // The theme's slots hold Hsla values, so the derived Rgb colours take the same conversion
    // before they are compared. A channel that lies near half a step may otherwise round to the
    // neighbouring byte.
    auto stored = [](const Rgb& colour) { return hex_text(to_hsla(colour)); };
    for (const Reference& r : REFERENCES) {
        SCOPED_TRACE(name_of(r));
        const DerivedColours d = derived_colours(r.accent, r.mode);
        EXPECT_EQ(stored(d.accent), r.accent_hex);
        EXPECT_EQ(stored(d.accent_tint), r.accent_tint);
        EXPECT_EQ(stored(d.selection_tint), r.selection_tint);
        EXPECT_EQ(stored(d.sidebar_tint), r.sidebar_tint);
        EXPECT_EQ(stored(d.primary_hover), r.primary_hover);
        EXPECT_EQ(stored(d.primary_active), r.primary_active);
        EXPECT_EQ(stored(d.accent_text), r.accent_text);
    }
}

// Uses the same table as the test of the derived colours, but reads it through the finished theme.
// When that test passes and this one fails, a colour went into the wrong slot rather than being
// computed wrongly.
TEST(Palette, SlotsHoldTheDerivedColoursAfterTheHslConversion)
{
    for (const Reference& r : REFERENCES) {
        SCOPED_TRACE(name_of(r));
        const KitTheme theme = palette_theme(r.accent, r.mode);
        EXPECT_EQ(theme.mode, r.mode);
        for (const char* slot : {"primary", "ring", "caret", "link_hover"})
            EXPECT_EQ(slot_hex(theme, slot), r.accent_hex) << slot;
        // These two take the text variant of the accent, not the accent itself, which shows only
        // in dark mode: dark pink has #edb8cc here and #e390af in primary.
        for (const char* slot : {"link", "sidebar_accent_foreground"})
            EXPECT_EQ(slot_hex(theme, slot), r.accent_text) << slot;
        // Hover and active states of secondary share the tint of accent and list_active, so a
        // change to accent_tint reaches all four slots.
        for (const char* slot : {"accent", "list_active", "secondary_hover", "secondary_active"})
            EXPECT_EQ(slot_hex(theme, slot), r.accent_tint) << slot;
        EXPECT_EQ(slot_hex(theme, "selection"), r.selection_tint);
        EXPECT_EQ(slot_hex(theme, "sidebar_accent"), r.sidebar_tint);
        EXPECT_EQ(slot_hex(theme, "primary_hover"), r.primary_hover);
        EXPECT_EQ(slot_hex(theme, "primary_active"), r.primary_active);
        EXPECT_EQ(theme.mono_font_size, 15.0f);
    }
}

TEST(Palette, BaseSlotsOfEachMode)
{
    // A slot whose colour depends on the mode but not on the accent.
    struct Row {
        const char* slot;
        const char* light;
        const char* dark;
    };
    const Row rows[] = {
        {"background", "#fdfaf9", "#161417"},
        {"foreground", "#292229", "#f0e9ef"},
        {"accent_foreground", "#292229", "#f0e9ef"},
        {"popover_foreground", "#292229", "#f0e9ef"},
        {"secondary_foreground", "#292229", "#f0e9ef"},
        {"sidebar_foreground", "#292229", "#f0e9ef"},
        {"muted_foreground", "#665861", "#a9a0ab"},
        {"border", "#dfd4da", "#332d34"},
        {"sidebar_border", "#dfd4da", "#332d34"},
        {"input", "#cbc0c6", "#443b45"},
        {"sidebar", "#f5eff1", "#19171a"},
        {"popover", "#fffdfc", "#211e22"},
        {"secondary", "#fffdfc", "#211e22"},
        {"primary_foreground", "#ffffff", "#161417"},
        {"list_hover", "#eee5e9", "#242026"},
        {"sidebar_primary_foreground", "#584953", "#b6adbd"},
        {"switch", "#958992", "#4a424c"},
        {"switch_thumb", "#ffffff", "#f0e9ef"},
        {"overlay", "#000000", "#000000"},
    };
    // The casts rely on the accents having the values 0 to 6. An accent added after them is
    // covered only once this bound, and the same one in the other loops, is raised.
    for (int accent = 0; accent < 7; ++accent) {
        const KitTheme light = palette_theme(static_cast<Accent>(accent), Mode::Light);
        const KitTheme dark = palette_theme(static_cast<Accent>(accent), Mode::Dark);
        for (const Row& row : rows) {
            EXPECT_EQ(slot_hex(light, row.slot), row.light) << row.slot;
            EXPECT_EQ(slot_hex(dark, row.slot), row.dark) << row.slot;
        }
        // The overlay is black in both modes and its hex text shows no alpha, so the strength of
        // the dimming needs checks of its own.
        EXPECT_FLOAT_EQ(light.colours.overlay.a, 0.3f);
        EXPECT_FLOAT_EQ(dark.colours.overlay.a, 0.48f);
    }
}

TEST(Palette, DarkPinkLinkIsLighterThanPrimaryAndTheDarkPrimaryForegroundIsTheBackground)
{
    const KitTheme dark = palette_theme(Accent::Pink, Mode::Dark);
    EXPECT_EQ(slot_hex(dark, "link"), "#edb8cc");
    EXPECT_EQ(slot_hex(dark, "primary"), "#e390af");
    EXPECT_EQ(slot_hex(dark, "primary_foreground"), "#161417");
    // Towards the background in dark mode, towards white in light mode.
    EXPECT_LT(dark.colours.primary_hover.l, dark.colours.primary.l);
    const KitTheme light = palette_theme(Accent::Pink, Mode::Light);
    // Compares the whole stored colours rather than their hex text. It can hold because the light
    // accent text is the accent itself.
    EXPECT_EQ(light.colours.link, light.colours.primary);
    EXPECT_GT(light.colours.primary_hover.l, light.colours.primary.l);
}

TEST(Palette, SlotsOutsideThePaletteKeepTheKitDefaultsOfTheMode)
{
    // The 33 slots the palette owns: 14 coloured by the accent and 19 by the mode alone, each
    // checked by value in the tests above. A slot that the palette starts to change must be added
    // here, or the comparison with the kit default fails.
    const std::set<std::string_view> written = {"background", "foreground", "accent_foreground",
        "popover_foreground", "secondary_foreground", "sidebar_foreground", "muted_foreground", "border",
        "sidebar_border", "input", "sidebar", "popover", "secondary", "primary", "ring", "caret", "link_hover", "link",
        "sidebar_accent_foreground", "primary_foreground", "primary_hover", "primary_active", "accent",
        "list_active", "secondary_hover", "secondary_active", "list_hover", "selection", "sidebar_accent",
        "sidebar_primary_foreground", "switch", "switch_thumb", "overlay"};
    for (Mode mode : {Mode::Light, Mode::Dark}) {
        const KitTheme defaults = default_theme(mode);
        for (int accent = 0; accent < 7; ++accent) {
            const KitTheme theme = palette_theme(static_cast<Accent>(accent), mode);
            std::size_t kept = 0;
            for (std::string_view name : Colours::slot_names()) {
                // An assertion that ends the test, because the slot is dereferenced a few lines
                // below.
                ASSERT_NE(theme.colours.slot(name), nullptr) << name;
                if (written.contains(name))
                    continue;
                EXPECT_EQ(*theme.colours.slot(name), *defaults.colours.slot(name)) << name;
                ++kept;
            }
            // Without a lower bound the test would pass with nothing compared, for example if
            // slot_names listed only the written slots.
            EXPECT_GE(kept, 30u);
            EXPECT_EQ(theme.font_size, defaults.font_size);
            // The palette sets other editor fields of the highlight theme but leaves this one to
            // the kit, so it must match the default of the same mode.
            EXPECT_EQ(*theme.highlight->editor_active_line_number, *defaults.highlight->editor_active_line_number);
        }
        // Shows that the kit defaults really differ between the modes. If they were equal, the
        // comparisons above could not notice defaults taken from the wrong mode.
        EXPECT_NE(default_theme(Mode::Light).colours.danger, default_theme(Mode::Dark).colours.danger);
    }
    // The set drops duplicates, so the sizes agree only if no slot name is listed twice. The begin
    // and end iterators come from separate calls, which requires slot_names to hand out the same
    // container each time.
    EXPECT_EQ(Colours::slot_names().size(), std::set<std::string_view>(Colours::slot_names().begin(),
                                                                       Colours::slot_names().end()).size());
}

// The flag says whether the system is dark. Light and Dark are tried with the opposite flag, so a
// result that followed the system would fail; only Automatic may follow it.
TEST(Palette, ModeOfThePreference)
{
    EXPECT_EQ(mode_of(ThemePreference::Light, true), Mode::Light);
    EXPECT_EQ(mode_of(ThemePreference::Dark, false), Mode::Dark);
    EXPECT_EQ(mode_of(ThemePreference::Automatic, true), Mode::Dark);
    EXPECT_EQ(mode_of(ThemePreference::Automatic, false), Mode::Light);
}

TEST(Highlight, EditorFieldsOfTheHighlightTheme)
{
    for (Mode mode : {Mode::Light, Mode::Dark}) {
        const KitTheme theme = palette_theme(Accent::Teal, mode);
        const BaseColours& base = base_colours(mode);
        EXPECT_EQ(*theme.highlight->editor_background, to_hsla(base.sidebar));
        EXPECT_EQ(*theme.highlight->editor_foreground, to_hsla(base.text));
        // Of the four fields checked here, this is the one that depends on the accent; the others
        // come from the base colours of the mode.
        EXPECT_EQ(*theme.highlight->editor_active_line, to_hsla(derived_colours(Accent::Teal, mode).accent_tint));
        EXPECT_EQ(*theme.highlight->editor_line_number, to_hsla(base.muted_text));
    }
}

TEST(Highlight, SyntaxDocumentKeysColoursAndStyles)
{
    struct Expected {
        Accent accent;
        Mode mode;
        const char* document;
    };
    // The raw strings of a case join into one document that is compared character by character, so
    // key order and the absence of spaces count. The two dark cases differ only in accent colours:
    // delimiter, strong, link_uri and boolean stay the same.
    const Expected cases[] = {
        {Accent::Pink, Mode::Light,
         R"({"title":{"color":"#a33664","font_weight":600},"punctuation.special":{"color":"#a33664"},)"
         R"("punctuation.delimiter":{"color":"#665861"},"emphasis.strong":{"color":"#79500f","font_weight":600},)"
         R"("emphasis":{"color":"#a33664","font_style":"italic"},"link_uri":{"color":"#20685f"},)"
         R"("link_text":{"color":"#a33664"},"boolean":{"color":"#20685f"}})"},
        {Accent::Pink, Mode::Dark,
         R"({"title":{"color":"#edb8cc","font_weight":600},"punctuation.special":{"color":"#e390af"},)"
         R"("punctuation.delimiter":{"color":"#a9a0ab"},"emphasis.strong":{"color":"#e6c685","font_weight":600},)"
         R"("emphasis":{"color":"#edb8cc","font_style":"italic"},"link_uri":{"color":"#95cfc4"},)"
         R"("link_text":{"color":"#edb8cc"},"boolean":{"color":"#95cfc4"}})"},
        {Accent::Blue, Mode::Dark,
         R"({"title":{"color":"#b5ccf0","font_weight":600},"punctuation.special":{"color":"#8bafe8"},)"
         R"("punctuation.delimiter":{"color":"#a9a0ab"},"emphasis.strong":{"color":"#e6c685","font_weight":600},)"
         R"("emphasis":{"color":"#b5ccf0","font_style":"italic"},"link_uri":{"color":"#95cfc4"},)"
         R"("link_text":{"color":"#b5ccf0"},"boolean":{"color":"#95cfc4"}})"},
    };
    for (const Expected& e : cases)
        EXPECT_EQ(syntax_document(e.accent, e.mode), e.document);

    const KitTheme theme = palette_theme(Accent::Pink, Mode::Dark);
    const SyntaxColors& syntax = theme.highlight->syntax;
    std::vector<std::string> keys;
    // The styles keep the order of the document. A container sorted by key would put "boolean"
    // first and fail the comparison below.
    for (const auto& [key, style] : syntax.styles)
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"title", "punctuation.special", "punctuation.delimiter",
                                              "emphasis.strong", "emphasis", "link_uri", "link_text", "boolean"}));
    ASSERT_NE(syntax.style("title"), nullptr);
    EXPECT_EQ(hex_text(*syntax.style("title")->color), "#edb8cc");
    EXPECT_EQ(syntax.style("title")->font_weight, 600);
    EXPECT_EQ(syntax.style("emphasis")->font_style, FontStyle::Italic);
    // A field the document leaves out stays empty rather than taking a default, so "emphasis" has
    // a style but no weight.
    EXPECT_FALSE(syntax.style("emphasis")->font_weight);
    EXPECT_EQ(hex_text(*syntax.style("punctuation.special")->color), "#e390af");
    // A capture the table does not list gives null, so callers must test the pointer before they
    // use it.
    EXPECT_EQ(syntax.style("string"), nullptr);
}

TEST(Highlight, LightLinkHexEqualsTheAccentHexForEveryAccent)
{
    for (int accent = 0; accent < 7; ++accent) {
        const KitTheme theme = palette_theme(static_cast<Accent>(accent), Mode::Light);
        const SyntaxColors& syntax = theme.highlight->syntax;
        // Both come from the same light accent and must match exactly. The link text below is
        // compared with primary only as hex text, at 8 bits.
        EXPECT_EQ(*syntax.style("title")->color, *syntax.style("punctuation.special")->color);
        EXPECT_EQ(hex_text(*syntax.style("link_text")->color), hex_text(theme.colours.primary));
    }
}

TEST(Highlight, ReadingRejectsMalformedTables)
{
    // Each entry breaks one rule: the root is not an object, a style is not an object, the capture
    // is unknown, the colour is a name, the colour has five digits, the weight is text, the font
    // style is unknown, the field is unknown, and the JSON is cut off.
    const char* bad[] = {
        "[]",
        R"({"title": 3})",
        R"({"no.such.capture": {"color": "#000000"}})",
        R"({"title": {"color": "red"}})",
        R"({"title": {"color": "#12345"}})",
        R"({"title": {"font_weight": "bold"}})",
        R"({"title": {"font_style": "slanted"}})",
        R"({"title": {"underline": true}})",
        R"({"title": )",
    };
    for (const char* document : bad) {
        auto read = read_syntax_colors(document);
        // Stops at the first table that is wrongly accepted, because error() may only be called on
        // a result that holds an error.
        ASSERT_FALSE(read.has_value()) << document;
        EXPECT_EQ(read.error().kind, tavrik_common::ErrorKind::InvalidData) << document;
    }
    // Eight hex digits are accepted, the last pair being the alpha: 80 is 128, and 128 / 255 is
    // about 0.502.
    auto alpha = read_syntax_colors(R"({"comment": {"color": "#ff000080", "font_style": "oblique"}})");
    ASSERT_TRUE(alpha.has_value());
    EXPECT_NEAR(alpha->style("comment")->color->a, 128.0f / 255.0f, 1e-6);
}

TEST(HighlightDeathTest, AFailedReadOfOurOwnDocumentIsAnInternalError)
{
    // The same kind of bad colour that read_syntax_colors reports as an error ends the process
    // here. EXPECT_DEATH runs the call in a child process and looks for the given text in its
    // error output.
    EXPECT_DEATH(highlight_syntax(R"({"title": {"color": "#zzzzzz"}})"), "valid Markdown highlight palette");
}

TEST(Material, SidebarVeilScalesTheAlphaByMode)
{
    const KitTheme dark = palette_theme(Accent::Pink, Mode::Dark);
    const KitTheme light = palette_theme(Accent::Pink, Mode::Light);
    // The veil keeps the sidebar colour of the mode and changes only its alpha, so strength and
    // colour are checked separately.
    EXPECT_FLOAT_EQ(material::sidebar_veil(dark).a, 0.54f);
    EXPECT_FLOAT_EQ(material::sidebar_veil(light).a, 0.46f);
    EXPECT_EQ(hex_text(material::sidebar_veil(dark)), "#19171a");
    EXPECT_EQ(hex_text(material::sidebar_veil(light)), "#f5eff1");
}

int main(int argc, char** argv)
{
    // Removes the flags GoogleTest recognises from argv, and has to run before RUN_ALL_TESTS,
    // whose result becomes the exit code.
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
