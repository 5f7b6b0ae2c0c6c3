#include "tavrik_desktop/workspace/web_editor/images.h"

#include "avif_decoder.h"

#include "tavrik_common/digest.h"
#include "tavrik_common/unicode.h"
#include "tavrik_core/images.h"
#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "tavrik_notebook/path.h"
#include "tavrik_platform/file.h"

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>

#include <algorithm>
#include <array>
#include <optional>

namespace tavrik_desktop::workspace::web_editor {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;

namespace {

static_assert(MAX_IMAGE_BYTES == tavrik_core::images::MAX_IMAGE_BYTES);
static_assert(MAX_UPLOAD_BASE64 == (MAX_IMAGE_BYTES + 2) / 3 * 4);

bool has_at(std::string_view bytes, std::size_t offset, std::string_view expected)
{
    return bytes.size() >= offset + expected.size() && bytes.substr(offset, expected.size()) == expected;
}

// The extension of the format whose signature `bytes` begin with, tested in
// a fixed order; none for anything else (HEIC and HEIF included, which the
// asset scheme serves but nothing here can decode).
std::optional<std::string_view> recognised_extension(std::string_view bytes)
{
    using namespace std::string_view_literals;
    if (has_at(bytes, 0, "\x89PNG\r\n\x1a\n"sv))
        return "png";
    if (has_at(bytes, 0, "\xff\xd8\xff"sv))
        return "jpg";
    if (bytes.size() >= 6 && has_at(bytes, 0, "GIF8") && (bytes[4] == '7' || bytes[4] == '9') && bytes[5] == 'a')
        return "gif";
    if (bytes.size() >= 12 && has_at(bytes, 0, "RIFF") && has_at(bytes, 8, "WEBP"))
        return "webp";
    if (bytes.size() >= 12 && has_at(bytes, 4, "ftypavi") && (bytes[11] == 'f' || bytes[11] == 's'))
        return "avif";
    if (has_at(bytes, 0, "BM"))
        return "bmp";
    if (has_at(bytes, 0, "MM\x00\x2a"sv) || has_at(bytes, 0, "II\x2a\x00"sv))
        return "tiff";
    return std::nullopt;
}

tavrik_common::Error library_error(const QString& text)
{
    return make_error(ErrorKind::Other, text.toStdString());
}

Result<std::string> store_locked(const std::filesystem::path& root, std::string_view extension, std::string_view bytes)
{
    auto guard = sync::lock_notebook_io();
    return tavrik_core::images::store(root, extension, bytes);
}

// A reader over `bytes`, which must outlive it, that guesses the format from
// the content. Phone photos carry their orientation as metadata; applying it
// here keeps them upright once the metadata is gone from the re-encoded file.
struct MemoryReader {
    explicit MemoryReader(std::string_view bytes)
        : data(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())))
        , buffer(&data)
    {
        buffer.open(QIODevice::ReadOnly);
        reader.setDecideFormatFromContent(true);
        reader.setAutoTransform(true);
        reader.setDevice(&buffer);
    }
    QByteArray data;
    QBuffer buffer;
    QImageReader reader;
};

Result<QSize> read_dimensions(std::string_view bytes, std::string_view extension)
{
    if (extension == "avif")
        return avif::read_size(bytes);
    MemoryReader memory(bytes);
    QSize size = memory.reader.size();
    if (size.isValid())
        return size;
    // An unreadable header leaves the reader without an error of its own
    // ("Unknown error"); Qt's text for unreadable data says what happened.
    if (memory.reader.error() == QImageReader::UnknownError)
        return library_error(QCoreApplication::translate("QImageReader", "Unable to read image data"));
    return library_error(memory.reader.errorString());
}

Result<QImage> decode(std::string_view bytes, std::string_view extension, QSize header)
{
    if (extension == "avif")
        return avif::decode(bytes);
    MemoryReader memory(bytes);
    // Qt's default ceiling is below what the largest accepted picture needs
    // at 16 bits per channel; the dimensions have passed the size rule, so
    // allow exactly that much.
    const std::int64_t needed = std::int64_t(header.width()) * header.height() * 8;
    const int megabytes = static_cast<int>(needed / (1024 * 1024)) + 1;
    memory.reader.setAllocationLimit(std::max(memory.reader.allocationLimit(), megabytes));
    QImage image;
    if (!memory.reader.read(&image))
        return library_error(memory.reader.errorString());
    return image;
}

Result<QByteArray> encode(const QImage& image, const char* format, int quality)
{
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0)
        writer.setQuality(quality);
    if (!writer.write(image))
        return library_error(writer.errorString());
    buffer.close();
    return encoded;
}

// The stem of the last component of `name`: without its last extension, a
// leading dot belonging to the stem. None for an empty name, "." or "..".
std::string_view file_stem(std::string_view name)
{
    if (auto slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return {};
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return name;
    return name.substr(0, dot);
}

tavrik_common::Json error_answer(std::string_view text)
{
    tavrik_common::Json answer = tavrik_common::Json::object();
    answer["error"] = std::string(text);
    return answer;
}

} // namespace

