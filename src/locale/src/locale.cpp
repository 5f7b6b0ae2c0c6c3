/*
 * Turns Polish interface texts into English ones. tr() reads one atomic flag, then tries the
 * built-in table, then the catalog, and falls back to its argument. The catalog is parsed once
 * from a document embedded in the program into a map that owns the texts, and a hash index of
 * views into that map serves the lookups. Map and index are published together by CATALOG_BUILT
 * and stay unchanged afterwards, which is why readers need no lock.
 */
#include "tavrik_desktop/locale/locale.h"

#include "tavrik_common/json.h"
#include "tavrik_desktop/locale/detail/tables.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

extern "C" {
// The document's length is the distance between these two symbols; no terminating zero is relied
// on.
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

// An open-addressing index over the map's pairs for tr(): a hash of the
// length and the first and last eight bytes, then one comparison, so that a
// catalog text costs about what a hash map lookup does. The map itself
// stays the owner of the texts.
struct Slot {
    std::uint64_t hash = 0;
    // Views into the map's strings. They stay valid because the map is neither changed nor freed
    // after the index is built.
    std::string_view polish;
    std::string_view english;
};
const std::vector<Slot>* CATALOG_INDEX = nullptr;

// Texts of up to 8 bytes go wholly into head. For 12 bytes, head takes bytes 0 to 7 and tail bytes
// 4 to 11, overlapping. Longer texts that differ only in the middle get the same hash, so a lookup
// must also compare the text itself.
std::uint64_t quick_hash(std::string_view text)
{
    std::uint64_t head = 0, tail = 0;
    if (!text.empty())
        std::memcpy(&head, text.data(), std::min<std::size_t>(8, text.size()));
    if (text.size() > 8)
        std::memcpy(&tail, text.data() + text.size() - 8, 8);
    std::uint64_t h = (head ^ (tail * 0x9E3779B97F4A7C15ull) ^ text.size()) * 0xFF51AFD7ED558CCDull;
    return (h ^ (h >> 32)) | 1; // never 0: 0 marks an empty slot
}

std::vector<Slot>* build_index(const detail::CatalogMap& map)
{
    // A power of two, so that a mask can replace the modulo, and at least twice the number of
    // entries: 790 entries need 1580 and get 2048 slots. The free slots are what ends the probing
    // for a text that is not there.
    std::size_t capacity = 16;
    while (capacity < map.size() * 2)
        capacity *= 2;
    auto* slots = new std::vector<Slot>(capacity);
    for (const auto& [polish, english] : map) {
        auto hash = quick_hash(polish);
        // Linear probing: a taken slot sends the entry to the next one, wrapping from the last to
        // the first. The map's keys are unique, so there is no check for an equal text.
        for (std::size_t i = hash & (capacity - 1);; i = (i + 1) & (capacity - 1)) {
            if ((*slots)[i].hash == 0) {
                (*slots)[i] = { hash, polish, english };
                break;
            }
        }
    }
    return slots;
}

std::optional<std::string_view> catalog_english(std::string_view polish)
{
    // Acquire pairs with the release store in translations(): whoever reads true here also sees
    // the finished index. Otherwise translations() builds it, or waits for the thread that is
    // building it.
    if (!CATALOG_BUILT.load(std::memory_order_acquire))
        (void)detail::translations();
    const auto& slots = *CATALOG_INDEX;
    auto hash = quick_hash(polish);
    for (std::size_t i = hash & (slots.size() - 1);; i = (i + 1) & (slots.size() - 1)) {
        const Slot& slot = slots[i];
        // Entries are never removed, so a free slot on the probe path proves the text is absent.
        if (slot.hash == 0)
            return std::nullopt;
        if (slot.hash == hash && slot.polish == polish)
            return slot.english;
    }
}

} // namespace

std::string_view tr(std::string_view polish)
{
    if (!ENGLISH.load(std::memory_order_relaxed))
        return polish;
    // The built-in table comes first, so its wording wins over the catalog's for a text found in
    // both.
    if (auto english = detail::builtin_english(polish))
        return *english;
    if (auto english = catalog_english(polish))
        return *english;
    return polish;
}

void prepare_catalog()
{
    (void)detail::translations();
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
    // Follows language, "stringUnit", "value" and gives null as soon as a step is missing or has
    // the wrong type. The pointer refers into the parsed document, so the text is copied into
    // pairs while that document is alive.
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
    // The sort has to be stable: pairs with equal Polish text keep the order in which the loop
    // collected them, and the next loop depends on that to pick the last one.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        // Of equal Polish texts the last in the document wins.
        if (i + 1 < pairs.size() && pairs[i].first == pairs[i + 1].first)
            continue;
        // The keys arrive in ascending order, so the end is the right hint and no search is
        // needed. Moving a pair out is harmless to the comparison above, which looks only at this
        // pair and the next.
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
        CATALOG_INDEX = build_index(*CATALOG);
        // Stored last, after both pointers are set; set earlier, it would let another thread use a
        // null index.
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
