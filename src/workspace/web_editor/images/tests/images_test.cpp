/*
 * Exercises storing, uploading and cover import against a real folder on disk. The helpers before
 * the class build pictures in memory, with Qt's writers or libavif's encoder where these will do
 * and byte by byte where a GIF, a bare PNG header or an Exif block is needed. The tests pass them
 * to the public functions and then look at the link, the file behind it or the text of the
 * refusal. A function with a "_data" partner runs once for each row the partner adds, fetching the
 * columns by name. init() runs before each of these runs, so a count of stored files covers the
 * current row alone.
 */
#include "tavrik_desktop/workspace/web_editor/images.h"

#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "tavrik_notebook/path.h"
#include "tavrik_platform/fault_injection.h"

#include <QtCore/QBuffer>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>
#include <QtTest/QTest>

#include <avif/avif.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tavrik_desktop::workspace::web_editor;
using tavrik_desktop::preferences::ImageCompression;
using tavrik_notebook::NotebookPath;
namespace fs = std::filesystem;

// QTest columns travel as QVariant values, so both types have to be known to Qt's metatype system
// before addColumn and QFETCH can use them.
Q_DECLARE_METATYPE(ImageCompression)
Q_DECLARE_METATYPE(std::string)

namespace {

// The explicit length keeps the zero bytes that picture data contains; a conversion from a bare
// pointer would stop at the first one.
std::string bytes_of(const QByteArray& data) { return std::string(data.constData(), static_cast<std::size_t>(data.size())); }

// Writes `image` with Qt's writer for `format` at its default quality. A failure ends the whole
// run, since a test fed with an empty picture would prove nothing.
std::string encoded(const QImage& image, const char* format)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image))
        qFatal("cannot write %s: %s", format, qPrintable(writer.errorString()));
    return bytes_of(data);
}

// An AVIF picture made with libavif's own encoder, lossless so that colours
// can be compared.
std::string encoded_avif(const QImage& source)
{
    // The pixels must lie in memory as R, G, B, A, the layout named to libavif below. This copy
    // has to live until the conversion to planes is done, because only a pointer to it is handed
    // over.
    const QImage rgba = source.convertToFormat(QImage::Format_RGBA8888);
    avifImage* image = avifImageCreate(rgba.width(), rgba.height(), 8, AVIF_PIXEL_FORMAT_YUV444);
    image->yuvRange = AVIF_RANGE_FULL;
    // The identity matrix keeps the colour channels as they are instead of turning them into luma
    // and chroma, a step that rounds. It goes together with 4:4:4, where no plane is reduced in
    // resolution, and with the full value range.
    image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_IDENTITY;
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    // The struct's pointer is not const because the same struct serves conversion in both
    // directions; going from RGB to planes only reads through it.
    rgb.pixels = const_cast<uint8_t*>(rgba.constBits());
    rgb.rowBytes = static_cast<uint32_t>(rgba.bytesPerLine());
    if (avifImageRGBToYUV(image, &rgb) != AVIF_RESULT_OK)
        qFatal("cannot convert to YUV");
    avifEncoder* encoder = avifEncoderCreate();
    // The speed setting costs file size here, not exactness: the quantizers below stay lossless
    // for colour and alpha.
    encoder->speed = AVIF_SPEED_FASTEST;
    encoder->minQuantizer = encoder->maxQuantizer = AVIF_QUANTIZER_LOSSLESS;
    encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
    avifRWData output = AVIF_DATA_EMPTY;
    const avifResult result = avifEncoderWrite(encoder, image, &output);
    if (result != AVIF_RESULT_OK)
        qFatal("cannot encode AVIF: %s", avifResultToString(result));
    // Copied out before the output buffer, which the encoder allocated, is released.
    std::string bytes(reinterpret_cast<const char*>(output.data), output.size);
    avifRWDataFree(&output);
    avifEncoderDestroy(encoder);
    avifImageDestroy(image);
    return bytes;
}

