/*
 * Turns the settings record into JSON and back through one table that holds each member's key, its
 * writer and, except for the pending profiles, its reader. Saving walks the table in order and
 * hands the finished object to save_json. Loading parses the bytes strictly, then finds the table
 * entry by key, or by index when the document is an array, and fills a record that started out
 * with the defaults. Readers return a bare message; read_field adds the line and column, since it
 * knows where in the text the value stands. The enumerations rely on word lists kept in enumerator
 * order, used by both directions.
 */
#include "tavrik_desktop/preferences/preferences.h"

#include "tavrik_common/json_read.h"
#include "tavrik_desktop/preferences/state_file.h"
#include "tavrik_platform/file.h"
#include "tavrik_platform/xdg.h"

#include <algorithm>
#include <array>
#include <functional>
#include <span>

namespace tavrik_desktop::preferences {

using tavrik_common::Error;
using tavrik_common::ErrorKind;
using tavrik_common::make_error;
using tavrik_common::Result;
using tavrik_common::VoidResult;

namespace {

// Declared but not defined, so using an enumeration without a word list fails to compile instead
// of reading a wrong list.
template<typename Enum>
struct Words;

// The words must stand in the order of the enumerators, because writing indexes LIST by the
// enumerator's value and reading casts the found index back. ImageCompression::JpegHigh is 2 and
// LIST[2] is "jpeg_high"; swapping two words would change the meaning of files already saved. NAME
// is the enumeration's own name and appears in error messages.
#define TAVRIK_WORDS(Enum, ...)                                                         \
    template<>                                                                          \
    struct Words<Enum> {                                                                \
        static constexpr std::string_view NAME = #Enum;                                 \
        static constexpr std::string_view LIST[] = { __VA_ARGS__ };                     \
    };
TAVRIK_WORDS(ThemePreference, "light", "dark", "automatic")
TAVRIK_WORDS(Accent, "pink", "purple", "blue", "teal", "green", "orange", "red")
TAVRIK_WORDS(EditorMode, "visual", "split", "markdown")
TAVRIK_WORDS(NoteFont, "sans", "serif", "mono")
TAVRIK_WORDS(PageSize, "automatic", "a5", "a4", "letter")
TAVRIK_WORDS(ImageCompression, "original", "png", "jpeg_high", "jpeg_small")
TAVRIK_WORDS(TaskMode, "advanced", "simple")
TAVRIK_WORDS(ToastPosition, "bottom_left", "bottom_right", "top_left", "top_right")
TAVRIK_WORDS(Language, "polish", "english")
#undef TAVRIK_WORDS

template<typename Enum>
std::string_view enum_word(Enum value)
{
    // There is no range check: the value must be a declared enumerator, or the index runs past the
    // list.
    return Words<Enum>::LIST[static_cast<std::size_t>(value)];
}

} // namespace

// The header only declares the from_json template, so each enumeration needs its specialisation
// from here to link. A new enumeration therefore needs a line in both macro lists.
#define TAVRIK_ENUM(Enum)                                                                 \
    std::string_view word(Enum value)                                                     \
    {                                                                                     \
        return enum_word(value);                                                          \
    }                                                                                     \
    template<>                                                                            \
    Result<Enum> from_json<Enum>(const Json& value)                                       \
    {                                                                                     \
        auto index = TAVRIK_TRY(tavrik_common::read_unit_variant(value, Words<Enum>::LIST, Words<Enum>::NAME)); \
        return static_cast<Enum>(index);                                                  \
    }
TAVRIK_ENUM(ThemePreference)
TAVRIK_ENUM(Accent)
TAVRIK_ENUM(EditorMode)
TAVRIK_ENUM(NoteFont)
TAVRIK_ENUM(PageSize)
TAVRIK_ENUM(ImageCompression)
TAVRIK_ENUM(TaskMode)
TAVRIK_ENUM(ToastPosition)
TAVRIK_ENUM(Language)
#undef TAVRIK_ENUM

namespace {

using tavrik_common::describe_json;
using tavrik_common::Json;

// One member of the file: how it is written and read.
struct Field {
    // Views a string literal from the table, so it never dangles.
    std::string_view key;
    // Takes the whole record, so that a member with its own format can sit in the same table as
    // the plain ones.
    std::function<Json(const Preferences&)> write;
    // Reads the value into the record; the error's message without position.
    std::function<Result<void>(Preferences&, const Json&)> read;
};

// Leaves out the position on purpose: a reader sees only the value, and read_field adds the place
// afterwards.
Error invalid(std::string message)
{
    return make_error(ErrorKind::InvalidData, std::move(message));
}

// The member pointer is captured by value, so the two lambdas stay valid after this function
// returns and work on whichever record they are given.
Field boolean(std::string_view key, bool Preferences::*member)
{
    return { key, [member](const Preferences& p) { return Json(p.*member); },
        [member](Preferences& p, const Json& value) -> Result<void> {
            // Nothing is converted: 1 or "true" is refused just like any other value that is not a
            // boolean.
            if (!value.is_boolean())
                return invalid("invalid type: " + describe_json(value) + ", expected a boolean");
            p.*member = value.get<bool>();
            return {};
        } };
}

Field text(std::string_view key, std::optional<std::string> Preferences::*member)
{
    // An absent text is written as null, which keeps the key in the file; an empty but present
    // text is written as "" and so stays distinct from an absent one.
    return { key, [member](const Preferences& p) { return p.*member ? Json(*(p.*member)) : Json(nullptr); },
        [member](Preferences& p, const Json& value) -> Result<void> {
            if (value.is_null()) {
                p.*member = std::nullopt;
                return {};
            }
            if (!value.is_string())
                return invalid("invalid type: " + describe_json(value) + ", expected a string");
            p.*member = value.get<std::string>();
            return {};
        } };
}

template<typename Enum>
Field enumeration(std::string_view key, Enum Preferences::*member)
{
    return { key, [member](const Preferences& p) { return Json(std::string(enum_word(p.*member))); },
        [member](Preferences& p, const Json& value) -> Result<void> {
            // On an unknown word TAVRIK_TRY returns the error from the lambda before the
            // assignment, so the member keeps its earlier value.
            p.*member = TAVRIK_TRY(from_json<Enum>(value));
            return {};
        } };
}

// Accepts whole numbers from 0 to 255 and leaves the narrowing to 12 to 24 to load(), so 8 is read
// here without an error while 300 fails.
Result<void> read_font_size(Preferences& p, const Json& value)
{
    if (value.is_number_unsigned() || value.is_number_integer()) {
        // nlohmann keeps non-negative numbers as unsigned and negative ones as signed, so each
        // kind is compared in its own type before any cast.
        bool in_range = value.is_number_unsigned() ? value.get<std::uint64_t>() <= 255
                                                   : value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 255;
        if (!in_range)
            return invalid("invalid value: " + describe_json(value) + ", expected u8");
        // The range check has to come first: a cast of 300 to eight bits would silently give 44.
        p.note_font_size = static_cast<std::uint8_t>(value.get<std::int64_t>());
        return {};
    }
    return invalid("invalid type: " + describe_json(value) + ", expected u8");
}

Json write_profiles(const Preferences& p)
{
    // Starting from an object makes an empty map come out as {}; a default Json would be null,
    // which read_field refuses.
    Json out = Json::object();
    for (const auto& [account, changes] : p.pending_profiles) // std::map: ascending byte order
        out[account] = changes.to_json();
    return out;
}

// The order of the entries is both the order in the file and the meaning of each index in the
// positional form, so an entry moved or inserted in the middle changes how arrays are read. A new
// member needs an entry here, a larger array size in both declarations and a new count in the
// length message of load().
const std::array<Field, 21>& fields()
{
    // Built on the first call and then only read; C++ makes the initialisation of a local static
    // safe when several threads arrive at once.
    static const std::array<Field, 21> FIELDS = {
        text("profile_name", &Preferences::profile_name),
        text("profile_account", &Preferences::profile_account),
        Field { "pending_profiles", write_profiles, nullptr }, // read with positions in load()
        Field { "avatar", [](const Preferences& p) { return profile::to_json(p.avatar); },
            [](Preferences& p, const Json& value) -> Result<void> {
                p.avatar = TAVRIK_TRY(profile::from_json(value));
                return {};
            } },
        enumeration("theme", &Preferences::theme),
        boolean("liquid_glass", &Preferences::liquid_glass),
        enumeration("accent", &Preferences::accent),
        enumeration("editor_mode", &Preferences::editor_mode),
        boolean("show_editor_modes", &Preferences::show_editor_modes),
        Field { "note_font_size", [](const Preferences& p) { return Json(p.note_font_size); }, read_font_size },
        enumeration("note_font", &Preferences::note_font),
        enumeration("page_size", &Preferences::page_size),
        enumeration("image_compression", &Preferences::image_compression),
        boolean("note_header", &Preferences::note_header),
        enumeration("task_mode", &Preferences::task_mode),
        boolean("task_add_hint", &Preferences::task_add_hint),
        boolean("notifications", &Preferences::notifications),
        enumeration("toast_position", &Preferences::toast_position),
        enumeration("language", &Preferences::language),
        boolean("show_sidebar", &Preferences::show_sidebar),
        boolean("auto_merge", &Preferences::auto_merge),
    };
    return FIELDS;
}

// Reads one member; errors point at the value (or, inside the pending
// profiles, at the offending entry).
Result<void> read_field(Preferences& p, const Field& field, const Json& value, tavrik_common::JsonStep step,
    const JsonSource& source)
{
    // This entry has no reader in the table, so it must be caught before field.read is called:
    // calling an empty std::function throws.
    if (field.key == "pending_profiles") {
        if (!value.is_object())
            return source.refuse({ step }, "invalid type: " + describe_json(value) + ", expected a map");
        p.pending_profiles.clear();
        for (auto it = value.begin(); it != value.end(); ++it) {
            auto changes = tavrik_sync::profile::ProfileChanges::from_json(it.value());
            // The extra pointer step names the account, so the error points at that entry and not
            // at the whole map. In {"pending_profiles": {"k": {...}}} the entry begins at column
            // 28, the map at column 22.
            if (!changes)
                return source.refuse({ step, it.key() }, changes.error().message);
            p.pending_profiles[it.key()] = std::move(changes).value();
        }
        return {};
    }
    // The record may be partly filled when a reader fails; load() then returns the error and drops
    // the record.
    auto read = field.read(p, value);
    if (!read)
        return source.refuse({ step }, read.error().message);
    return {};
}

} // namespace


// Only null means absent; a word that is no language is still an error and does not turn into an
// empty optional.
Result<std::optional<Language>> optional_language_from_json(const Json& value)
{
    if (value.is_null())
        return std::optional<Language>();
    return std::optional<Language>(TAVRIK_TRY(from_json<Language>(value)));
}

std::optional<std::filesystem::path> Preferences::path()
{
    auto config = tavrik_platform::xdg::config_home();
    if (!config)
        return std::nullopt;
    return *config / "Tavrik Desktop" / "preferences.json";
}

Result<Preferences> Preferences::load(const std::filesystem::path& path)
{
    auto bytes = tavrik_platform::read_regular_file(path);
    if (!bytes) {
        // Only a missing file counts as a first start. Other failures are passed on, so that the
        // caller does not take defaults for the user's settings and save them over a file that is
        // there.
        if (bytes.error().kind == ErrorKind::NotFound)
            return Preferences {};
        return std::move(bytes).error();
    }
    const std::string& text = *bytes;
    auto document = TAVRIK_TRY(parse_state_json(text));
    // Holds a view of the text, so `bytes` has to stay alive and unmoved until the last
    // read_field.
    JsonSource source { text };
    // Starts with the defaults, so a key that is missing from the file, or the tail of a short
    // array, keeps its default.
    Preferences preferences;
    const auto& table = fields();
    // The length is checked before any element is read, and table.size() as a pointer step is the
    // index of the first surplus element: with 22 values the error points at the last one.
    if (document.is_array()) {
        // The positional form of the record: values in member order.
        if (document.size() > table.size())
            return source.refuse({ table.size() }, "invalid length " + std::to_string(document.size())
                    + ", expected struct Preferences with 21 elements");
        for (std::size_t i = 0; i < document.size(); ++i)
            TAVRIK_TRY(read_field(preferences, table[i], document[i], i, source));
    } else if (document.is_object()) {
        // Order in the file does not matter here, and a key can occur only once because
        // parse_state_json has already refused repeated ones.
        for (auto it = document.begin(); it != document.end(); ++it) {
            auto field = std::find_if(table.begin(), table.end(), [&](const Field& f) { return f.key == it.key(); });
            if (field != table.end())
                TAVRIK_TRY(read_field(preferences, *field, it.value(), it.key(), source));
        }
    } else {
        return source.refuse({}, "invalid type: " + describe_json(document) + ", expected struct Preferences");
    }
    // Runs after all members are read, so both forms of the document pass through it: 8 becomes
    // 12, 40 becomes 24 and the default 16 stays.
    preferences.note_font_size = std::clamp<std::uint8_t>(preferences.note_font_size, 12, 24);
    return preferences;
}

tavrik_common::Json Preferences::to_json() const
{
    // Keys are added in table order, which is the order the file shows.
    Json out = Json::object();
    for (const auto& field : fields())
        out[std::string(field.key)] = field.write(*this);
    return out;
}

VoidResult Preferences::save(const std::filesystem::path& path) const
{
    return save_json(path, to_json());
}

} // namespace tavrik_desktop::preferences
