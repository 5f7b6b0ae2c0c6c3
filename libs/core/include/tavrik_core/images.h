// Images of a notebook and the cover picture of a note. Every image is a
// file "image-<32 hex digits of a random UUID>.<extension>" in the notebook's
// ".tavrik/images" folder; notes refer to it by the relative link
// ".tavrik/images/" + the file name. A note's cover is one metadata line in
// its header (the run of blank lines and "<!-- tavrik:" lines at its top):
//   <!-- tavrik:cover {"v":1,"image":"<file name>"} -->
//
// Plain functions without state; only store() touches the disk, on the
// caller's thread, with the notebook I/O lock held by the caller.
#pragma once

#include "tavrik_common/result.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrik_core::images {

using tavrik_common::Result;

// The link prefix of every image, with forward slashes.
inline constexpr std::string_view LINK_PREFIX = ".tavrik/images/";
// The largest image store() takes: 50 MiB.
inline constexpr std::size_t MAX_IMAGE_BYTES = 52428800;

// Writes `bytes` as a new image file and gives its link. `extension` is
// compared exactly: "png", "jpg", "gif", "tif", "bmp", "jpeg", "webp",
// "avif", "heic", "heif" or "tiff" (callers pass lower case).
// Creates ".tavrik" and its "images" folder when missing; never replaces a
// file. The picture is written and flushed under a temporary ".image-…"
// name in the images folder and then moved to its own name, so that an
// image name never shows a partial picture.
// Errors: invalid input "Invalid image" for another extension or a size
// outside 1 to MAX_IMAGE_BYTES (nothing is created); invalid input "Images
// require regular notebook folders" when either folder is a file or a link;
// the platform's error of a failed creation, write, flush or move, after
// which no part of the image is left behind.
Result<std::string> store(const std::filesystem::path& root, std::string_view extension, std::string_view bytes);

// The link of the note's cover, or none: the first cover line of the header
// decides, and a malformed one (not JSON, no valid "image" name) gives none.
std::optional<std::string> cover(std::string_view text);

// The note with `name` as its cover: the new cover line first, then the old
// text with the header's cover lines removed and every other line byte for
// byte. Without a name, only the removal. Invalid input "Invalid cover image
// name" for a name that is empty, starts with ".", holds "/", "\" or NUL,
// or is not UTF-8.
Result<std::string> set_cover(std::string_view text, std::optional<std::string_view> name);

} // namespace tavrik_core::images
