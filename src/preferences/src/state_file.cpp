/*
 * Replaces, parses and resets the small files of the configuration folder. Every write ends in
 * replace_state_file, which fills a temporary file beside the target and renames it over the
 * target, so the steps before the rename may fail without harming the old content. Parsing goes
 * through the common JSON reader, whose messages are taken apart and rebuilt so that each
 * recognised failure ends in a line and column. The reset works in two halves joined only by a
 * marker file: one call writes it, a later one deletes the listed files and the marker last.
 */
#include "tavrik_desktop/preferences/state_file.h"

#include "tavrik_common/unicode.h"
#include "tavrik_notebook/fs_ops.h"
#include "tavrik_platform/file.h"
#include "tavrik_platform/fs.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <optional>

namespace tavrik_desktop::preferences {

using tavrik_common::Error;
using tavrik_common::ErrorKind;
using tavrik_common::make_error;

namespace {

constexpr std::string_view RESET_MARKER = "reset-pending";
// "preferences.json" must stay first: apply_pending_reset swaps the first entry for the path it
// was given.
constexpr std::array<std::string_view, 6> RESET_FILES = { "preferences.json", "workspace.json", "onboarding.json",
    "feature-intros.json", "task-views.json", "pinned-notes.json" };

// Walks the value recursively and checks object keys as well as texts, since a key such as an
// account is user data too.
bool all_text_is_utf8(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::string:
        return tavrik_common::unicode::valid_utf8(value.get_ref<const std::string&>());
    case Json::value_t::array:
        for (const auto& element : value)
            if (!all_text_is_utf8(element))
                return false;
        return true;
    case Json::value_t::object:
        for (auto it = value.begin(); it != value.end(); ++it)
            if (!tavrik_common::unicode::valid_utf8(it.key()) || !all_text_is_utf8(it.value()))
                return false;
        return true;
    // Numbers, booleans and null hold no text, so they cannot fail.
    default:
        return true;
    }
}

std::string at_position(std::string message, tavrik_common::TextPosition position)
{
    return message + " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
}

// Reads a decimal number at the front of `text` and drops it.
std::optional<std::size_t> take_number(std::string_view& text)
{
    std::size_t value = 0;
    // from_chars takes no leading blank or plus sign and reports overflow as an error; in each
    // failing case `text` is left as it was.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data())
        return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

// Drops the prefix only on a match, so a caller can try another form on the same text after false.
bool take(std::string_view& text, std::string_view prefix)
{
    if (!text.starts_with(prefix))
        return false;
    text.remove_prefix(prefix.size());
    return true;
}

struct ReaderFailure {
    tavrik_common::TextPosition position;
    std::string what;
};

// nlohmann's parse error: "[json.exception.parse_error.101] parse error at
// line 1, column 5: syntax error while parsing value - <what>; last read:
// '<token>'", the token already cut to a short excerpt by parse_json.
std::optional<ReaderFailure> parse_reader_message(std::string_view message)
{
    constexpr std::string_view AT_LINE = "parse error at line ";
    if (!message.starts_with("[json.exception."))
        return std::nullopt;
    auto at = message.find(AT_LINE);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = message.substr(at + AT_LINE.size());
    auto line = take_number(rest);
    if (!line || !take(rest, ", column "))
        return std::nullopt;
    auto column = take_number(rest);
    if (!column || !take(rest, ": "))
        return std::nullopt;
    std::string what(rest);
    // Tested before the prefix is removed, because the reader reports a truncated document as a
    // syntax error too.
    if (what.find("unexpected end of input") != std::string::npos)
        what = "unexpected end of file";
    else if (take(rest, "syntax error while parsing value - "))
        what = std::string(rest);
    return ReaderFailure { { *line, *column }, std::move(what) };
}

// Where the first array or object opens that lies deeper than `limit`, in
// text the reader refused for its nesting. Strings are skipped whole, so
// brackets inside them do not count.
tavrik_common::TextPosition deepest_opening(std::string_view text, std::size_t limit)
{
    // With limit 2 the text [["[",[ gives the bracket at index 6: the first two raise the depth to
    // 2, the quoted one is skipped, and the last makes it 3.
    std::size_t depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            // A backslash skips the character after it, so an escaped quote does not end the
            // string. The loop stops on the closing quote and the outer loop steps past it.
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\')
                    ++i;
        } else if (c == '[' || c == '{') {
            // The depth is raised before the comparison, so an opening at exactly `limit` is still
            // allowed.
            if (++depth > limit)
                return tavrik_common::position_at(text, i);
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The guard above keeps a stray closing bracket from wrapping the unsigned depth round
            // to a huge number.
            --depth;
        }
    }
    return tavrik_common::position_at(text, text.size());
}

} // namespace

