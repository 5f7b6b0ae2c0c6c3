// Renders an SVG drawing to a PNG (with alpha) or JPEG of an exact pixel
// size: how the committed pictures of the avatars and the illustrations are
// made from their sources. Run by hand when a source changes:
//
//     tavrik_render_artwork source.svg out.png 128 128
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: tavrik_render_artwork source.svg output.(png|jpg) width height\n");
        return 2;
    }
    QSvgRenderer renderer { QString::fromLocal8Bit(argv[1]) };
    if (!renderer.isValid()) {
        std::fprintf(stderr, "%s: not a drawable SVG\n", argv[1]);
        return 1;
    }
    QString output = QString::fromLocal8Bit(argv[2]);
    bool jpeg = output.endsWith(QStringLiteral(".jpg"));
    QImage image(QString::fromLatin1(argv[3]).toInt(), QString::fromLatin1(argv[4]).toInt(),
        jpeg ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    image.fill(jpeg ? Qt::white : Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
    }
    if (!image.save(output, jpeg ? "JPEG" : "PNG", jpeg ? 82 : -1)) {
        std::fprintf(stderr, "%s: cannot write\n", argv[2]);
        return 1;
    }
    return 0;
}
