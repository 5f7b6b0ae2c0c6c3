/*
 * Turns AVIF bytes into either a size or an RGBA picture. Both public functions begin with
 * parse(), which gives a decoder whose header has been read; read_size() stops there, while
 * decode() goes on to the first frame and has libavif convert it straight into the memory of the
 * QImage it returns. A failure at any step leaves as libavif's own text through failure(), and the
 * decoder is freed on every way out.
 */
#include "avif_decoder.h"

#include <avif/avif.h>

#include <memory>
#include <string>

namespace tavrik_desktop::workspace::web_editor::avif {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;

namespace {

struct DecoderDeleter {
    void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
};
using Decoder = std::unique_ptr<avifDecoder, DecoderDeleter>;

tavrik_common::Error failure(avifResult result)
{
    return make_error(ErrorKind::Other, avifResultToString(result));
}

// A decoder over `bytes` (which must outlive it) with its header parsed.
tavrik_common::Result<Decoder> parse(std::string_view bytes)
{
    Decoder decoder(avifDecoderCreate());
    if (!decoder)
        return failure(AVIF_RESULT_OUT_OF_MEMORY);
    // The notebook keeps the picture itself; its metadata is not needed to
    // turn it into pixels.
    decoder->ignoreExif = AVIF_TRUE;
    decoder->ignoreXMP = AVIF_TRUE;
    avifResult result = avifDecoderSetIOMemory(decoder.get(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (result == AVIF_RESULT_OK)
        result = avifDecoderParse(decoder.get());
    if (result != AVIF_RESULT_OK)
        return failure(result);
    return decoder;
}

} // namespace

tavrik_common::Result<QSize> read_size(std::string_view bytes)
{
    auto decoder = TAVRIK_TRY(parse(bytes));
    // Parsing has already filled in the width and height, so no frame is decoded for them.
    return QSize(static_cast<int>(decoder->image->width), static_cast<int>(decoder->image->height));
}

tavrik_common::Result<QImage> decode(std::string_view bytes)
{
    auto decoder = TAVRIK_TRY(parse(bytes));
    avifResult result = avifDecoderNextImage(decoder.get());
    if (result != AVIF_RESULT_OK)
        return failure(result);

    avifImage* picture = decoder->image;
    QImage image(static_cast<int>(picture->width), static_cast<int>(picture->height), QImage::Format_RGBA8888);
    if (image.isNull())
        return failure(AVIF_RESULT_OUT_OF_MEMORY);
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, picture);
    // Format and depth must match Format_RGBA8888, four bytes a pixel with alpha not multiplied
    // in, because libavif writes directly into the QImage.
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = 8;
    rgb.pixels = image.bits();
    rgb.rowBytes = static_cast<uint32_t>(image.bytesPerLine());
    result = avifImageYUVToRGB(picture, &rgb);
    if (result != AVIF_RESULT_OK)
        return failure(result);
    return image;
}

} // namespace tavrik_desktop::workspace::web_editor::avif
