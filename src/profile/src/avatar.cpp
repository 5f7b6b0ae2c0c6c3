/*
 * Turns an Avatar value into its stored word, display name, colour and pictures by using the value
 * as an index into parallel tables. The tables and the enumeration must keep the same order, since
 * nothing here compares them. Reading goes the other way: from_word() wraps its text for
 * from_json(), which finds the word's position and casts it back. badge() builds on assets() and
 * initial() to describe what is shown, and the views it hands out point into static tables.
 */
#include "tavrik_desktop/profile/avatar.h"

#include "tavrik_common/json_read.h"
#include "tavrik_common/unicode.h"
#include "tavrik_desktop/locale/locale.h"

extern "C" {
// Each picture is a pair of symbols around its embedded bytes, three pairs for an avatar. They are
// declared as arrays because the symbol's address is the wanted value; declared as pointers, the
// first picture bytes would be read as an address. C linkage keeps the names plain, so they must
// match the definitions exactly.
extern const char tavrik_avatar_hammer_begin[];
extern const char tavrik_avatar_hammer_end[];
extern const char tavrik_avatar_hammer_sidebar_begin[];
extern const char tavrik_avatar_hammer_sidebar_end[];
extern const char tavrik_avatar_hammer_sidebar_2x_begin[];
extern const char tavrik_avatar_hammer_sidebar_2x_end[];
extern const char tavrik_avatar_saw_begin[];
extern const char tavrik_avatar_saw_end[];
extern const char tavrik_avatar_saw_sidebar_begin[];
extern const char tavrik_avatar_saw_sidebar_end[];
extern const char tavrik_avatar_saw_sidebar_2x_begin[];
extern const char tavrik_avatar_saw_sidebar_2x_end[];
extern const char tavrik_avatar_laptop_begin[];
extern const char tavrik_avatar_laptop_end[];
extern const char tavrik_avatar_laptop_sidebar_begin[];
extern const char tavrik_avatar_laptop_sidebar_end[];
extern const char tavrik_avatar_laptop_sidebar_2x_begin[];
extern const char tavrik_avatar_laptop_sidebar_2x_end[];
extern const char tavrik_avatar_paint_begin[];
extern const char tavrik_avatar_paint_end[];
extern const char tavrik_avatar_paint_sidebar_begin[];
extern const char tavrik_avatar_paint_sidebar_end[];
extern const char tavrik_avatar_paint_sidebar_2x_begin[];
extern const char tavrik_avatar_paint_sidebar_2x_end[];
extern const char tavrik_avatar_garden_begin[];
extern const char tavrik_avatar_garden_end[];
extern const char tavrik_avatar_garden_sidebar_begin[];
extern const char tavrik_avatar_garden_sidebar_end[];
extern const char tavrik_avatar_garden_sidebar_2x_begin[];
extern const char tavrik_avatar_garden_sidebar_2x_end[];
extern const char tavrik_avatar_abacus_begin[];
extern const char tavrik_avatar_abacus_end[];
extern const char tavrik_avatar_abacus_sidebar_begin[];
extern const char tavrik_avatar_abacus_sidebar_end[];
extern const char tavrik_avatar_abacus_sidebar_2x_begin[];
extern const char tavrik_avatar_abacus_sidebar_2x_end[];
extern const char tavrik_avatar_coffee_begin[];
extern const char tavrik_avatar_coffee_end[];
extern const char tavrik_avatar_coffee_sidebar_begin[];
extern const char tavrik_avatar_coffee_sidebar_end[];
extern const char tavrik_avatar_coffee_sidebar_2x_begin[];
extern const char tavrik_avatar_coffee_sidebar_2x_end[];
extern const char tavrik_avatar_vlogger_begin[];
extern const char tavrik_avatar_vlogger_end[];
extern const char tavrik_avatar_vlogger_sidebar_begin[];
extern const char tavrik_avatar_vlogger_sidebar_end[];
extern const char tavrik_avatar_vlogger_sidebar_2x_begin[];
extern const char tavrik_avatar_vlogger_sidebar_2x_end[];
}

