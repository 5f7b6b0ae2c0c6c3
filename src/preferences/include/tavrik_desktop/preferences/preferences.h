// The user's settings: one record, stored whole as "preferences.json" in the
// configuration folder. There is no shared instance: each window and job
// loads its own copy, every writer saves the whole record, the last save wins.
#pragma once

#include "tavrik_common/json.h"
#include "tavrik_common/result.h"
#include "tavrik_desktop/profile/avatar.h"
#include "tavrik_sync/profile.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tavrik_desktop::preferences {

enum class ThemePreference : std::uint8_t { Light, Dark, Automatic };
enum class Accent : std::uint8_t { Pink, Purple, Blue, Teal, Green, Orange, Red };
enum class EditorMode : std::uint8_t { Visual, Split, Markdown };
enum class NoteFont : std::uint8_t { Sans, Serif, Mono };
enum class PageSize : std::uint8_t { Automatic, A5, A4, Letter };
enum class ImageCompression : std::uint8_t { Original, Png, JpegHigh, JpegSmall };
enum class TaskMode : std::uint8_t { Advanced, Simple };
enum class ToastPosition : std::uint8_t { BottomLeft, BottomRight, TopLeft, TopRight };
enum class Language : std::uint8_t { Polish, English };

// Each enumeration's stored word ("dark", "jpeg_high", "bottom_left", ...).
std::string_view word(ThemePreference value);
std::string_view word(Accent value);
std::string_view word(EditorMode value);
std::string_view word(NoteFont value);
std::string_view word(PageSize value);
std::string_view word(ImageCompression value);
std::string_view word(TaskMode value);
std::string_view word(ToastPosition value);
std::string_view word(Language value);

// Reads an enumeration from JSON: a string holding one of its words exactly
// (lower case), or an object whose one member is such a word with null.
// Anything else fails with invalid data ("unknown variant ..." for a word
// that is none of them). For the enumerations above only.
template<typename Enum>
tavrik_common::Result<Enum> from_json(const tavrik_common::Json& value);
// An optional Language of another record: null is absent.
tavrik_common::Result<std::optional<Language>> optional_language_from_json(const tavrik_common::Json& value);

// The keys of "pending_profiles": the sync server's address, a line feed and
// the user id.
using AccountKey = std::string;

// Members in file order; the initialisers are the defaults.
struct Preferences {
    std::optional<std::string> profile_name;
    std::optional<AccountKey> profile_account;
    // Profile changes not yet accepted by the sync server, per account;
    // written in ascending byte order of the keys.
    std::map<AccountKey, tavrik_sync::profile::ProfileChanges> pending_profiles;
    profile::Avatar avatar = profile::Avatar::Initials;
    ThemePreference theme = ThemePreference::Dark;
    bool liquid_glass = false;
    Accent accent = Accent::Pink;
    EditorMode editor_mode = EditorMode::Visual;
    bool show_editor_modes = false;
    // 12 to 24 after load; saved as it is.
    std::uint8_t note_font_size = 16;
    NoteFont note_font = NoteFont::Sans;
    PageSize page_size = PageSize::Automatic;
    ImageCompression image_compression = ImageCompression::Original;
    bool note_header = true;
    TaskMode task_mode = TaskMode::Advanced;
    bool task_add_hint = true;
    bool notifications = false;
    ToastPosition toast_position = ToastPosition::BottomLeft;
    Language language = Language::Polish;
    bool show_sidebar = true;
    bool auto_merge = true;

    // "preferences.json" in the folder "Tavrik Desktop" of the user's
    // configuration folder ($XDG_CONFIG_HOME, else ~/.config); nothing when
    // neither is known. Looks at the environment only.
    static std::optional<std::filesystem::path> path();

    // The record in `path`; the default record when the file does not exist
    // (nothing is created). Errors: the system's when the file cannot be
    // read; invalid data with the reader's message, line and column for
    // malformed JSON, a repeated key, a wrong value or a word that is no
    // variant (no partial record). Unknown keys are read and dropped.
    // Any thread; no lock.
    static tavrik_common::Result<Preferences> load(const std::filesystem::path& path);
    // Writes the whole record through save_json (state_file.h), making the
    // folder when missing.
    tavrik_common::VoidResult save(const std::filesystem::path& path) const;

    // The JSON object of the file: all 21 members in order, absent texts as null.
    tavrik_common::Json to_json() const;

    friend bool operator==(const Preferences&, const Preferences&) = default;
};

} // namespace tavrik_desktop::preferences