// A GIF of an image with at most four colours. Qt reads GIF but does not
// write it. The picture data is LZW without compression: a clear code after
// every two pixels keeps the codes three bits wide.
std::string encoded_gif(const QImage& image)
{
    // Colours get their index in the order in which they first appear, row by row from the top
    // left.
    QList<QRgb> palette;
    std::vector<int> indices;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // Alpha is forced to 255 so that pixels differing in alpha alone share one entry; the
            // file written here carries no transparency.
            const QRgb colour = image.pixel(x, y) | 0xFF000000u;
            qsizetype index = palette.indexOf(colour);
            if (index < 0) {
                index = palette.size();
                palette.append(colour);
            }
            indices.push_back(static_cast<int>(index));
        }
    if (palette.size() > 4)
        qFatal("more than four colours");
    // The table must have exactly the four entries that the screen descriptor announces. A picture
    // of two colours gets two black ones added that no pixel refers to.
    palette.resize(4, qRgb(0, 0, 0));

    // GIF stores its 16-bit numbers with the low byte first: a width of 48 is written as 48, 0.
    auto le16 = [](std::string& out, int value) {
        out.push_back(static_cast<char>(value & 0xFF));
        out.push_back(static_cast<char>((value >> 8) & 0xFF));
    };
    std::string gif = "GIF89a";
    le16(gif, image.width());
    le16(gif, image.height());
    // 0x91 has its top bit set for a global table, and its low three bits hold 1, which means
    // 2^(1+1) = 4 entries. The length is given because the string contains zeros.
    gif += std::string("\x91\0\0", 3); // a global table of four colours
    for (QRgb colour : palette) {
        gif.push_back(static_cast<char>(qRed(colour)));
        gif.push_back(static_cast<char>(qGreen(colour)));
        gif.push_back(static_cast<char>(qBlue(colour)));
    }
    // The image descriptor: the frame starts at 0, 0 and covers the whole screen, and the zero
    // flag byte means no table of its own and no interlacing.
    gif.push_back(',');
    le16(gif, 0);
    le16(gif, 0);
    le16(gif, image.width());
    le16(gif, image.height());
    gif.push_back('\0');
    // With a minimum code size of 2, codes 0 to 3 are colours, 4 clears the table and 5 ends the
    // data, so the first codes are three bits wide.
    gif.push_back('\2'); // minimum code size

    std::string packed;
    std::uint32_t bits = 0;
    int count = 0;
    // Appends a three-bit code, filling bytes from their low end. The codes 4, 1, 1 give 4 + (1 <<
    // 3) + (1 << 6) = 76 in nine bits: the byte 0x4C goes out and one zero bit waits for the next
    // code.
    auto put = [&](int code) {
        bits |= static_cast<std::uint32_t>(code) << count;
        count += 3;
        while (count >= 8) {
            packed.push_back(static_cast<char>(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
    };
    constexpr int CLEAR = 4;
    constexpr int END = 5;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        // After a clear the first pixel adds no table entry and the second adds entry 6. A third
        // would add entry 7 and make a decoder read the following code as four bits wide, so the
        // clear has to come before it.
        if (i % 2 == 0)
            put(CLEAR);
        put(indices[i]);
    }
    put(END);
    // The last few bits go out as a byte of their own, its upper bits zero.
    if (count > 0)
        packed.push_back(static_cast<char>(bits & 0xFF));
    // GIF splits the data into blocks of at most 255 bytes, each after its length byte. The 48 x
    // 24 test picture makes 1152 pixels, 576 clears and one end code, which is 5187 bits or 649
    // bytes, stored in blocks of 255, 255 and 139.
    for (std::size_t at = 0; at < packed.size(); at += 255) {
        const std::size_t length = std::min<std::size_t>(255, packed.size() - at);
        gif.push_back(static_cast<char>(length));
        gif += packed.substr(at, length);
    }
    // A block of length zero closes the picture data, and the semicolon closes the file.
    gif.push_back('\0');
    gif.push_back(';');
    return gif;
}

// The CRC-32 that PNG puts after a chunk, computed bit by bit from the low end, starting with all
// ones and inverted at the end. It has to be right, or a reader would refuse the hand-made header
// for its checksum and not for what the test is about.
std::uint32_t crc32(std::string_view bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        // The subtraction gives a mask: all ones when the lowest bit is set, zero when it is not.
        // The polynomial is thus applied only for a set bit, without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// Appends `value` with its highest byte first, the order of PNG and of an Exif block marked "MM":
// 8 becomes 00 00 00 08.
void append_be32(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Appends a PNG chunk given as its four-letter type followed by its data. The length field counts
// the data alone, while the checksum covers the type too: the 17 bytes of an IHDR chunk are
// announced as 13, and a bare "IEND" as 0. `chunk` must hold at least the four letters, or the
// subtraction wraps round.
void append_chunk(std::string& png, std::string chunk)
{
    append_be32(png, static_cast<std::uint32_t>(chunk.size() - 4));
    png += chunk;
    append_be32(png, crc32(chunk));
}

// A PNG claiming the given size without any picture data: readable up to
// its dimensions, never decodable.
std::string png_header(std::uint32_t width, std::uint32_t height)
{
    std::string header = "IHDR";
    append_be32(header, width);
    append_be32(header, height);
    header += std::string("\x08\x06\x00\x00\x00", 5); // 8-bit RGBA, no interlace
    std::string png("\x89PNG\r\n\x1a\n", 8);
    append_chunk(png, header);
    // The empty IDAT marks the point where the header ends for a reader, which can then report the
    // size. Decoding finds no data in it and fails.
    append_chunk(png, "IDAT");
    append_chunk(png, "IEND");
    return png;
}

// A picture with every kind of pixel the tests look at: opaque red on the
// left half, fully transparent on the right half.
QImage half_transparent(int width = 64, int height = 32)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    // Fully transparent here also means black underneath, so a re-encoding that simply dropped
    // alpha would turn the right half black instead of white.
    image.fill(Qt::transparent);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width / 2; ++x)
            image.setPixelColor(x, y, QColor(200, 30, 40));
    return image;
}

// A yellow left quarter, 12 of 48 columns, on blue. Two colours fit the four that encoded_gif()
// allows, and having no alpha makes the picture usable for formats without it.
QImage opaque_picture()
{
    QImage image(48, 24, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 12; ++x)
            image.setPixelColor(x, y, QColor(250, 220, 40));
    return image;
}

// Decodes stored bytes with Qt, recognising the format by content. The bytes are wrapped rather
// than copied, which holds because decoding ends before the call returns. Undecodable data gives a
// null image, which then fails the callers' size comparison.
QImage decoded(const std::string& bytes)
{
    QImage image;
    image.loadFromData(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return image;
}

// Compares red, green and blue, each within `tolerance`. Alpha is ignored, so a test that cares
// about it has to check it separately.
bool near(QColor actual, QColor expected, int tolerance)
{
    return std::abs(actual.red() - expected.red()) <= tolerance && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance;
}

// A file that cannot be opened reads as an empty string, so comparing it with the expected picture
// bytes fails instead of throwing.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary that is closed at the end of the statement, so the file is complete
// when the function returns.
void write_file(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The shape of a link: the images folder, "image-", exactly 32 lowercase hex digits and an
// extension, which is captured. It is anchored at both ends, so a leading "../" or an absolute
// path does not match.
const QRegularExpression LINK_FORM(QString::fromUtf8(R"(^\.tavrik/images/image-[0-9a-f]{32}\.(\w+)$)"));

// Gives the extension of a well-formed link. A malformed one comes back inside the text, so that
// the failing comparison prints it.
QString extension_of(const std::string& link)
{
    const auto match = LINK_FORM.match(QString::fromStdString(link));
    return match.hasMatch() ? match.captured(1) : QStringLiteral("<bad link %1>").arg(QString::fromStdString(link));
}

} // namespace

// QTest calls the private slots by itself. The temporary folder lives as long as the object and is
// shared by its tests; the notebook inside it is made anew by init(), while files placed beside
// the notebook stay until the object goes.
class ImagesTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    // The notebook's folder, one level below the temporary folder, so that its parent can hold
    // files that lie outside the notebook.
    fs::path m_root;

    fs::path images_folder() const { return m_root / ".tavrik" / "images"; }
    // The names of everything in the images folder, temporary files included, as a sorted set that
    // does not depend on directory order. A folder that does not exist yet counts as empty: the
    // error code takes the place of an exception.
    std::set<std::string> stored_names() const
    {
        std::set<std::string> names;
        std::error_code missing;
        for (const auto& entry : fs::directory_iterator(images_folder(), missing))
            names.insert(entry.path().filename().string());
        return names;
    }

private slots:
    void init()
    {
        QVERIFY(m_folder.isValid());
        m_root = fs::path(m_folder.path().toStdString()) / "notebook";
        // Clears what the previous run stored. Where ".tavrik" was made a symbolic link, this
        // removes the link and does not follow it.
        fs::remove_all(m_root);
        fs::create_directories(m_root);
    }

    // Checks both sides of the limit: a file of exactly MAX_IMAGE_BYTES is stored, and one byte
    // more is refused.
    void the_size_rule_comes_first()
    {
        std::string largest = png_header(1, 1);
        // Zeros after the PNG header bring the file to the limit. Original looks only at the size
        // and the signature, so the padding does no harm.
        largest.resize(MAX_IMAGE_BYTES, '\0');
        auto stored = store_image(m_root, largest, ImageCompression::Original);
        QVERIFY2(stored, stored ? "" : stored.error().message.c_str());
        QCOMPARE(fs::file_size(m_root / *stored), MAX_IMAGE_BYTES);

        // One byte over fails before anything else, also for a setting that
        // would decode.
        largest.push_back('\0');
        for (auto compression : { ImageCompression::Original, ImageCompression::JpegHigh }) {
            auto refused = store_image(m_root, largest, compression);
            QVERIFY(!refused);
            QCOMPARE(refused.error().message, std::string(TOO_LARGE));
        }
        // The one file is the picture at the limit; the two refusals added nothing.
        QCOMPARE(stored_names().size(), std::size_t(1));
    }

    // One row for each signature and for near misses. An empty extension stands for a refusal. The
    // "s" suffix keeps the zero bytes inside the literals, where a plain C string would end at the
    // first.
    void signatures_data()
    {
        using namespace std::string_literals;
        QTest::addColumn<std::string>("bytes");
        QTest::addColumn<QString>("extension");
        QTest::newRow("PNG") << "\x89PNG\r\n\x1a\n"s << "png";
        QTest::newRow("PNG cut to 7 bytes") << "\x89PNG\r\n\x1a"s << "";
        QTest::newRow("JPEG") << "\xff\xd8\xff"s << "jpg";
        QTest::newRow("GIF87a") << "GIF87a"s << "gif";
        QTest::newRow("GIF89a") << "GIF89a"s << "gif";
        // The two versions, 87a and 89a, differ in one digit; another digit in its place is not
        // taken for a GIF.
        QTest::newRow("GIF88a") << "GIF88a"s << "";
        QTest::newRow("WebP") << "RIFF\x10\0\0\0WEBP"s << "webp";
        // RIFF is a container for other data as well, so the first four bytes do not suffice:
        // bytes 8 to 11 decide. The length between them is not looked at.
        QTest::newRow("RIFF of a sound") << "RIFF\x10\0\0\0WAVE"s << "";
        // The literal is split because "f" is a hex digit: written in one piece, the escape would
        // run on and swallow it.
        QTest::newRow("AVIF") << "\0\0\0\x1c" "ftypavif"s << "avif";
        QTest::newRow("AVIF sequence") << "\0\0\0\x1c" "ftypavis"s << "avif";
        // The box type "ftyp" matches here too; it is the brand after it that rules the file out.
        QTest::newRow("HEIC") << "\0\0\0\x18" "ftypheic\0\0\0\0mif1heic"s << "";
        QTest::newRow("BMP, two bytes alone") << "BM"s << "bmp";
        QTest::newRow("TIFF, big-endian") << "MM\0\x2a"s << "tiff";
        QTest::newRow("TIFF, little-endian") << "II\x2a\0"s << "tiff";
        QTest::newRow("one byte") << "B"s << "";
        QTest::newRow("empty") << ""s << "";
        QTest::newRow("SVG") << "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"s << "";
    }

    // Stored as they are, the bytes keep the extension of their signature.
    void signatures()
    {
        QFETCH(std::string, bytes);
        QFETCH(QString, extension);
        auto stored = store_image(m_root, bytes, ImageCompression::Original);
        if (extension.isEmpty()) {
            QVERIFY(!stored);
            QCOMPARE(stored.error().message, std::string(UNSUPPORTED_FORMAT));
            // The refusal comes before anything touches the notebook, so not even the metadata
            // folder is created.
            QVERIFY(!fs::exists(m_root / ".tavrik"));
            return;
        }
        QVERIFY2(stored, stored ? "" : stored.error().message.c_str());
        QCOMPARE(extension_of(*stored), extension);
        QCOMPARE(read_file(m_root / *stored), bytes);
    }

    // Sizes on both sides of the two limits, so that neither rule can stand in for the other.
    void dimensions_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("fits");
        // Both sides are allowed, but 20,000 x 2,501 is 50,020,000 pixels, 20,000 over the area
        // limit.
        QTest::newRow("20,000 x 2,501") << 20000 << 2501 << false;
        // The area is tiny, so only the rule for a side can refuse this row and the next.
        QTest::newRow("20,001 x 1") << 20001 << 1 << false;
        QTest::newRow("1 x 20,001") << 1 << 20001 << false;
        QTest::newRow("30,000 x 30,000") << 30000 << 30000 << false;
        // Exactly 50,000,000 pixels with one side at its maximum: both limits are inclusive.
        QTest::newRow("20,000 x 2,500") << 20000 << 2500 << true;
    }

    // The size rule reads the header only: a picture over it is refused
    // without its pixels, and "original" stores it byte for byte.
    void dimensions()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, fits);
        const std::string header = png_header(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
        // Original does not look at the dimensions, so even the oversized headers are stored.
        auto kept = store_image(m_root, header, ImageCompression::Original);
        QVERIFY2(kept, kept ? "" : kept.error().message.c_str());
        QCOMPARE(read_file(m_root / *kept), header);

        for (auto compression : { ImageCompression::Png, ImageCompression::JpegHigh, ImageCompression::JpegSmall }) {
            auto refused = store_image(m_root, header, compression);
            QVERIFY(!refused);
            if (fits) // past the size rule, the missing pixels fail the decoding
                QVERIFY(refused.error().message != TOO_MANY_PIXELS);
            else
                QCOMPARE(refused.error().message, std::string(TOO_MANY_PIXELS));
        }
        // The file stored as Original is still the only one after three refused re-encodings.
        QCOMPARE(stored_names().size(), std::size_t(1));
    }

    // The largest picture the rule lets through is decoded and stored whole;
    // Qt's default allocation ceiling would refuse it.
    void the_largest_picture_is_reencoded()
    {
        std::string png;
        {
            // This picture takes 200 MB at four bytes a pixel. The block ends its life before
            // store_image() allocates pictures of the same size.
            QImage picture(20000, 2500, QImage::Format_ARGB32);
            // Partial alpha makes the PNG carry an alpha channel, so that flattening has real work
            // to do at full size.
            picture.fill(QColor(10, 200, 30, 128));
            png = encoded(picture, "png");
        }
        // For these dimensions decode() asks for 50,000,000 x 8 bytes, which is 381 whole
        // megabytes, plus one: an allowance of at least 382.
        auto stored = store_image(m_root, png, ImageCompression::JpegSmall);
        QVERIFY2(stored, stored ? "" : stored.error().message.c_str());
        QCOMPARE(extension_of(*stored), QStringLiteral("jpg"));
        QImageReader reader(QString::fromStdString((m_root / *stored).string()));
        // The size comes from the file's header, so the check does not decode the picture a second
        // time.
        QCOMPARE(reader.size(), QSize(20000, 2500));
    }

    // Pixels with the colour they should have over white. At alpha 0 the formula gives (255 * 255
    // + 127) / 255 = 255 whatever the colour was, and at alpha 255 it gives the colour back
    // unchanged.
    void flattening_data()
    {
        QTest::addColumn<QColor>("pixel");
        QTest::addColumn<QColor>("flat");
        QTest::newRow("transparent is white") << QColor(10, 20, 30, 0) << QColor(255, 255, 255);
        QTest::newRow("transparent black is white") << QColor(0, 0, 0, 0) << QColor(255, 255, 255);
        QTest::newRow("opaque keeps its colour") << QColor(10, 20, 30, 255) << QColor(10, 20, 30);
        // Red is (200 * 64 + 191 * 255 + 127) / 255 = 61632 / 255, cut to 241. Green comes to
        // 55232 / 255, cut to 216, and blue to 48832 / 255, cut to 191.
        QTest::newRow("a quarter over white, rounded") << QColor(200, 100, 0, 64) << QColor(241, 216, 191);
        // Here (0 + 127 * 255 + 127) / 255 = 32512 / 255, which is 127 after the cut.
        QTest::newRow("half black") << QColor(0, 0, 0, 128) << QColor(127, 127, 127);
    }

    // Calls flatten_onto_white() directly, because the exact values would be blurred by JPEG on
    // the way through store_image().
    void flattening()
    {
        QFETCH(QColor, pixel);
        QFETCH(QColor, flat);
        QImage image(2, 1, QImage::Format_RGBA8888);
        const uchar rgba[4] = { uchar(pixel.red()), uchar(pixel.green()), uchar(pixel.blue()), uchar(pixel.alpha()) };
        // Two equal pixels in a row also check the steps of the inner loop, four bytes on in the
        // source and three in the result.
        for (int x = 0; x < 2; ++x)
            std::memcpy(image.scanLine(0) + 4 * x, rgba, 4);
        const QImage result = flatten_onto_white(image);
        QCOMPARE(result.format(), QImage::Format_RGB888);
        QCOMPARE(result.size(), QSize(2, 1));
        for (int x = 0; x < 2; ++x) {
            const uchar* rgb = result.constScanLine(0) + 3 * x;
            QCOMPARE(QColor(rgb[0], rgb[1], rgb[2]), flat);
        }
    }

    // One picture in each recognised format, with what it should look like once decoded.
    // `lossless` says whether the source file itself preserves the values exactly; for JPEG and
    // WebP it does not.
    void reencoding_data()
    {
        QTest::addColumn<std::string>("bytes");
        QTest::addColumn<QImage>("picture");
        QTest::addColumn<bool>("lossless");
        const QImage alpha = half_transparent();
        const QImage opaque = opaque_picture();
        struct Source {
            const char* name;
            std::string bytes;
            QImage picture;
            bool lossless;
        };
        // The grey row is compared with the grey picture, since the colours were lost before
        // encoding. JPEG, GIF and BMP get the opaque picture, the others one with alpha.
        const Source sources[] = {
            { "PNG", encoded(alpha, "png"), alpha, true },
            { "PNG, 16 bits a channel", encoded(alpha.convertToFormat(QImage::Format_RGBA64), "png"), alpha, true },
            { "PNG, grey", encoded(opaque.convertToFormat(QImage::Format_Grayscale8), "png"),
                opaque.convertToFormat(QImage::Format_Grayscale8), true },
            { "JPEG", encoded(opaque, "jpeg"), opaque, false },
            { "GIF", encoded_gif(opaque), opaque, true },
            { "BMP", encoded(opaque, "bmp"), opaque, true },
            { "WebP", encoded(alpha, "webp"), alpha, false },
            { "TIFF", encoded(alpha, "tiff"), alpha, true },
            { "AVIF", encoded_avif(alpha), alpha, true },
        };
        for (const auto& source : sources)
            QTest::newRow(source.name) << source.bytes << source.picture << source.lossless;
    }

    // Every recognised format is decoded by every re-encoding setting; the
    // JPEG settings put transparent areas onto white.
    void reencoding()
    {
        QFETCH(std::string, bytes);
        QFETCH(QImage, picture);
        QFETCH(bool, lossless);
        struct Setting {
            ImageCompression compression;
            const char* extension;
        };
        for (auto setting : { Setting { ImageCompression::Png, "png" }, Setting { ImageCompression::JpegHigh, "jpg" },
                 Setting { ImageCompression::JpegSmall, "jpg" } }) {
            auto stored = store_image(m_root, bytes, setting.compression);
            QVERIFY2(stored, stored ? "" : stored.error().message.c_str());
            QCOMPARE(extension_of(*stored), QString::fromLatin1(setting.extension));
            const QImage result = decoded(read_file(m_root / *stored));
            QCOMPARE(result.size(), picture.size());
            // Qt names the format "jpeg" while the link ends in "jpg", so the expected text
            // differs from setting.extension.
            QCOMPARE(QImageReader(QString::fromStdString((m_root / *stored).string())).format(),
                QByteArray(setting.compression == ImageCompression::Png ? "png" : "jpeg"));

            // Equality can be asked only when neither the source file nor the stored one loses
            // anything; a lossy source leaves errors that PNG then keeps faithfully.
            const bool exact = lossless && setting.compression == ImageCompression::Png;
            // The two points lie three pixels in from opposite corners, away from the colour edge.
            // In the 64 x 32 picture they are (2, 2), opaque red, and (61, 29), fully transparent.
            for (QPoint at : { QPoint(2, 2), QPoint(picture.width() - 3, picture.height() - 3) }) {
                const QColor source = picture.pixelColor(at);
                const QColor actual = result.pixelColor(at);
                if (setting.compression == ImageCompression::Png) {
                    QVERIFY2(std::abs(actual.alpha() - source.alpha()) <= (exact ? 0 : 12),
                        qPrintable(actual.name(QColor::HexArgb)));
                    // The colour behind full transparency is invisible and a codec may change it,
                    // so it is compared only where alpha is not zero.
                    if (source.alpha() != 0)
                        QVERIFY2(near(actual, source, exact ? 0 : 12), qPrintable(actual.name(QColor::HexArgb)));
                } else {
                    // The test pictures have alpha 0 or 255 at these points, so the expected
                    // colour is plain white or the source colour, with no blending to work out.
                    const QColor expected = source.alpha() == 0 ? QColor(Qt::white) : source;
                    QVERIFY2(near(actual, expected, 16), qPrintable(actual.name() + " at " + QString::number(at.x())));
                    // JPEG has no alpha channel; whatever was transparent must come back opaque.
                    QCOMPARE(actual.alpha(), 255);
                }
            }
        }
    }

    // A photo whose orientation is metadata keeps it once re-encoded,
    // where the metadata is gone.
    void orientation_is_applied()
    {
        // Black in the left quarter and white elsewhere, so that the direction of the turn shows
        // in the result and not only the swapped sides.
        QImage landscape(40, 20, QImage::Format_RGB32);
        landscape.fill(Qt::white);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 10; ++x)
                landscape.setPixelColor(x, y, Qt::black);
        // A camera's Exif block right after the start marker: orientation 6,
        // "turn clockwise to show".
        std::string exif = std::string("Exif\0\0MM\0\x2a", 10);
        // The offset of the first directory, counted from "MM". The four bytes before it and the
        // offset itself make eight, so the directory follows at once.
        append_be32(exif, 8);
        exif += std::string("\0\x01\x01\x12\0\x03", 6); // one entry: orientation, a short
        // The number of values in the entry.
        append_be32(exif, 1);
        // A short fills only the first half of the four-byte value field: 00 06 is the
        // orientation, and the rest is padding.
        exif += std::string("\0\x06\0\0", 4);
        // No further directory follows.
        append_be32(exif, 0);
        const std::string plain = encoded(landscape, "jpeg");
        // The block goes in after the two bytes of the start marker, under a segment marker of its
        // own.
        std::string photo = plain.substr(0, 2) + "\xff\xe1";
        // The segment length counts its own two bytes but not the marker: the Exif block has 32
        // bytes, so 34 is written, as 00 22.
        photo.push_back(static_cast<char>((exif.size() + 2) >> 8));
        photo.push_back(static_cast<char>((exif.size() + 2) & 0xFF));
        photo += exif + plain.substr(2);
        const QByteArray data = QByteArray::fromStdString(photo);
        // As stored, the pixels lie on their side.
        QCOMPARE(QImage::fromData(data).size(), QSize(40, 20));

        for (auto compression : { ImageCompression::Png, ImageCompression::JpegHigh }) {
            auto stored = store_image(m_root, bytes_of(data), compression);
            QVERIFY2(stored, stored ? "" : stored.error().message.c_str());
            const QImage result = decoded(read_file(m_root / *stored));
            // The sides are swapped: the turn is now in the pixels, not in metadata that a viewer
            // has to honour.
            QCOMPARE(result.size(), QSize(20, 40));
            // Turned clockwise, the black left edge is now the top.
            QVERIFY(near(result.pixelColor(10, 2), Qt::black, 40));
            // The ten black columns have become the top ten of forty rows, so row 2 is black and
            // row 37 is white. The wide tolerance allows for JPEG losses, which the second setting
            // adds twice.
            QVERIFY(near(result.pixelColor(10, 37), Qt::white, 40));
        }
    }

    // Inputs whose leading bytes are recognised but which break off later, some within the header
    // and some within the picture data.
    void undecodable_data()
    {
        using namespace std::string_literals;
        QTest::addColumn<std::string>("bytes");
        std::string cut = encoded(opaque_picture(), "png");
        cut.resize(cut.size() / 2);
        QTest::newRow("PNG cut in half") << cut;
        QTest::newRow("PNG signature alone") << "\x89PNG\r\n\x1a\n"s;
        QTest::newRow("BMP signature alone") << "BM"s;
        QTest::newRow("GIF signature alone") << "GIF89a"s;
        std::string avif = encoded_avif(opaque_picture());
        // Half the file still begins with the AVIF signature, so it gets past recognition and
        // fails inside libavif.
        avif.resize(avif.size() / 2);
        QTest::newRow("AVIF cut in half") << avif;
        QTest::newRow("AVIF signature alone") << "\0\0\0\x1c" "ftypavif"s;
    }

    // A picture that does not decode gives the library's own text and
    // writes nothing; stored as it is, it is kept byte for byte.
    void undecodable()
    {
        QFETCH(std::string, bytes);
        // PNG stands for the settings that decode; the failure comes before the settings part
        // ways.
        auto refused = store_image(m_root, bytes, ImageCompression::Png);
        QVERIFY(!refused);
        const std::string text = refused.error().message;
        QVERIFY(!text.empty());
        // A text of the module's own would mean that the size, signature or dimension rule had
        // refused the bytes before the library saw them.
        for (std::string_view own : { TOO_LARGE, UNSUPPORTED_FORMAT, TOO_MANY_PIXELS })
            QVERIFY(text != own);
        // This is Qt's placeholder when a reader has set no error, and read_dimensions() replaces
        // it.
        QVERIFY2(text != "Unknown error", text.c_str());
        QVERIFY(!fs::exists(m_root / ".tavrik"));

        auto kept = store_image(m_root, bytes, ImageCompression::Original);
        QVERIFY2(kept, kept ? "" : kept.error().message.c_str());
        QCOMPARE(read_file(m_root / *kept), bytes);
    }

    // Compares the refusals with the exact text of the library, in three cases: Qt failing on the
    // header, Qt failing on the pixels and libavif failing on the header.
    void the_library_text_is_passed_on()
    {
        // Qt's reader has no text of its own for a header it cannot read.
        const std::string bytes = "BM";
        auto refused = store_image(m_root, bytes, ImageCompression::JpegHigh);
        QVERIFY(!refused);
        QCOMPARE(refused.error().message, std::string("Unable to read image data"));

        std::string cut = encoded(opaque_picture(), "png");
        // Twenty bytes take away the closing chunk, which has twelve, and the last eight before
        // it. The header stays whole, so the failure comes from reading the pixels.
        cut.resize(cut.size() - 20);
        QByteArray data = QByteArray::fromStdString(cut);
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        // A second reader over the same bytes supplies the expected text, so the test does not
        // depend on how Qt words it. The two checks below make sure that it fails at the pixels
        // and not at the size.
        QImageReader reader(&buffer);
        QVERIFY(reader.size().isValid());
        QVERIFY(reader.read().isNull());
        refused = store_image(m_root, cut, ImageCompression::Png);
        QVERIFY(!refused);
        QCOMPARE(QString::fromStdString(refused.error().message), reader.errorString());

        using namespace std::string_literals;
        // The box announces 0x1c = 28 bytes but only 16 are there, so libavif runs out of data
        // while parsing.
        const std::string avif = "\0\0\0\x1c" "ftypavif\0\0\0\0"s;
        refused = store_image(m_root, avif, ImageCompression::JpegHigh);
        QVERIFY(!refused);
        QCOMPARE(refused.error().message, std::string(avifResultToString(AVIF_RESULT_TRUNCATED_DATA)));
    }

    // Where the note lies decides the prefix, one "../" for each folder above it; the upload's
    // name decides the alternative text. The rows are independent of each other.
    void uploads_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("alt");
        QTest::newRow("top level") << "Note.md" << "photo.png" << "" << "photo";
        QTest::newRow("one folder deep") << "Plans/Note.md" << "photo.png" << "../" << "photo";
        QTest::newRow("two folders deep") << "Plans/2026/Note.md" << "photo.png" << "../../" << "photo";
        // Only the last extension is cut off.
        QTest::newRow("two dots") << "Note.md" << "photo.final.png" << "" << "photo.final";
        QTest::newRow("no extension") << "Note.md" << "photo" << "" << "photo";
        // A leading dot does not start an extension, so the whole name is the stem.
        QTest::newRow("hidden name") << "Note.md" << ".photo" << "" << ".photo";
        QTest::newRow("no name") << "Note.md" << "" << "" << "Obraz";
        // Only the part after the last slash counts as the name.
        QTest::newRow("a path") << "Note.md" << "pictures/sea.jpeg" << "" << "sea";
        QTest::newRow("a dot alone") << "Note.md" << "." << "" << "Obraz";
        QTest::newRow("Polish name") << "Note.md" << "żółw.png" << "" << "żółw";
    }

    void uploads()
    {
        QFETCH(QString, note);
        QFETCH(QString, name);
        QFETCH(QString, prefix);
        QFETCH(QString, alt);
        const std::string png = encoded(opaque_picture(), "png");
        const std::string data = QByteArray::fromStdString(png).toBase64().toStdString();
        const auto path = NotebookPath::make(std::string_view(note.toStdString())).expect("a valid note path");

        const auto answer = import_image(m_root, path, name.toStdString(), data, ImageCompression::Original);
        const QString text = QString::fromStdString(answer.dump());
        // Matching the whole text, anchored at both ends, shows that the answer holds these two
        // keys and nothing else.
        const QRegularExpression form(
            QString::fromUtf8(R"re(^\{"src":"((?:\.\./)*)(\.tavrik/images/image-[0-9a-f]{32}\.png)","alt":"(.*)"\}$)re"));
        const auto match = form.match(text);
        QVERIFY2(match.hasMatch(), qPrintable(text));
        QCOMPARE(match.captured(1), prefix);
        // The text is taken from the JSON value, not from the match, so escaping in the dump
        // cannot affect the comparison.
        QCOMPARE(QString::fromStdString(answer["alt"].get<std::string>()), alt);
        // Resolved against the note's folder, the source is the stored file.
        const fs::path folder = (m_root / path.as_path()).parent_path();
        // The system walks through the note's folder before it follows "../", so the folder has to
        // exist for the link to resolve. Importing does not need it.
        fs::create_directories(folder);
        QCOMPARE(read_file(folder / answer["src"].get<std::string>()), png);
        QCOMPARE(read_file(m_root / match.captured(2).toStdString()), png);
    }

    // Base64 texts with the refusal they should get. An empty `error` stands for
    // UNSUPPORTED_FORMAT, meaning that the text decoded properly and the bytes were then turned
    // down as no picture.
    void upload_refusals_data()
    {
        QTest::addColumn<std::string>("data");
        QTest::addColumn<QString>("error");
        std::string png = encoded(opaque_picture(), "png");
        // A length that is no multiple of three ends the text with padding,
        // which the cases below cut or move.
        if (png.size() % 3 == 0)
            png.push_back('\0');
        const std::string good = QByteArray::fromStdString(png).toBase64().toStdString();
        std::string unpadded = good;
        while (unpadded.ends_with('='))
            unpadded.pop_back();
        std::string invalid = good;
        // The star is outside the Base64 alphabet, and replacing a character keeps the length, so
        // it is the decoder that has to notice.
        invalid[10] = '*';
        std::string spaced = good;
        spaced.insert(8, "\n");
        // Dropping one character makes up for the line break. The length stays a multiple of four,
        // so the length check passes and the decoder meets the break.
        spaced.erase(spaced.size() - 1);
        QTest::newRow("missing pad") << unpadded << QString::fromUtf8(DAMAGED_UPLOAD.data());
        QTest::newRow("invalid character") << invalid << QString::fromUtf8(DAMAGED_UPLOAD.data());
        QTest::newRow("line break") << spaced << QString::fromUtf8(DAMAGED_UPLOAD.data());
        // Decodes to the five bytes "ABCAB", which match no signature.
        QTest::newRow("trailing bits, one pad") << std::string("QUJD" "QUI=") << "";
        // Before one pad the low two bits of the last letter are unused and must be zero. "I" is
        // 8, or 001000, and fits; "J" is 9, or 001001, and does not.
        QTest::newRow("trailing bits set, one pad") << std::string("QUJD" "QUJ=") << QString::fromUtf8(DAMAGED_UPLOAD.data());
        // Before two pads four bits are unused: "Q" is 010000, but "R" is 010001, with the lowest
        // bit set.
        QTest::newRow("trailing bits set, two pads") << std::string("QUJD" "QR==") << QString::fromUtf8(DAMAGED_UPLOAD.data());
        QTest::newRow("pad in the middle") << std::string("QU==QUJD") << QString::fromUtf8(DAMAGED_UPLOAD.data());
        // The stars are invalid as well, so the answer shows that the length is checked before the
        // content.
        QTest::newRow("over the length limit") << std::string(MAX_UPLOAD_BASE64 + 1, '*') << QString::fromUtf8(TOO_LARGE.data());
        // The longest text allowed has no padding here and decodes to 69,905,068 / 4 * 3 =
        // 52,428,801 bytes, one over the limit. It passes the length check and store_image()
        // refuses it.
        QTest::newRow("decodes one byte over") << std::string(MAX_UPLOAD_BASE64, 'A') << QString::fromUtf8(TOO_LARGE.data());
        // Empty text is valid Base64 for no bytes at all, which then match no signature.
        QTest::newRow("empty") << std::string() << QString::fromUtf8(UNSUPPORTED_FORMAT.data());
    }

    // Every refusal is an answer holding "error" alone. ("QUJDQUI=" is
    // canonical: the test shows the decoder reached the format check.)
    void upload_refusals()
    {
        QFETCH(std::string, data);
        QFETCH(QString, error);
        const auto answer = import_image(m_root, NotebookPath::make("Note.md").expect("valid"), "a.png", data,
            ImageCompression::Png);
        const QString expected = QStringLiteral(R"({"error":"%1"})")
                                     .arg(error.isEmpty() ? QString::fromUtf8(UNSUPPORTED_FORMAT.data()) : error);
        QCOMPARE(QString::fromStdString(answer.dump()), expected);
        // None of the refusals gets as far as creating the metadata folder.
        QVERIFY(!fs::exists(m_root / ".tavrik"));
    }

    // With ".tavrik" a symbolic link to a folder elsewhere, a stored picture would land outside
    // the notebook. Both the direct and the re-encoding path must refuse, and the target must stay
    // empty.
    void a_linked_metadata_folder_is_refused()
    {
        const fs::path outside = m_root.parent_path() / "outside";
        fs::create_directories(outside / "images");
        fs::create_directory_symlink(outside, m_root / ".tavrik");
        const std::string data = QByteArray::fromStdString(encoded(opaque_picture(), "png")).toBase64().toStdString();
        for (auto compression : { ImageCompression::Original, ImageCompression::JpegHigh }) {
            const auto answer = import_image(m_root, NotebookPath::make("Note.md").expect("valid"), "a.png", data,
                compression);
            QCOMPARE(QString::fromStdString(answer.dump()),
                QStringLiteral(R"({"error":"Images require regular notebook folders"})"));
        }
        QVERIFY(fs::is_empty(outside / "images"));
        // This folder lies beside the notebook, where init() does not clean up.
        fs::remove_all(outside);
    }

    // The step at which saving is made to fail, and the system error it reports. Both are passed
    // as int, a type QTest columns accept without a declaration.
    void failed_writes_leave_nothing_data()
    {
        QTest::addColumn<int>("point");
        QTest::addColumn<int>("error");
        QTest::newRow("write") << int(tavrik_platform::FaultPoint::Write) << ENOSPC;
        QTest::newRow("flush") << int(tavrik_platform::FaultPoint::Sync) << EIO;
        QTest::newRow("move") << int(tavrik_platform::FaultPoint::Rename) << EIO;
        QTest::newRow("name taken") << int(tavrik_platform::FaultPoint::Rename) << EEXIST;
    }

    // A failed write, flush or move leaves no temporary and no picture, and
    // the pictures stored before stay as they were.
    void failed_writes_leave_nothing()
    {
        QFETCH(int, point);
        QFETCH(int, error);
        const std::string png = encoded(opaque_picture(), "png");
        // Stored before any fault is set up, so that there is an earlier picture to keep intact.
        auto earlier = store_image(m_root, png, ImageCompression::Original);
        QVERIFY(earlier);
        for (auto compression : { ImageCompression::Original, ImageCompression::Png, ImageCompression::JpegSmall }) {
            // Made anew in each round and gone at its end, so the checks after the loop run
            // without a fault.
            tavrik_platform::ScopedFault fault(static_cast<tavrik_platform::FaultPoint>(point), error);
            auto refused = store_image(m_root, png, compression);
            QVERIFY(!refused);
            // The system's own text for the error reaches the caller unchanged.
            QCOMPARE(refused.error().message, std::string(std::strerror(error)));
        }
        // Comparing the whole set of names, not a count, shows that the earlier picture is still
        // there and that no temporary lies beside it.
        QCOMPARE(stored_names(), std::set<std::string> { fs::path(*earlier).filename().string() });
        QCOMPARE(read_file(m_root / *earlier), png);
    }

    // The final write runs under the notebook I/O lock; a lock left poisoned
    // by a failed holder is taken all the same.
    void the_write_holds_the_notebook_lock()
    {
        using namespace tavrik_desktop::workspace::sync;
        try {
            auto guard = lock_notebook_io();
            // Thrown while the guard is alive, so the lock is released by unwinding; this is what
            // leaves it marked as poisoned.
            throw std::runtime_error("a holder fails");
        } catch (const std::runtime_error&) {
        }
        QVERIFY(notebook_io_poisoned());

        bool held_while_writing = false;
        {
            // The callback runs inside store_image(), at the moment of the write.
            tavrik_platform::ScopedFault watch(tavrik_platform::FaultPoint::Write, [&] {
                // Asked from another thread: this one is the holder.
                held_while_writing = std::async(std::launch::async, [] {
                    // Failing to get the mutex means that somebody holds it. When it can be taken
                    // it is given back at once, or the storing thread could block on it later.
                    if (!NOTEBOOK_IO().mutex.try_lock())
                        return true;
                    NOTEBOOK_IO().mutex.unlock();
                    return false;
                }).get();
                return 0;
            });
            auto stored = store_image(m_root, encoded(opaque_picture(), "png"), ImageCompression::JpegHigh);
            QVERIFY2(stored, stored ? "" : stored.error().message.c_str());
        }
        QVERIFY(held_while_writing);
        // The flag set by the failed holder is gone after an orderly use of the lock.
        QVERIFY(!notebook_io_poisoned());
    }

    // The extension shows which path was taken: Original keeps that of the picked file's
    // signature, while the others give their own.
    void covers_data()
    {
        QTest::addColumn<ImageCompression>("compression");
        QTest::addColumn<QString>("extension");
        QTest::newRow("original") << ImageCompression::Original << "webp";
        QTest::newRow("png") << ImageCompression::Png << "png";
        QTest::newRow("jpeg_high") << ImageCompression::JpegHigh << "jpg";
    }

    // Runs a file from outside the notebook through reading and storing in one call.
    void covers()
    {
        QFETCH(ImageCompression, compression);
        QFETCH(QString, extension);
        const std::string webp = encoded(half_transparent(), "webp");
        const fs::path picked = m_root.parent_path() / "cover.webp";
        write_file(picked, webp);
        auto stored = store_cover_file(picked, m_root, compression);
        QVERIFY2(stored, stored ? "" : stored.error().message.c_str());
        QCOMPARE(extension_of(*stored), extension);
        if (compression == ImageCompression::Original)
            QCOMPARE(read_file(m_root / *stored), webp);
        else
            QCOMPARE(decoded(read_file(m_root / *stored)).size(), half_transparent().size());
    }

    // Covers the files that read_image_file() has to limit or turn away, together with the largest
    // one it must let through.
    void cover_refusals()
    {
        const fs::path outside = m_root.parent_path();
        // A file at the limit is read whole; one past it fails as too large.
        const fs::path limit = outside / "limit.png";
        std::string largest = png_header(1, 1);
        largest.resize(MAX_IMAGE_BYTES, '\0');
        write_file(limit, largest);
        auto stored = store_cover_file(limit, m_root, ImageCompression::Original);
        QVERIFY2(stored, stored ? "" : stored.error().message.c_str());
        QCOMPARE(fs::file_size(m_root / *stored), MAX_IMAGE_BYTES);

        // A huge sparse file: read whole, it would not fit in memory.
        const fs::path huge = outside / "huge.png";
        write_file(huge, png_header(1, 1));
        // 2^36 bytes are 64 GiB by length, with next to nothing allocated on disk.
        fs::resize_file(huge, std::uintmax_t(1) << 36);
        auto refused = store_cover_file(huge, m_root, ImageCompression::Original);
        QVERIFY(!refused);
        QCOMPARE(refused.error().message, std::string(TOO_LARGE));
        // Reading alone succeeds: it stops one byte past the limit, at 52,428,801 bytes, and
        // leaves the refusal to the size rule in store_image().
        auto read = read_image_file(huge);
        QVERIFY(read);
        QCOMPARE(read->size(), MAX_COVER_READ);

        refused = store_cover_file(outside / "missing.png", m_root, ImageCompression::Original);
        QVERIFY(!refused);
        QCOMPARE(refused.error().message, std::string("No such file or directory"));

        // A FIFO would block the worker: refused without opening it.
        const fs::path fifo = outside / "pipe.png";
        // Nobody opens the other end, so an ordinary open for reading would wait here without end
        // and hang the test.
        QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
        refused = store_cover_file(fifo, m_root, ImageCompression::Original);
        QVERIFY(!refused);
        QCOMPARE(refused.error().message, std::string("Not a regular file"));

        // Only the file at the limit was stored.
        QCOMPARE(stored_names().size(), std::size_t(1));
    }
};

// Runs the tests under a QCoreApplication, without a display: QImage and Qt's readers and writers
// do not need a GUI application.
QTEST_GUILESS_MAIN(ImagesTest)
#include "images_test.moc"
