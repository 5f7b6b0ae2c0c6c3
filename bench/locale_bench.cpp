// tr() with English selected: the built-in table's length dispatch and the
// catalog map, against a hash map holding the same pairs.
#include "tavrik_desktop/locale/detail/tables.h"
#include "tavrik_desktop/locale/locale.h"

#include <benchmark/benchmark.h>

#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

using namespace tavrik_desktop::locale;

// Times looking up the same texts through tr() and through a hash map. One static Keys, built on
// first use from the built-in rows and the catalog, feeds all four benchmarks; each hands one of
// its lists to run(), which sums the lengths of the translations.
struct Keys {
    std::vector<std::string_view> builtin;
    std::vector<std::string_view> catalog; // every 8th catalog text that is no built-in key
    std::unordered_map<std::string_view, std::string_view> map;
};

const Keys& keys()
{
    static const Keys KEYS = [] {
        Keys k;
        for (const auto& row : detail::builtin_rows()) {
            k.builtin.push_back(row.polish);
            k.map.emplace(row.polish, row.english);
        }
        std::size_t i = 0;
        for (const auto& [polish, english] : detail::translations()) {
            // emplace leaves an existing entry alone, so a text in both tables keeps its built-in
            // translation.
            k.map.emplace(polish, english);
            // i advances only for texts that are no built-in key, so those numbered 0, 8, 16 and
            // so on are kept.
            if (!detail::builtin_english(polish) && i++ % 8 == 0)
                k.catalog.push_back(polish);
        }
        return k;
    }();
    return KEYS;
}

void run(benchmark::State& state, const std::vector<std::string_view>& texts, bool use_map)
{
    detail::store_english(true);
    const auto& map = keys().map;
    for (auto _ : state) {
        std::size_t total = 0;
        // Both lists hold only texts that keys() also put in the map, so find() is dereferenced
        // without a check.
        for (auto text : texts)
            total += use_map ? map.find(text)->second.size() : tr(text).size();
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * texts.size()));
}

void TrBuiltinKeys(benchmark::State& state) { run(state, keys().builtin, false); }
void HashMapBuiltinKeys(benchmark::State& state) { run(state, keys().builtin, true); }
void TrCatalogTexts(benchmark::State& state) { run(state, keys().catalog, false); }
void HashMapCatalogTexts(benchmark::State& state) { run(state, keys().catalog, true); }

} // namespace

BENCHMARK(TrBuiltinKeys);
BENCHMARK(HashMapBuiltinKeys);
BENCHMARK(TrCatalogTexts);
BENCHMARK(HashMapCatalogTexts);
