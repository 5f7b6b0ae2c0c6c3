// The first-run wizard's steps and its progress record, kept in
// "onboarding.json" beside "preferences.json" so that an interrupted first
// run resumes where it stopped. Pure values and their file form; any thread.
#pragma once

#include "tavrik_common/result.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tavrik_desktop::workspace::onboarding {

// In the wizard's order, which decides the direction of a page's slide.
enum class Step : std::uint8_t { Welcome, Choice, Email, Code, Account, Notebook, Restore, Profile, Done };

inline constexpr int index_of(Step step) { return static_cast<int>(step); }
// "Welcome" … "Done", as the file writes them.
std::string_view step_name(Step step);
std::optional<Step> step_named(std::string_view name);

enum class StarterLanguage : std::uint8_t { Polish, English };

struct Progress {
    Step step = Step::Welcome;
    // Where a new local notebook is made.
    std::optional<std::filesystem::path> parent;
    // The signed-in account's user id.
    std::optional<std::string> user;
    // The notebook the wizard opens when it finishes, and its first note.
    std::optional<std::filesystem::path> root;
    std::optional<std::string> first_note;
    bool preparing_local = false;
    std::optional<StarterLanguage> starter_language;
    // The server notebook being made for the new local one.
    std::optional<std::string> new_remote;
    // Server notebook id → the folder it was restored into, ascending by id.
    std::map<std::string, std::filesystem::path> restored;

    friend bool operator==(const Progress&, const Progress&) = default;
};

// "onboarding.json" beside `preferences_path`.
std::filesystem::path progress_path(const std::filesystem::path& preferences_path);

// The file's text: the nine keys in order, null for an absent value,
// two-space indentation, no final line break. Paths are written as their
// bytes; one that is not UTF-8 fails the save (save_progress).
std::string write_progress(const Progress& progress);
// Strict: malformed JSON, a key given twice, a value of the wrong type or an
// unknown step name fail with the reader's text (line and column); unknown
// keys are ignored and absent ones take their defaults.
tavrik_common::Result<Progress> read_progress(std::string_view text);

// Writes the record through the state files' atomic writer.
tavrik_common::VoidResult save_progress(const std::filesystem::path& path, const Progress& progress);

// What reading the file at start found.
struct NoFile {};
struct Unreadable {
    // The system's text, or the reader's.
    std::string message;
};
using ProgressFile = std::variant<NoFile, Unreadable, Progress>;
// Any thread.
ProgressFile load_progress(const std::filesystem::path& path);

} // namespace tavrik_desktop::workspace::onboarding