QImage flatten_onto_white(QImage image)
{
    // In place where Qt can: the largest picture is 200 MB as RGBA, and a
    // converted copy beside it would double that.
    image.convertTo(QImage::Format_RGBA8888);
    QImage rgb(image.size(), QImage::Format_RGB888);
    if (rgb.isNull() || image.isNull())
        return QImage();
    const int width = image.width();
    for (int y = 0; y < image.height(); ++y) {
        const uchar* from = image.constScanLine(y);
        uchar* to = rgb.scanLine(y);
        for (int x = 0; x < width; ++x, from += 4, to += 3) {
            const unsigned alpha = from[3];
            for (int channel = 0; channel < 3; ++channel)
                to[channel] = static_cast<uchar>((from[channel] * alpha + (255 - alpha) * 255 + 127) / 255);
        }
    }
    return rgb;
}

Result<std::string> store_image(const std::filesystem::path& root, std::string_view bytes, ImageCompression compression)
{
    if (bytes.size() > MAX_IMAGE_BYTES)
        return make_error(ErrorKind::InvalidInput, std::string(TOO_LARGE));
    const auto extension = recognised_extension(bytes);
    if (!extension)
        return make_error(ErrorKind::InvalidInput, std::string(UNSUPPORTED_FORMAT));
    if (compression == ImageCompression::Original)
        return store_locked(root, *extension, bytes);

    // The header's dimensions decide before any pixel is allocated.
    const QSize header = TAVRIK_TRY(read_dimensions(bytes, *extension));
    const std::int64_t width = header.width();
    const std::int64_t height = header.height();
    if (width > MAX_SIDE || height > MAX_SIDE || width * height > MAX_PIXELS)
        return make_error(ErrorKind::InvalidInput, std::string(TOO_MANY_PIXELS));

    QByteArray encoded;
    std::string_view new_extension;
    {
        QImage picture = TAVRIK_TRY(decode(bytes, *extension, header));
        if (compression == ImageCompression::Png) {
            encoded = TAVRIK_TRY(encode(picture, "png", -1));
            new_extension = "png";
        } else {
            // The decoded picture goes while the JPEG is made.
            QImage flat = flatten_onto_white(std::move(picture));
            if (flat.isNull())
                return make_error(ErrorKind::Other, "Out of memory");
            encoded = TAVRIK_TRY(encode(flat, "jpeg", compression == ImageCompression::JpegHigh ? 85 : 65));
            new_extension = "jpg";
        }
    }
    return store_locked(root, new_extension, std::string_view(encoded.constData(), static_cast<std::size_t>(encoded.size())));
}

tavrik_common::Json import_image(const std::filesystem::path& root, const tavrik_notebook::path::NotebookPath& note,
    std::string_view name, std::string_view data, ImageCompression compression)
{
    if (data.size() > MAX_UPLOAD_BASE64)
        return error_answer(TOO_LARGE);
    // Padding is required: the decoder would take unpadded text too.
    if (data.size() % 4 != 0)
        return error_answer(DAMAGED_UPLOAD);
    auto bytes = tavrik_common::base64_decode(data);
    if (!bytes)
        return error_answer(DAMAGED_UPLOAD);
    auto link = store_image(root, *bytes, compression);
    if (!link)
        return error_answer(link.error().message);

    std::string src;
    const std::size_t depth = note.parent_path().components().size();
    for (std::size_t i = 0; i < depth; ++i)
        src += "../";
    src += *link;
    // The answer is written as JSON, which holds UTF-8 only.
    std::string_view stem = file_stem(name);
    if (stem.empty() || !tavrik_common::unicode::valid_utf8(stem))
        stem = DEFAULT_ALT;

    tavrik_common::Json answer = tavrik_common::Json::object();
    answer["src"] = std::move(src);
    answer["alt"] = std::string(stem);
    return answer;
}

Result<std::string> read_image_file(const std::filesystem::path& picked)
{
    // A FIFO or a device is refused here rather than blocking the worker.
    auto file = TAVRIK_TRY(tavrik_platform::open_regular(picked));
    std::string bytes;
    // A file over the limit is read one byte past it, which store_image
    // refuses, and no further.
    while (bytes.size() < MAX_COVER_READ) {
        const std::size_t start = bytes.size();
        const std::size_t chunk = std::min<std::size_t>(MAX_COVER_READ - start, 1 << 20);
        bytes.resize(start + chunk);
        const std::size_t got = TAVRIK_TRY(file.read_some(std::span<char>(bytes.data() + start, chunk)));
        bytes.resize(start + got);
        if (got == 0)
            break;
    }
    return bytes;
}

Result<std::string> store_cover_file(const std::filesystem::path& picked, const std::filesystem::path& root,
    ImageCompression compression)
{
    const std::string bytes = TAVRIK_TRY(read_image_file(picked));
    return store_image(root, bytes, compression);
}

} // namespace tavrik_desktop::workspace::web_editor