VoidResult replace_state_file(const std::filesystem::path& target, std::string_view bytes, Permissions permissions)
{
    auto folder = target.parent_path();
    // A path that ends in a slash has a parent but no file name, so it is refused here, before a
    // folder is made.
    if (folder.empty() || !target.has_filename())
        return make_error(ErrorKind::Other, std::string(NO_SETTINGS_FOLDER));
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return Error::from_errno(error.value());
    // rename() replaces a file without write bits; a state file the user
    // made read-only is meant to stay as it is.
    auto status = tavrik_platform::status_no_follow(target);
    // Checked by hand because rename() needs write permission on the folder, not on the file. A
    // target that does not exist yet has no status and passes.
    if (status && status->is_regular() && status->is_read_only())
        return Error::from_errno(EACCES);
    // The temporary file must lie in the target's own folder: a rename is atomic only within one
    // file system.
    auto file = TAVRIK_TRY(tavrik_notebook::fs_ops::AtomicFile::create(folder, ".tmp"));
    if (permissions == Permissions::Kept)
        TAVRIK_TRY(file.copy_permissions_from(target));
    TAVRIK_TRY(file.write(bytes));
    // Flushing comes before the rename; otherwise a power cut could leave the new name on a file
    // whose bytes never reached the disk.
    TAVRIK_TRY(file.sync());
    return std::move(file).replace(target);
}

VoidResult save_json(const std::filesystem::path& target, const Json& record)
{
    if (target.parent_path().empty())
        return make_error(ErrorKind::Other, std::string(NO_SETTINGS_FOLDER));
    // Runs before replace_state_file, so a bad text leaves neither a new folder nor a temporary
    // file behind.
    if (!all_text_is_utf8(record))
        return make_error(ErrorKind::InvalidData, "Settings text is not valid UTF-8");
    return replace_state_file(target, tavrik_common::write_pretty(record), Permissions::Fresh);
}

Result<Json> parse_state_json(std::string_view text)
{
    tavrik_common::ParseOptions options;
    options.reject_duplicate_keys = false; // found below, with their position
    auto parsed = tavrik_common::parse_json(text, options);
    if (!parsed) {
        const std::string& message = parsed.error().message;
        // These comparisons depend on the exact wording of parse_json. A byte-order mark can only
        // stand at the very start, hence the fixed position.
        if (message == "unexpected byte-order mark")
            return make_error(ErrorKind::InvalidData, at_position(message, { 1, 1 }));
        if (message == "nesting too deep")
            return make_error(ErrorKind::InvalidData,
                at_position(message, deepest_opening(text, tavrik_common::DEFAULT_MAX_DEPTH)));
        auto reader = parse_reader_message(message);
        if (!reader)
            return std::move(parsed).error();
        return make_error(ErrorKind::InvalidData, at_position(reader->what, reader->position));
    }
    // Looked for only once the text is known to be valid JSON; the position is that of the
    // repeated key, not of its first use.
    if (auto duplicate = tavrik_common::first_duplicate_key(text))
        return make_error(ErrorKind::InvalidData,
            at_position("duplicate field `" + tavrik_common::printable_excerpt(duplicate->key) + "`",
                duplicate->position));
    return std::move(parsed).value();
}

// The position is worked out from the text only when a value is refused, so a good file costs no
// extra scan. An empty pointer means the whole document.
Error JsonSource::refuse(const tavrik_common::JsonPointer& pointer, std::string message) const
{
    return make_error(ErrorKind::InvalidData,
        at_position(std::move(message), tavrik_common::json_value_position(text, pointer)));
}

VoidResult request_reset(const std::filesystem::path& preferences_path)
{
    if (preferences_path.parent_path().empty())
        return make_error(ErrorKind::Other, std::string(NO_SETTINGS_FOLDER));
    // Only the folder of the given path is used; the bytes do not matter to apply_pending_reset,
    // which tests for the marker's existence alone.
    return replace_state_file(preferences_path.parent_path() / RESET_MARKER, "true", Permissions::Fresh);
}

Result<bool> apply_pending_reset(const std::filesystem::path& preferences_path)
{
    auto folder = preferences_path.parent_path();
    auto marker = folder / RESET_MARKER;
    if (!TAVRIK_TRY(tavrik_platform::exists_no_follow(marker)))
        return false;
    for (auto name : RESET_FILES) {
        auto path = name == RESET_FILES.front() ? preferences_path : folder / name;
        auto removed = tavrik_platform::remove_file(path);
        // A missing file is no failure, which lets a reset that stopped halfway run again from the
        // top.
        if (!removed && removed.error().kind != ErrorKind::NotFound)
            return std::move(removed).error();
    }
    // The marker goes last: were it removed first, a failure in the loop would leave old files
    // with nothing to ask for another try.
    TAVRIK_TRY(tavrik_platform::remove_file(marker));
    return true;
}

std::optional<std::string> read_kept_file(const std::optional<std::filesystem::path>& path)
{
    if (!path)
        return std::nullopt;
    auto bytes = tavrik_platform::read_regular_file(*path);
    // The error is dropped, so a caller cannot tell a missing file from one that failed to read.
    if (!bytes)
        return std::nullopt;
    return std::move(bytes).value();
}

VoidResult set_aside_unreadable(const std::filesystem::path& path, std::optional<std::string>& unreadable)
{
    if (!unreadable)
        return {};
    auto current = tavrik_platform::read_regular_file(path);
    // An exact comparison of the bytes shows whether the file is still the one that failed to
    // parse.
    if (current && *current == *unreadable) {
        auto copy = path;
        // += appends to the file name itself, so "workspace.json" becomes
        // "workspace.json.unreadable" in the same folder.
        copy += UNREADABLE_SUFFIX;
        if (auto copied = replace_state_file(copy, *unreadable, Permissions::Fresh); !copied)
            return copied;
    }
    // Also reached when the file has changed or can no longer be read, so a later call returns at
    // once.
    unreadable.reset();
    return {};
}

} // namespace tavrik_desktop::preferences
