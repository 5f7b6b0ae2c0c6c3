// The preview document's height estimated from its text and formats, so
// that a document too tall for Qt's layout is found before it is laid out.
#include "preview_height.h"

#include <QtGui/QFontMetricsF>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextFrame>
#include <QtGui/QTextList>
#include <QtGui/QTextTable>

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <utility>

namespace tavrik_desktop::workspace::view::note::detail {

namespace {

// A picture whose size the document does not give is taken as this tall;
// its file is read only when it is shown.
constexpr double PREVIEW_HEIGHT_PICTURE = 1000.0;
// A line is broken before a word that does not fit, so a wrapped line holds
// less than the whole width; this much of it is counted as filled.
constexpr double PREVIEW_HEIGHT_FILL = 0.75;
// The narrowest width a text is ever counted over.
constexpr double PREVIEW_HEIGHT_NARROWEST = 8.0;
constexpr int PREVIEW_HEIGHT_WIDEST = 1 << 16;

double height_frame_loss(const QTextFrameFormat& format)
{
    return format.leftMargin() + format.rightMargin() + 2 * (format.border() + format.padding());
}

// Qt's scale of a font by its format's size adjustment (-2 to 4), which its
// layout applies and the format's own font does not show: the Markdown
// reader's headings are twice as tall at level 1 where nobody sized them.
constexpr std::array<double, 7> PREVIEW_HEIGHT_ADJUSTMENT { 0.7, 0.8, 1.0, 1.2, 1.5, 2.0, 2.4 };

// The font a fragment is laid out in; a smaller adjustment is left out, on
// the tall side.
QFont height_font(const QTextCharFormat& format, const QFont& base)
{
    QFont font = format.font().resolve(base);
    if (!format.hasProperty(QTextFormat::FontSizeAdjustment))
        return font;
    const int step = std::clamp(format.intProperty(QTextFormat::FontSizeAdjustment) + 2, 0, 6);
    const double scale = std::max(1.0, PREVIEW_HEIGHT_ADJUSTMENT[static_cast<std::size_t>(step)]);
    if (font.pixelSize() > 0)
        font.setPixelSize(static_cast<int>(std::ceil(font.pixelSize() * scale)));
    else if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * scale);
    return font;
}

// A font's advances, one character at a time and each measured once:
// shaping the whole text took about half a second a megabyte. Kerning and
// ligatures only narrow a line, so the sum errs on the wide (tall) side.
struct PreviewHeightFont {
    explicit PreviewHeightFont(const QFont& font)
        : metrics(font)
    {
        ascii.fill(-1.0);
    }

    double advance(const QString& text)
    {
        double total = 0;
        const qsizetype size = text.size();
        for (qsizetype i = 0; i < size; ++i) {
            const char16_t unit = text[i].unicode();
            if (unit < ascii.size()) {
                double& known = ascii[unit];
                if (known < 0)
                    known = metrics.horizontalAdvance(QChar(unit));
                total += known;
                continue;
            }
            // A surrogate pair is one character, measured as one.
            const bool pair = QChar::isHighSurrogate(unit) && i + 1 < size && text[i + 1].isLowSurrogate();
            const char32_t code = pair ? QChar::surrogateToUcs4(unit, text[i + 1].unicode()) : unit;
            auto found = others.find(code);
            if (found == others.end())
                found = others.emplace(code, metrics.horizontalAdvance(text.mid(i, pair ? 2 : 1))).first;
            total += found->second;
            if (pair)
                ++i;
        }
        return total;
    }

    QFontMetricsF metrics;
    std::array<double, 128> ascii {};
    std::unordered_map<char32_t, double> others;
};

} // namespace