namespace tavrik_desktop::profile {

namespace {

// Indexed by the enumeration value and also searched by from_json(), so the position is the value:
// "coffee" is at 7, as is Avatar::Coffee. The words are stored, so changing one makes files that
// hold the old word unreadable as an avatar.
constexpr std::string_view WORDS[] = { "initials", "hammer", "saw", "laptop", "paint", "garden", "abacus",
    "coffee", "vlogger" };

// label() passes the Polish text itself to locale::tr, so an edit here also changes what is asked
// of the translation.
constexpr std::string_view LABELS[] = { "Inicjał", "Majsterkowicz", "Stolarz", "Programista", "Artysta",
    "Ogrodnik", "Księgowy", "Miłośnik kawy", "Vloger" };

// The leading 0 only keeps the positions in step: assets() returns before reading it for the
// initials avatar.
constexpr std::uint32_t COLOURS[] = { 0, 0xEDA35C, 0x6BBF91, 0x9E87D9, 0x63ADDB, 0xCCB84D, 0xE37DAB,
    0xB8875E, 0x4AB3AB };

// `end` is one past the last byte. The length comes from the two addresses because PNG data
// contains zero bytes, which would cut a C string short. Nothing is copied.
struct Bytes {
    const char* begin;
    const char* end;
    std::string_view view() const { return { begin, static_cast<std::size_t>(end - begin) }; }
};

// The paths are more than labels: badge.cpp loads and caches the pictures by them. The members of
// one kind share a type, so a swapped pair in the table would still compile.
struct Files {
    std::string_view main_path;
    std::string_view sidebar_path;
    std::string_view sidebar_2x_path;
    Bytes main;
    Bytes sidebar;
    Bytes sidebar_2x;
};

// Picture avatars in enumeration order (the initials avatar has none).
const Files FILES[] = {
    { "avatars/hammer.png", "avatars/sidebar/hammer.png", "avatars/sidebar/hammer@2x.png",
        { tavrik_avatar_hammer_begin, tavrik_avatar_hammer_end }, { tavrik_avatar_hammer_sidebar_begin, tavrik_avatar_hammer_sidebar_end },
        { tavrik_avatar_hammer_sidebar_2x_begin, tavrik_avatar_hammer_sidebar_2x_end } },
    { "avatars/saw.png", "avatars/sidebar/saw.png", "avatars/sidebar/saw@2x.png",
        { tavrik_avatar_saw_begin, tavrik_avatar_saw_end }, { tavrik_avatar_saw_sidebar_begin, tavrik_avatar_saw_sidebar_end },
        { tavrik_avatar_saw_sidebar_2x_begin, tavrik_avatar_saw_sidebar_2x_end } },
    { "avatars/laptop.png", "avatars/sidebar/laptop.png", "avatars/sidebar/laptop@2x.png",
        { tavrik_avatar_laptop_begin, tavrik_avatar_laptop_end }, { tavrik_avatar_laptop_sidebar_begin, tavrik_avatar_laptop_sidebar_end },
        { tavrik_avatar_laptop_sidebar_2x_begin, tavrik_avatar_laptop_sidebar_2x_end } },
    { "avatars/paint.png", "avatars/sidebar/paint.png", "avatars/sidebar/paint@2x.png",
        { tavrik_avatar_paint_begin, tavrik_avatar_paint_end }, { tavrik_avatar_paint_sidebar_begin, tavrik_avatar_paint_sidebar_end },
        { tavrik_avatar_paint_sidebar_2x_begin, tavrik_avatar_paint_sidebar_2x_end } },
    { "avatars/garden.png", "avatars/sidebar/garden.png", "avatars/sidebar/garden@2x.png",
        { tavrik_avatar_garden_begin, tavrik_avatar_garden_end }, { tavrik_avatar_garden_sidebar_begin, tavrik_avatar_garden_sidebar_end },
        { tavrik_avatar_garden_sidebar_2x_begin, tavrik_avatar_garden_sidebar_2x_end } },
    { "avatars/abacus.png", "avatars/sidebar/abacus.png", "avatars/sidebar/abacus@2x.png",
        { tavrik_avatar_abacus_begin, tavrik_avatar_abacus_end }, { tavrik_avatar_abacus_sidebar_begin, tavrik_avatar_abacus_sidebar_end },
        { tavrik_avatar_abacus_sidebar_2x_begin, tavrik_avatar_abacus_sidebar_2x_end } },
    { "avatars/coffee.png", "avatars/sidebar/coffee.png", "avatars/sidebar/coffee@2x.png",
        { tavrik_avatar_coffee_begin, tavrik_avatar_coffee_end }, { tavrik_avatar_coffee_sidebar_begin, tavrik_avatar_coffee_sidebar_end },
        { tavrik_avatar_coffee_sidebar_2x_begin, tavrik_avatar_coffee_sidebar_2x_end } },
    { "avatars/vlogger.png", "avatars/sidebar/vlogger.png", "avatars/sidebar/vlogger@2x.png",
        { tavrik_avatar_vlogger_begin, tavrik_avatar_vlogger_end }, { tavrik_avatar_vlogger_sidebar_begin, tavrik_avatar_vlogger_sidebar_end },
        { tavrik_avatar_vlogger_sidebar_2x_begin, tavrik_avatar_vlogger_sidebar_2x_end } },
};

// There is no range check; a value cast from a number outside 0 to 8 would read past the tables.
std::size_t index(Avatar avatar)
{
    return static_cast<std::size_t>(avatar);
}

} // namespace

std::string_view word(Avatar avatar)
{
    return WORDS[index(avatar)];
}

tavrik_common::Result<Avatar> from_word(std::string_view text)
{
    // Going through from_json() keeps one list of words and one error text for both ways in.
    return from_json(tavrik_common::Json(std::string(text)));
}

tavrik_common::Json to_json(Avatar avatar)
{
    return std::string(word(avatar));
}

tavrik_common::Result<Avatar> from_json(const tavrik_common::Json& value)
{
    // A failed read goes back to the caller here. Otherwise `found` is a position in WORDS, and
    // the cast holds only while WORDS follows the enumeration.
    auto found = TAVRIK_TRY(tavrik_common::read_unit_variant(value, WORDS, "Avatar"));
    return static_cast<Avatar>(found);
}

std::string_view label(Avatar avatar)
{
    return locale::tr(LABELS[index(avatar)]);
}

std::optional<Artwork> assets(Avatar avatar)
{
    // Has to come first: the initials avatar has index 0, and subtracting 1 below would wrap round
    // to a huge position.
    if (avatar == Avatar::Initials)
        return std::nullopt;
    // FILES has no entry for the initials, so it runs one behind the other tables: coffee is
    // COLOURS[7] but FILES[6].
    const Files& files = FILES[index(avatar) - 1];
    return Artwork { COLOURS[index(avatar)], { files.main_path, files.main.view() },
        { files.sidebar_path, files.sidebar.view() }, { files.sidebar_2x_path, files.sidebar_2x.view() } };
}

std::string initial(std::string_view profile_name)
{
    // Trimming comes before the test for empty, so a name of spaces alone gives "N" as well.
    auto trimmed = tavrik_common::unicode::trim(profile_name);
    if (trimmed.empty())
        return "N";
    std::size_t end = 0;
    // Called only to move `end` past the first character. For "żaneta" it becomes 2, as ż takes
    // two bytes, and the result is "Ż"; cutting one byte would leave broken UTF-8.
    tavrik_common::unicode::next_code_point(trimmed, end);
    return tavrik_common::unicode::to_upper(trimmed.substr(0, end));
}

Badge badge(Avatar avatar, std::string_view profile_name, double size, bool sidebar, double scale)
{
    Badge out;
    out.size = size;
    auto artwork = assets(avatar);
    // The missing artwork is what marks the initials badge; `picture` stays empty, and badge.cpp
    // chooses between letter and picture by that. A size of 28 gives a font size of 11.76.
    if (!artwork) {
        out.letter = initial(profile_name);
        out.font_size = 0.42 * size;
        return out;
    }
    out.tint = artwork->colour;
    // Leaves a rim of one pixel on each side: a 28 px badge shows a 26 px picture, the exact size
    // of the plain sidebar file.
    out.picture_size = size - 2;
    // A scale of 1.25 already takes the 52 px file, and exactly 1.0 the 26 px one. The path
    // outlives `artwork`, as it points at a literal in FILES.
    if (!sidebar)
        out.picture = artwork->main.path;
    else if (scale > 1.0)
        out.picture = artwork->sidebar_2x.path;
    else
        out.picture = artwork->sidebar.path;
    return out;
}

} // namespace tavrik_desktop::profile
