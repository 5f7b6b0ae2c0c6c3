/*
 * Checks the embedded assets and the icons drawn from them. The tests compare the asset table with
 * the name lists below, decode the pictures to check format and size, and render the icons to look
 * at their pixels. The lists stand for the expected table order, so adding, removing or moving an
 * asset means changing them and the fixed counts together.
 */
#include "tavrik_desktop/icons/assets.h"
#include "tavrik_desktop/icons/icon.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QSvgRenderer>
#include <QTest>
#include <QWidget>

using tavrik_desktop::icons::Assets;

namespace {

// The order matters: listsInTableOrder compares it entry by entry with what Assets::list returns.
// The 55 names are also the ones rendered by the single-colour test.
const char* const ICONS[] = { "list-filter", "sync-ghost", "ellipsis", "grip-vertical", "heading-1", "heading-2",
    "list", "list-ordered", "quote", "table", "minus", "bell", "check", "globe", "info", "palette", "sparkles",
    "text-cursor", "triangle-alert", "user-round", "calendar", "history", "trash-2", "close", "plus", "settings-2",
    "book", "code", "columns-2", "eye", "pin", "chevron-down", "chevron-left", "chevron-right", "copy", "scissors",
    "clipboard", "select-all", "sticky-note", "rectangle", "pen-tip", "image", "mind-map", "type", "hash", "link",
    "file", "folder", "folder-open", "list-checks", "panel-left", "refresh-cw", "save-disk", "search",
    "window-maximize" };

// In the order the avatars are listed. Each name stands for three pictures: the main one, the
// sidebar one and the sidebar one at double size, so 8 names make 24 paths.
const char* const AVATARS[] = { "hammer", "saw", "laptop", "paint", "garden", "abacus", "coffee", "vlogger" };

QStringList strings(const std::vector<std::string_view>& paths)
{
    QStringList out;
    for (auto path : paths)
        out << QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
    return out;
}

QByteArray bytes_of(std::string_view path)
{
    // The QByteArray refers to the asset's bytes without copying them. An unknown path gives an
    // empty array, which then fails in the decoding or comparison that uses it.
    auto bytes = Assets::load(path);
    return bytes ? QByteArray::fromRawData(bytes->data(), static_cast<qsizetype>(bytes->size())) : QByteArray();
}

} // namespace

class IconsTest : public QObject {
    Q_OBJECT

private slots:
    void loadMatchesExactly()
    {
        auto search = Assets::load("icons/search.svg");
        QVERIFY(search);
        QVERIFY(search->find("<svg") != std::string_view::npos);
        // Near misses in case, leading slash, separator, trailing blank and missing ending, then
        // the empty path: load does no normalising, so none may match.
        for (const char* near : { "Icons/search.svg", "icons/Search.svg", "/icons/search.svg", "icons\\search.svg",
                 "icons/search.svg ", "icons/search", "" })
            QVERIFY2(!Assets::load(near), near);
        // The two names of one drawing.
        QCOMPARE(bytes_of("icons/type.svg"), bytes_of("icons/text-cursor.svg"));
    }

    void listsInTableOrder()
    {
        QStringList icons;
        for (const char* name : ICONS)
            icons << QStringLiteral("icons/%1.svg").arg(QLatin1String(name));
        QCOMPARE(strings(Assets::list("icons/")), icons);

        QStringList sidebar, avatars;
        for (const char* name : AVATARS) {
            sidebar << QStringLiteral("avatars/sidebar/%1.png").arg(QLatin1String(name))
                    << QStringLiteral("avatars/sidebar/%1@2x.png").arg(QLatin1String(name));
            // The last two sidebar entries are the ones just appended for this name, so avatars
            // gets main, sidebar, sidebar@2x per avatar, the order in which the table is walked.
            avatars << QStringLiteral("avatars/%1.png").arg(QLatin1String(name)) << sidebar.mid(sidebar.size() - 2);
        }
        QCOMPARE(strings(Assets::list("avatars/sidebar/")), sidebar);
        QCOMPARE(strings(Assets::list("avatars/")), avatars);

        // An empty prefix matches the whole table: 12 entries, then 55 icons from index 12, then
        // 24 avatar pictures from index 67, together 91.
        QStringList all = strings(Assets::list(""));
        QCOMPARE(all.size(), 91);
        QCOMPARE(all.first(), QStringLiteral("onboarding/tasks.jpg"));
        QCOMPARE(all.mid(12, 55), icons);
        QCOMPARE(all.mid(67), avatars);
        // A set drops repeats, so equal sizes mean no path occurs twice. A second entry under the
        // same path could never be loaded, as load stops at the first.
        QCOMPARE(QSet<QString>(all.begin(), all.end()).size(), all.size());
        QVERIFY(Assets::list("Icons/").empty());
        QVERIFY(Assets::list("icons/zzz").empty());
    }

