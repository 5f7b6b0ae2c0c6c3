// Storing the largest picture the editor re-encodes: a 20,000 x 2,500 RGBA
// PNG (50 million pixels, 200 MB decoded) through store_image as
// "jpeg_high" and as "png".
//
// BM_StoreImage times the call. Beside the time it reports the peak
// resident memory of one call, run in a child process forked for it:
// peak_rss_MB is the child's peak, start_rss_MB what it had at the start
// (the parent's share), decoded_MB the decoded picture. The goal is a peak
// under three times the decoded size.
//
// The picture is made in a child process of its own too, so that the
// parent's peak, which a forked child starts from, does not hold it.
#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/workspace/web_editor/images.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtGui/QImage>
#include <QtGui/QImageWriter>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using tavrik_desktop::preferences::ImageCompression;
using tavrik_desktop::workspace::web_editor::store_image;

namespace {

constexpr int WIDTH = 20000;
constexpr int HEIGHT = 2500;

struct Scratch {
    fs::path folder;
    Scratch()
    {
        std::string pattern = (fs::temp_directory_path() / "tavrik-images-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

Scratch& scratch()
{
    static Scratch made;
    return made;
}

// Colour and alpha ramps with a little noise in the lowest bits, as in a
// photo: the PNG is tens of megabytes and stays under the 50 MiB limit, also
// as re-encoded, so both settings reach the store.
void write_picture(const fs::path& path)
{
    QImage picture(WIDTH, HEIGHT, QImage::Format_RGBA8888);
    std::uint32_t noise = 12345;
    for (int y = 0; y < HEIGHT; ++y) {
        uchar* line = picture.scanLine(y);
        for (int x = 0; x < WIDTH; ++x, line += 4) {
            noise = noise * 1664525u + 1013904223u;
            line[0] = static_cast<uchar>((x * 255 / WIDTH) ^ ((noise >> 24) & 1));
            line[1] = static_cast<uchar>((y * 255 / HEIGHT) ^ ((noise >> 25) & 1));
            line[2] = static_cast<uchar>(((x / 64 + y / 64) % 256) ^ ((noise >> 26) & 1));
            line[3] = static_cast<uchar>(64 + (x / 100) % 192);
        }
    }
    QImageWriter writer(QString::fromStdString(path.string()), "png");
    if (!writer.write(picture))
        std::abort();
}

const std::string& picture_bytes()
{
    static std::string bytes = [] {
        const fs::path path = scratch().folder / "picture.png";
        pid_t child = ::fork();
        if (child == 0) {
            write_picture(path);
            ::_exit(0);
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::abort();
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    return bytes;
}

double resident_mb()
{
    long pages = 0;
    long resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}

struct Peak {
    double start_mb = 0;
    double peak_mb = 0;
};

// One call in a forked child; its start and peak resident memory.
Peak measure_once(const fs::path& root, ImageCompression compression)
{
    const std::string& bytes = picture_bytes();
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0)
        std::abort();
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        Peak peak;
        peak.start_mb = resident_mb();
        auto stored = store_image(root, bytes, compression);
        struct rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        peak.peak_mb = stored ? static_cast<double>(usage.ru_maxrss) * 1024.0 / 1e6 : -1;
        if (::write(pipe_ends[1], &peak, sizeof peak) != sizeof peak)
            ::_exit(1);
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    Peak peak;
    if (::read(pipe_ends[0], &peak, sizeof peak) != sizeof peak)
        peak.peak_mb = -1;
    ::close(pipe_ends[0]);
    ::waitpid(child, nullptr, 0);
    return peak;
}

void BM_StoreImage(benchmark::State& state)
{
    static int argc = 1;
    static char name[] = "editor_images_bench";
    static char* argv[] = { name, nullptr };
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;

    const auto compression = static_cast<ImageCompression>(state.range(0));
    const fs::path root = scratch().folder / ("notebook-" + std::to_string(state.range(0)));
    fs::create_directories(root);
    const std::string& bytes = picture_bytes();

    const Peak peak = measure_once(root, compression);
    if (peak.peak_mb < 0) {
        state.SkipWithError("store_image failed in the measuring child");
        return;
    }
    for (auto _ : state) {
        auto stored = store_image(root, bytes, compression);
        if (!stored) {
            state.SkipWithError(stored.error().message.c_str());
            return;
        }
        state.PauseTiming();
        fs::remove(root / *stored);
        state.ResumeTiming();
    }
    const double decoded_mb = double(WIDTH) * HEIGHT * 4 / 1e6;
    state.counters["input_MB"] = static_cast<double>(bytes.size()) / 1e6;
    state.counters["decoded_MB"] = decoded_mb;
    state.counters["start_rss_MB"] = peak.start_mb;
    state.counters["peak_rss_MB"] = peak.peak_mb;
    state.counters["peak_per_decoded"] = peak.peak_mb / decoded_mb;
    state.SetLabel(compression == ImageCompression::Png ? "png" : "jpeg_high");
}

} // namespace

BENCHMARK(BM_StoreImage)
    ->Arg(static_cast<int>(ImageCompression::JpegHigh))
    ->Arg(static_cast<int>(ImageCompression::Png))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

BENCHMARK_MAIN();
