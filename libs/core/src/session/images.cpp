#include "tavrik_core/images.h"

#include "tavrik_common/json.h"
#include "tavrik_common/random.h"
#include "tavrik_common/unicode.h"
#include "tavrik_markdown/markdown.h"
#include "tavrik_notebook/notebook.h"
#include "tavrik_platform/file.h"
#include "tavrik_platform/fs.h"

#include <algorithm>
#include <array>

namespace tavrik_core::images {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;
using tavrik_common::VoidResult;

namespace {

constexpr std::array<std::string_view, 11> EXTENSIONS = {
    "png", "jpg", "gif", "tif", "bmp", "jpeg", "webp", "avif", "heic", "heif", "tiff",
};

constexpr std::string_view COVER_PREFIX = "<!-- tavrik:cover ";
constexpr std::string_view COMMENT_END = " -->";
// The start of an image being written; see store().
constexpr std::string_view TEMPORARY_PREFIX = ".image-";

// Makes one folder, or accepts an existing real folder. A link is refused
// even when it leads to a folder: images must stay inside the notebook.
VoidResult ensure_folder(const std::filesystem::path& path)
{
    auto made = tavrik_platform::make_directory(path);
    if (made)
        return {};
    if (made.error().kind != ErrorKind::AlreadyExists)
        return made;
    auto status = TAVRIK_TRY(tavrik_platform::status_no_follow(path));
    if (!status.is_directory())
        return make_error(ErrorKind::InvalidInput, "Images require regular notebook folders");
    return {};
}

// One line of a note: `text` without its line feed and a carriage return
// before it, `whole` with them.
struct NoteLine {
    std::string_view text;
    std::string_view whole;
};

// Calls `visit(line, in_header)` for each line in order.
template<typename Visit>
void for_each_line(std::string_view note, Visit&& visit)
{
    bool in_header = true;
    std::size_t start = 0;
    while (start < note.size()) {
        std::size_t feed = note.find('\n', start);
        std::size_t end = feed == std::string_view::npos ? note.size() : feed + 1;
        std::string_view whole = note.substr(start, end - start);
        std::string_view text = whole;
        if (text.ends_with('\n')) {
            text.remove_suffix(1);
            if (text.ends_with('\r'))
                text.remove_suffix(1);
        }
        if (in_header && !text.starts_with(tavrik_markdown::COMMENT_PREFIX) && !tavrik_common::unicode::is_blank(text))
            in_header = false;
        if (!visit(NoteLine { text, whole }, in_header))
            return;
        start = end;
    }
}

bool valid_name(std::string_view name)
{
    // NUL would cut the name short wherever it becomes a file path, and a
    // name that is not UTF-8 makes a cover line no reader accepts.
    return !name.empty() && !name.starts_with('.') && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos
        && tavrik_common::unicode::valid_utf8(name);
}

std::optional<std::string> cover_of(std::string_view line)
{
    if (line.size() < COVER_PREFIX.size() + COMMENT_END.size() || !line.ends_with(COMMENT_END))
        return std::nullopt;
    std::string_view json = line.substr(COVER_PREFIX.size(), line.size() - COVER_PREFIX.size() - COMMENT_END.size());
    auto value = tavrik_common::parse_json(json);
    if (!value || !value->is_object())
        return std::nullopt;
    auto image = value->find("image");
    if (image == value->end() || !image->is_string())
        return std::nullopt;
    const auto& name = image->get_ref<const std::string&>();
    if (!valid_name(name))
        return std::nullopt;
    return std::string(LINK_PREFIX) + name;
}

} // namespace

Result<std::string> store(const std::filesystem::path& root, std::string_view extension, std::string_view bytes)
{
    const bool accepted = std::find(EXTENSIONS.begin(), EXTENSIONS.end(), extension) != EXTENSIONS.end();
    if (!accepted || bytes.empty() || bytes.size() > MAX_IMAGE_BYTES)
        return make_error(ErrorKind::InvalidInput, "Invalid image");

    const auto metadata = root / tavrik_notebook::managed::METADATA_FOLDER;
    TAVRIK_TRY(ensure_folder(metadata));
    const auto folder = metadata / tavrik_notebook::managed::IMAGES;
    TAVRIK_TRY(ensure_folder(folder));

    // The picture is written under a temporary name and moved to its own
    // only when whole and on disk, so that a process killed mid-write leaves
    // no cut picture under an image name for the editor or sync to pick up.
    // The temporary's dot prefix and missing picture extension keep it out
    // of the asset scheme.
    auto temporary = TAVRIK_TRY(tavrik_platform::create_temporary(folder, TEMPORARY_PREFIX));
    VoidResult written = temporary.file.write_all(bytes);
    if (written)
        written = temporary.file.sync();
    if (written)
        written = temporary.file.close();
    const std::string name = "image-" + tavrik_common::uuid_v4_simple() + "." + std::string(extension);
    if (written)
        written = tavrik_platform::rename_no_replace(temporary.path, folder / name);
    if (!written) {
        (void)tavrik_platform::remove_file(temporary.path);
        return std::move(written).error();
    }
    return std::string(LINK_PREFIX) + name;
}

std::optional<std::string> cover(std::string_view text)
{
    std::optional<std::string> found;
    for_each_line(text, [&](const NoteLine& line, bool in_header) {
        if (!in_header)
            return false;
        if (!line.text.starts_with(COVER_PREFIX))
            return true;
        found = cover_of(line.text);
        return false;
    });
    return found;
}

Result<std::string> set_cover(std::string_view text, std::optional<std::string_view> name)
{
    if (name && !valid_name(*name))
        return make_error(ErrorKind::InvalidInput, "Invalid cover image name");

    std::string result;
    if (name) {
        tavrik_common::Json object = tavrik_common::Json::object();
        object["v"] = 1;
        object["image"] = std::string(*name);
        // Dashes are escaped so that no "--" or "-->" in a name ends the
        // comment early for a Markdown reader; the JSON reads back the same.
        result += COVER_PREFIX;
        result += tavrik_common::write_comment_json(object);
        result += COMMENT_END;
        result += '\n';
    }
    result.reserve(result.size() + text.size());
    for_each_line(text, [&](const NoteLine& line, bool in_header) {
        if (!(in_header && line.text.starts_with(COVER_PREFIX)))
            result += line.whole;
        return true;
    });
    return result;
}

} // namespace tavrik_core::images
