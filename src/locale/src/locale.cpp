#include "tavrik_desktop/locale/locale.h"

#include "tavrik_common/json.h"
#include "tavrik_desktop/locale/detail/tables.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

extern "C" {
extern const char tavrik_locale_catalog_begin[];
extern const char tavrik_locale_catalog_end[];
}

namespace tavrik_desktop::locale {

namespace {

// Nothing is ordered against the flag: a text drawn just after a switch may
// still come out in the old language, and the next redraw mends it.
std::atomic<bool> ENGLISH { false };

std::once_flag CATALOG_ONCE;
// Built once, never changed or freed: tr() hands out views into it.
const detail::CatalogMap* CATALOG = nullptr;
std::atomic<bool> CATALOG_BUILT { false };

} // namespace

std::string_view tr(std::string_view polish)
{
    if (!ENGLISH.load(std::memory_order_relaxed))
        return polish;
    if (auto english = detail::builtin_english(polish))
        return *english;
    const auto& map = detail::translations();
    if (auto found = map.find(polish); found != map.end())
        return found->second;
    return polish;
}

bool is_english()
{
    return ENGLISH.load(std::memory_order_relaxed);
}

namespace detail {

void store_english(bool english)
{
    ENGLISH.store(english, std::memory_order_relaxed);
}

std::string_view catalog_document()
{
    return { tavrik_locale_catalog_begin,
        static_cast<std::size_t>(tavrik_locale_catalog_end - tavrik_locale_catalog_begin) };
}

tavrik_common::Result<CatalogMap> build_catalog_map(std::string_view document)
{
    auto parsed = TAVRIK_TRY(tavrik_common::parse_json(document));
    CatalogMap map;
    auto strings = parsed.find("strings");
    if (!parsed.is_object() || strings == parsed.end() || !strings->is_object())
        return map;
    auto unit_value = [](const tavrik_common::Json& localizations, const char* language) -> const std::string* {
        auto entry = localizations.find(language);
        if (entry == localizations.end() || !entry->is_object())
            return nullptr;
        auto unit = entry->find("stringUnit");
        if (unit == entry->end() || !unit->is_object())
            return nullptr;
        auto value = unit->find("value");
        if (value == unit->end() || !value->is_string())
            return nullptr;
        return &value->get_ref<const std::string&>();
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    for (auto entry = strings->begin(); entry != strings->end(); ++entry) {
        if (!entry->is_object())
            continue;
        auto localizations = entry->find("localizations");
        if (localizations == entry->end() || !localizations->is_object())
            continue;
        const std::string* polish = unit_value(*localizations, "pl");
        if (!polish)
            continue;
        const std::string* english = unit_value(*localizations, "en");
        pairs.emplace_back(*polish, english ? *english : entry.key());
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        // Of equal Polish texts the last in the document wins.
        if (i + 1 < pairs.size() && pairs[i].first == pairs[i + 1].first)
            continue;
        map.emplace_hint(map.end(), std::move(pairs[i].first), std::move(pairs[i].second));
    }
    return map;
}

const CatalogMap& translations()
{
    std::call_once(CATALOG_ONCE, [] {
        auto built = build_catalog_map(catalog_document());
        if (!built) {
            std::fprintf(stderr, "Tavrik localization catalog: %s\n", built.error().message.c_str());
            std::abort();
        }
        CATALOG = new CatalogMap(std::move(built).value());
        CATALOG_BUILT.store(true, std::memory_order_release);
    });
    return *CATALOG;
}

bool translations_built()
{
    return CATALOG_BUILT.load(std::memory_order_acquire);
}

} // namespace detail

} // namespace tavrik_desktop::locale