PreviewHeight preview_height(const QTextDocument& document)
{
    PreviewHeight height;
    height.loss = 2 * document.documentMargin() + height_frame_loss(document.rootFrame()->frameFormat());
    const QFont base = document.defaultFont();
    const double indent_width = document.indentWidth();
    std::unordered_map<int, PreviewHeightFont> metrics;
    auto metrics_of = [&](int index, const QTextCharFormat& format) -> PreviewHeightFont& {
        auto found = metrics.find(index);
        if (found == metrics.end())
            found = metrics.emplace(index, PreviewHeightFont(height_font(format, base))).first;
        return found->second;
    };
    height.rows.reserve(static_cast<std::size_t>(document.blockCount()));
    std::pair<const QTextTable*, int> last_cell { nullptr, -1 };
    std::pair<const QTextTable*, int> last_row { nullptr, -1 };
    int cells = -1;
    int table_rows = -1;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        PreviewHeight::Row row;
        const QTextBlockFormat format = block.blockFormat();
        double tallest = metrics_of(block.charFormatIndex(), block.charFormat()).metrics.lineSpacing();
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat char_format = fragment.charFormat();
            if (char_format.isImageFormat()) {
                const QTextImageFormat image = char_format.toImageFormat();
                const double shown = image.height() > 0 ? image.height() : PREVIEW_HEIGHT_PICTURE;
                row.extra += shown * fragment.length();
                row.advance += (image.width() > 0 ? image.width() : 0) * fragment.length();
                continue;
            }
            PreviewHeightFont& font = metrics_of(fragment.charFormatIndex(), char_format);
            const QString text = fragment.text();
            tallest = std::max(tallest, font.metrics.lineSpacing());
            row.advance += font.advance(text);
            row.breaks += static_cast<int>(text.count(QChar::LineSeparator));
        }
        // Qt's proportional line height scales the line; below 100 % it
        // still takes the whole line here.
        double scale = 1.0;
        if (format.lineHeightType() == QTextBlockFormat::ProportionalHeight)
            scale = std::max(1.0, format.lineHeight() / 100.0);
        else if (format.lineHeightType() != QTextBlockFormat::SingleHeight)
            tallest = std::max(tallest, format.lineHeight());
        row.line = (std::ceil(tallest) + 1) * scale + 1;
        row.extra += format.topMargin() + format.bottomMargin();
        row.loss = format.leftMargin() + format.rightMargin() + std::abs(format.textIndent())
            + format.indent() * indent_width;
        if (const QTextList* list = block.textList())
            row.loss += list->format().indent() * indent_width;
        if (const QTextTable* table = QTextCursor(block).currentTable()) {
            const QTextTableFormat table_format = table->format();
            row.columns = std::max(1, table->columns());
            const QTextTableCell at = table->cellAt(block.position());
            const std::pair<const QTextTable*, int> cell_key { table, at.row() * row.columns + at.column() };
            if (cell_key != last_cell) {
                last_cell = cell_key;
                ++cells;
            }
            if (std::pair<const QTextTable*, int> row_key { table, at.row() }; row_key != last_row) {
                last_row = row_key;
                ++table_rows;
            }
            row.cell = cells;
            row.table_row = table_rows;
            const double cell = 2 * (table_format.cellPadding() + table_format.border()) + table_format.cellSpacing();
            row.loss += cell + height_frame_loss(table_format) / row.columns;
            row.extra += cell + table_format.topMargin() + table_format.bottomMargin();
        }
        height.rows.push_back(row);
    }
    return height;
}

double estimated_height(const PreviewHeight& height, double text_width)
{
    double total = 0;
    const double width = text_width - height.loss;
    // The table's row being summed: its tallest cell so far, and the cell
    // being summed.
    int table_row = -1;
    int cell = -1;
    double row_most = 0;
    double cell_sum = 0;
    for (const PreviewHeight::Row& row : height.rows) {
        const double room = std::max(PREVIEW_HEIGHT_NARROWEST, width / row.columns - row.loss) * PREVIEW_HEIGHT_FILL;
        const double lines = std::max(1.0, std::ceil(row.advance / room) + row.breaks);
        const double tall = row.extra + lines * row.line;
        if (row.cell != cell) {
            row_most = std::max(row_most, cell_sum);
            cell_sum = 0;
            cell = row.cell;
        }
        if (row.table_row != table_row) {
            total += row_most;
            row_most = 0;
            table_row = row.table_row;
        }
        if (row.cell < 0)
            total += tall;
        else
            cell_sum += tall;
    }
    return total + std::max(row_most, cell_sum);
}

int narrowest_width(const PreviewHeight& height, double most)
{
    // The estimate only falls as the width grows.
    if (estimated_height(height, PREVIEW_HEIGHT_WIDEST) > most)
        return PREVIEW_HEIGHT_WIDEST + 1;
    int narrow = 0;
    int wide = PREVIEW_HEIGHT_WIDEST;
    while (wide - narrow > 1) {
        const int middle = narrow + (wide - narrow) / 2;
        if (estimated_height(height, middle) > most)
            narrow = middle;
        else
            wide = middle;
    }
    return wide;
}

} // namespace tavrik_desktop::workspace::view::note::detail