    void picturesHaveTheirFormatAndSize()
    {
        struct Expected {
            const char* prefix;
            QByteArray format;
            QSize size;
        };
        // The first matching prefix decides, so exact paths and longer prefixes stand before the
        // general ones. With "avatars/" ahead of "avatars/sidebar/", a 26-pixel sidebar picture
        // would be expected at 128.
        const Expected expected[] = {
            { "onboarding/tasks.jpg", "jpeg", { 960, 331 } },
            { "onboarding/calendar.jpg", "jpeg", { 960, 331 } },
            { "onboarding/upload-68.png", "png", { 68, 68 } },
            { "onboarding/", "png", { 404, 404 } },
            { "avatars/sidebar/", "png", { 26, 26 } },
            { "avatars/", "png", { 128, 128 } },
        };
        int checked = 0;
        for (auto path : Assets::list("")) {
            QString name = QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
            if (name.endsWith(QStringLiteral(".svg")))
                continue;
            // Double-size pictures get 52 by 52 here, twice the 26 of the sidebar row. The loop
            // fills in a size only while it is still invalid, so this one survives the match on
            // "avatars/sidebar/".
            QSize size = name.endsWith(QStringLiteral("@2x.png")) ? QSize(52, 52) : QSize();
            QByteArray format;
            for (const auto& e : expected) {
                if (name.startsWith(QLatin1String(e.prefix))) {
                    format = e.format;
                    if (!size.isValid())
                        size = e.size;
                    break;
                }
            }
            // The buffer reads from this array, so it has to outlive the reader. A buffer has no
            // file name either, so the format is recognised from the bytes and not from the path's
            // ending.
            QByteArray data = bytes_of(path);
            QBuffer buffer(&data);
            QImageReader reader(&buffer);
            QCOMPARE(reader.format(), format);
            QImage image = reader.read();
            QVERIFY2(!image.isNull(), qPrintable(name));
            QCOMPARE(image.size(), size);
            if (format == "png")
                QVERIFY2(image.hasAlphaChannel(), qPrintable(name));
            ++checked;
        }
        // Guards against a loop that skipped pictures: 12 entries before the icons and 24 for the
        // avatars.
        QCOMPARE(checked, 12 + 24);
    }

    // The sync dialog's header shows the small picture in place of the
    // large one scaled on the spot: its pixels must stay those.
    void smallUploadPictureIsTheLargeOneAtItsSize()
    {
        QImage large;
        QVERIFY(large.loadFromData(bytes_of("onboarding/upload.png")));
        QImage small;
        QVERIFY(small.loadFromData(bytes_of("onboarding/upload-68.png")));
        // The large picture is expected at 404 by 404 in the table above, so keeping the aspect
        // ratio still gives exactly 68 by 68.
        const QImage scaled = large.scaled(68, 68, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // Both sides go to one format first, since images in different formats do not compare
        // equal even when they look the same.
        QCOMPARE(small.convertToFormat(QImage::Format_ARGB32_Premultiplied),
            scaled.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }

    void iconsAreSingleColourDrawingsOnTheirViewBox()
    {
        for (const char* name : ICONS) {
            QString path = QStringLiteral("icons/%1.svg").arg(QLatin1String(name));
            QByteArray svg = bytes_of(path.toStdString());
            QSvgRenderer renderer(svg);
            QVERIFY2(renderer.isValid(), name);
            // One drawing uses a 96-unit box, the others 24. The icon is then rendered at the
            // box's width, so one unit of the drawing covers one pixel.
            QRectF box = path == QStringLiteral("icons/sync-ghost.svg") ? QRectF(0, 0, 96, 96) : QRectF(0, 0, 24, 24);
            QCOMPARE(renderer.viewBoxF(), box);
            // Painted as a mask: something is drawn, and only one colour.
            QPixmap drawn = tavrik_desktop::icons::icon_pixmap(path.toStdString(), int(box.width()), QColor(10, 20, 200));
            QImage image = drawn.toImage().convertToFormat(QImage::Format_ARGB32);
            int opaque = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    QColor c = QColor::fromRgba(image.pixel(x, y));
                    // Only fully opaque pixels are compared. Antialiased edges are stored
                    // premultiplied, and converting them back can round their colour away from the
                    // exact tint.
                    if (c.alpha() == 255) {
                        ++opaque;
                        QCOMPARE(c.rgb(), QColor(10, 20, 200).rgb());
                    }
                }
            QVERIFY2(opaque > 0, name);
        }
    }

    void iconWidgetHasAFixedSizeAndTheTextColour()
    {
        QWidget row;
        QPalette palette = row.palette();
        // The icon inherits this colour from its parent and reads it when it paints. The widget is
        // never given a colour itself.
        palette.setColor(QPalette::WindowText, QColor(200, 30, 90));
        row.setPalette(palette);
        QWidget* drawn = tavrik_desktop::icons::icon("icons/check.svg", 16, &row);
        QCOMPARE(drawn->size(), QSize(16, 16));
        QCOMPARE(drawn->minimumSize(), QSize(16, 16));
        QCOMPARE(drawn->maximumSize(), QSize(16, 16));
        QCOMPARE(drawn->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(drawn->property("assetPath").toString(), QStringLiteral("icons/check.svg"));

        // grab() paints the widget into a pixmap without showing it on a screen.
        QImage image = drawn->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        bool tinted = false;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                tinted = tinted || QColor::fromRgba(image.pixel(x, y)).rgb() == QColor(200, 30, 90).rgb();
        QVERIFY(tinted);

        // An unknown path is accepted and draws nothing.
        QWidget* missing = tavrik_desktop::icons::icon("icons/nothing.svg", 20, &row);
        QCOMPARE(missing->size(), QSize(20, 20));
        QVERIFY(tavrik_desktop::icons::icon_pixmap("icons/nothing.svg", 20, Qt::black).isNull());
        // size() counts device pixels: 16 logical pixels at ratio 2.0 make 32.
        QCOMPARE(tavrik_desktop::icons::icon_pixmap("icons/check.svg", 16, Qt::black, 2.0).size(), QSize(32, 32));
    }
};

QTEST_MAIN(IconsTest)
#include "icons_test.moc"
