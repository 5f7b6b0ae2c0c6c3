// One frame of a window in which 20 rows are fading at once: PaperDust::frame
// and the paint of 10 tree rows (36 px) and 10 tabs (34 px) into a 1280 x 800
// image, beside painting the same 20 rows live. The goal is a tick under
// 2 ms and within 3x of the live paint.
#include "tavrik_paper_dust/painter.h"
#include "tavrik_paper_dust/paper_dust.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace std::chrono_literals;
using namespace tavrik_desktop::workspace::view::paper_dust;

namespace {

// Rows of each kind, so a tick handles 2 * ROWS = 20. The tabs reach x = 1260 and the tree rows y
// = 394, both inside the 1280 x 800 image; a larger count would push tabs off its right edge and
// cut their painting cost.
constexpr int ROWS = 10;
// QColor ignores the alpha byte of a plain RGB number, so both colours are opaque.
const QColor BACKGROUND(0xf5f5f6);
const QColor SPECK(0x3f3f46);

// Transparent outside the outline and the letters, as the row is composed over a background filled
// separately. For a 36 px high row the outline starts at (36 - 15) / 2 = 10.5; the text begins at
// x = 32 and stops 4 px before the right edge.
QPixmap row_content(QSize size, const QString& label)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(SPECK, 1.5));
    painter.drawRoundedRect(QRectF(12, (size.height() - 15) / 2.0, 12, 15), 2, 2);
    QFont font;
    font.setPixelSize(14);
    painter.setFont(font);
    painter.drawText(QRect(32, 0, size.width() - 36, size.height()), Qt::AlignVCenter, label);
    return pixmap;
}

struct Window {
    ManualClock clock;
    PaperDust dust;
    std::vector<QPixmap> tree_rows;
    std::vector<QPixmap> tabs;
    QImage image{1280, 800, QImage::Format_ARGB32_Premultiplied};

    Window()
    {
        image.fill(BACKGROUND);
        for (int i = 0; i < ROWS; ++i) {
            // Shadows the member of the same name, hence `this->dust` below. The tab and the entry
            // of one index start from the same fade.
            const Dust dust = Dust::make(Appearing::No, clock, Motion::Normal);
            const std::string name = "Notatka " + std::to_string(i) + ".md";
            const auto path = tavrik_notebook::NotebookPath::make(std::string_view(name)).value();
            this->dust.push_entry("/notebooks/home", std::size_t(i), tavrik_notebook::Entry{false, path}, dust);
            this->dust.push_tab("/notebooks/home", std::size_t(i), Tab{path}, dust);
            tree_rows.push_back(row_content(QSize(200, 36), QStringLiteral("Notatka %1").arg(i)));
            tabs.push_back(row_content(QSize(126, 34), QStringLiteral("Karta %1").arg(i)));
        }
        // Mid-wipe: half of every row cut away, specks in the air.
        clock.advance(150ms);
    }

    QRectF tab_box(int i) const { return QRectF(126 * i, 0, 126, 34); }
    QRectF tree_box(int i) const { return QRectF(0, 34 + 36 * i, 256, 36); }
};

struct NoFrames final : AnimationFrames {
    void request_frame() override { ++requests; }
    int requests = 0;
};

// Built on the first call, from inside a benchmark: its pixmaps need the QGuiApplication that main
// makes first. Both benchmarks share it.
Window& window()
{
    static Window instance;
    return instance;
}

void BM_DustTick(benchmark::State& state)
{
    Window& w = window();
    NoFrames frames;
    for (auto _ : state) {
        // The clock stands still after the constructor, so each iteration measures the same stage
        // of the fade, and the frame step and the paint agree on the instant.
        const Instant now = w.clock.now();
        w.dust.frame(now, frames);
        QPainter painter(&w.image);
        for (int i = 0; i < ROWS; ++i) {
            // Erases the last iteration's row; otherwise translucent pixels would pile up over it.
            painter.fillRect(w.tab_box(i), BACKGROUND);
            paint_dust_row(painter, w.tab_box(i), w.tabs[std::size_t(i)], w.dust.tabs()[std::size_t(i)].dust, now,
                           SPECK, Collapse::Sideways);
            painter.fillRect(w.tree_box(i), BACKGROUND);
            paint_dust_row(painter, w.tree_box(i), w.tree_rows[std::size_t(i)], w.dust.entries()[std::size_t(i)].dust,
                           now, SPECK, Collapse::Vertical);
        }
        // Painting ends inside the timed loop, before the pixels are handed to DoNotOptimize.
        painter.end();
        benchmark::DoNotOptimize(w.image.constBits());
    }
    state.counters["rows"] = 2 * ROWS;
}
BENCHMARK(BM_DustTick)->Unit(benchmark::kMicrosecond);

// The same boxes, erasing and pixmaps as BM_DustTick, so the difference between the two is the
// cost of the dust.
void BM_LiveRows(benchmark::State& state)
{
    Window& w = window();
    for (auto _ : state) {
        QPainter painter(&w.image);
        for (int i = 0; i < ROWS; ++i) {
            painter.fillRect(w.tab_box(i), BACKGROUND);
            painter.drawPixmap(w.tab_box(i).topLeft(), w.tabs[std::size_t(i)]);
            painter.fillRect(w.tree_box(i), BACKGROUND);
            painter.drawPixmap(w.tree_box(i).topLeft(), w.tree_rows[std::size_t(i)]);
        }
        painter.end();
        benchmark::DoNotOptimize(w.image.constBits());
    }
    state.counters["rows"] = 2 * ROWS;
}
BENCHMARK(BM_LiveRows)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Must precede the application, which reads the variable when constructed; a platform chosen
    // by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
