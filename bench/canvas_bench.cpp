// Canvas model costs on a large board: 2,000 cards with 5,000 arrows for the
// file form, the field map and the rebase, and 10,000 ink strokes of 100
// points for the eraser, which runs at every pointer move (goal: a sweep over
// all strokes well under 1 ms).
#include "tavrik_core/canvas/changes.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

using namespace tavrik_core::canvas;

namespace {

Board large_board()
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-50000.0f, 50000.0f);
    Board board;
    constexpr int CARDS = 2000;
    for (int i = 0; i < CARDS; ++i) {
        Node node = Node::make(i % 7 == 0 ? NodeKind::Text : NodeKind::Sticky, coordinate(random), coordinate(random));
        node.text = "Card " + std::to_string(i) + "\n\nSome **Markdown** text with a second line.\n";
        if (i % 10 == 0)
            node.group = "group-" + std::to_string(i / 20);
        board.nodes.push_back(std::move(node));
    }
    // 5,000 distinct arrows: from card i to the next cards along the list.
    for (int step = 1; board.edges.size() < 5000; ++step)
        for (int i = 0; i < CARDS && board.edges.size() < 5000; ++i)
            board.edges.push_back({ board.nodes[i].id, board.nodes[(i + step) % CARDS].id });
    for (int s = 0; s < 50; ++s) {
        Stroke stroke;
        stroke.brush = Brush::Pen;
        stroke.color = 0x334455;
        for (int p = 0; p < 100; ++p)
            stroke.points.push_back({ coordinate(random), coordinate(random) });
        board.strokes.push_back(std::move(stroke));
    }
    return board;
}

const Board& board() {
    static const Board value = large_board();
    return value;
}

const std::string& text()
{
    static const std::string value = board().encode().value();
    return value;
}

void decode(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Board::decode(text()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(decode)->Unit(benchmark::kMillisecond);

void encode(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(board().encode());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(encode)->Unit(benchmark::kMillisecond);

void fields(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(board().fields());
}
BENCHMARK(fields)->Unit(benchmark::kMillisecond);

void from_fields(benchmark::State& state)
{
    const FieldMap map = board().fields().value();
    for (auto _ : state) {
        FieldMap copy = map;
        benchmark::DoNotOptimize(Board::from_fields(std::move(copy)));
    }
}
BENCHMARK(from_fields)->Unit(benchmark::kMillisecond);

// Both sides changed something, so the whole field-map merge runs.
void rebase(benchmark::State& state)
{
    Board local = board();
    local.nodes[10].x += 25;
    local.nodes[20].text += "local line\n";
    local.edges.pop_back();
    Board remote = board();
    remote.nodes[30].y -= 25;
    remote.nodes.push_back(Node::make(NodeKind::Sticky, 1, 2));
    const std::string local_text = local.encode().value();
    const std::string remote_text = remote.encode().value();
    for (auto _ : state) {
        auto result = changes::rebase(text(), local_text, remote_text);
        if (!result || !*result)
            state.SkipWithError("rebase gave no text");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(rebase)->Unit(benchmark::kMillisecond);

// One pointer move of the eraser over 10,000 strokes of 100 points each, none
// of them hit: the test runs to the last segment of every stroke.
void hit_by_eraser(benchmark::State& state)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> start(-100000.0f, 100000.0f);
    std::uniform_real_distribution<float> step(-40.0f, 40.0f);
    std::vector<Stroke> strokes(10000);
    for (auto& stroke : strokes) {
        stroke.brush = Brush::Marker;
        Point at { start(random), start(random) };
        for (int p = 0; p < 100; ++p) {
            stroke.points.push_back(at);
            at.x += step(random);
            at.y += step(random);
        }
    }
    // A short movement far away from every stroke's points.
    Point a { 500000.0f, 500000.0f };
    Point b { 500006.0f, 500003.0f };
    for (auto _ : state) {
        std::size_t hits = 0;
        for (const auto& stroke : strokes)
            hits += stroke.hit_by_eraser(a, b, 12.0f);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * strokes.size()));
}
BENCHMARK(hit_by_eraser)->Unit(benchmark::kMicrosecond);

} // namespace
