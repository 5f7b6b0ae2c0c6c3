// Pictures entering a notebook from the editor pages and the canvas: one
// routine, store_image(), checks the bytes, recognises the format by its
// signature, re-encodes the picture as the user's image-compression setting
// asks, and writes it into the notebook's ".tavrik/images" folder under the
// notebook I/O lock. The page's upload and the note cover go through it.
//
// Everything here blocks on decoding, encoding and disk writes: call it from
// a background thread, never from the UI thread. No shared state apart from
// the notebook I/O lock, which is held around the final write only.
#pragma once

#include "tavrik_common/json.h"
#include "tavrik_common/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

class QImage;

namespace tavrik_desktop::preferences {
enum class ImageCompression : std::uint8_t;
}

namespace tavrik_notebook::path {
class NotebookPath;
}

namespace tavrik_desktop::workspace::web_editor {

using preferences::ImageCompression;
using tavrik_common::Result;

// Limits, all inclusive maxima.
inline constexpr std::size_t MAX_IMAGE_BYTES = 52428800;
// The padded Base64 length of MAX_IMAGE_BYTES.
inline constexpr std::size_t MAX_UPLOAD_BASE64 = 69905068;
// One byte more than a picture may hold, so that a larger cover file fails
// the size rule without being read whole.
inline constexpr std::size_t MAX_COVER_READ = MAX_IMAGE_BYTES + 1;
// Re-encoding only: each side, and the area.
inline constexpr std::int64_t MAX_SIDE = 20000;
inline constexpr std::int64_t MAX_PIXELS = 50000000;

// The texts of the refusals, passed to the page or the error line as they are.
inline constexpr std::string_view TOO_LARGE = "Obraz jest zbyt duży";
inline constexpr std::string_view UNSUPPORTED_FORMAT = "Nieobsługiwany format obrazu";
inline constexpr std::string_view TOO_MANY_PIXELS = "Obraz ma zbyt duże wymiary.";
inline constexpr std::string_view DAMAGED_UPLOAD = "Uszkodzony obraz";
// The alternative text of an upload whose name gives no stem.
inline constexpr std::string_view DEFAULT_ALT = "Obraz";

// Stores a picture in the notebook at `root` and gives its notebook-relative
// link, ".tavrik/images/image-<32 hex digits>.<extension>". The format is
// recognised by its leading bytes (PNG, JPEG, GIF, WebP, AVIF, BMP, TIFF).
// With Original the bytes are stored as they are, without decoding; the
// other settings decode the picture and store it again as PNG, or flattened
// onto white as JPEG of quality 85 (JpegHigh) or 65 (JpegSmall).
// Errors, each carrying the text to show: TOO_LARGE above MAX_IMAGE_BYTES,
// UNSUPPORTED_FORMAT for unknown leading bytes, TOO_MANY_PIXELS (re-encoding
// only) for a side over MAX_SIDE or an area over MAX_PIXELS, read from the
// header before any pixel is decoded; the image library's text when the
// header, the picture or the encoding fails; tavrik_core::images::store's
// error otherwise. Nothing is written unless the result is a link.
Result<std::string> store_image(const std::filesystem::path& root, std::string_view bytes,
    ImageCompression compression);

// The answer to the note page's upload of `data` (Base64) named `name` for
// the note at `note`: {"src": <the link relative to the note's folder>,
// "alt": <the name's stem, or DEFAULT_ALT>} on success, {"error": <text>}
// otherwise (TOO_LARGE over MAX_UPLOAD_BASE64 characters, DAMAGED_UPLOAD
// when the text is not canonical padded Base64, or store_image's error).
// Never fails.
tavrik_common::Json import_image(const std::filesystem::path& root, const tavrik_notebook::path::NotebookPath& note,
    std::string_view name, std::string_view data, ImageCompression compression);

// The bytes of a picked picture file: a regular file only (a FIFO or a
// device would block the reader for good), read up to MAX_COVER_READ bytes
// and no further. Errors: the I/O error's text when the file cannot be
// opened or read, "Not a regular file" otherwise.
Result<std::string> read_image_file(const std::filesystem::path& picked);

// The cover command's background step: read_image_file, then store_image.
// Errors: read_image_file's, otherwise store_image's.
Result<std::string> store_cover_file(const std::filesystem::path& picked, const std::filesystem::path& root,
    ImageCompression compression);

// `image` as 8-bit RGB composited over white: every channel of its 8-bit
// RGBA form becomes (c * a + (255 - a) * 255 + 127) / 255. The JPEG settings
// store this. A null image when memory runs out.
QImage flatten_onto_white(QImage image);

} // namespace tavrik_desktop::workspace::web_editor
