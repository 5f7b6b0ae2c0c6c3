/*
 * Tells whether a lower-cased query occurs in a text, avoiding the cost of lower-casing the text
 * where it can. contains_lowered hands an ASCII query to find_ascii, which tries each place where
 * the query's first byte stands in either case; other queries, and texts on which find_ascii is
 * unsure, are lower-cased in full. find_any is a separate scan for the first byte out of a small
 * set, with which note_snippet jumps ahead. Both scans use SSE2 blocks where available and a byte
 * loop for the rest, and the two loops must accept the same bytes.
 */
#include "scan.h"

#include "tavrik_common/unicode.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrik_core::workspace_search::detail {

namespace {

constexpr unsigned char LATIN_CAPITAL_I_WITH_DOT_LEAD = 0xC4; // U+0130: C4 B0
constexpr unsigned char KELVIN_SIGN_LEAD = 0xE2;              // U+212A: E2 84 AA

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

bool matches_at(std::string_view text, std::size_t at, std::string_view query)
{
    // `at` never exceeds the size, so the subtraction cannot wrap. Only the text is folded below,
    // as the query is already in lower case.
    if (text.size() - at < query.size())
        return false;
    for (std::size_t i = 0; i < query.size(); ++i) {
        if (ascii_lower(text[at + i]) != query[i])
            return false;
    }
    return true;
}

// A character that lower-cases to ASCII starts at `at`.
bool lowers_to_ascii(std::string_view text, std::size_t at)
{
    // The lead byte alone is not enough: E2 also begins "…" (E2 80 A6), so the whole sequence is
    // compared.
    std::string_view rest = text.substr(at);
    return rest.starts_with("\xC4\xB0") || rest.starts_with("\xE2\x84\xAA");
}

enum class Found {
    Yes,
    No,
    // The text needs the full lower-casing.
    Unsure,
};

// One candidate position of an ASCII search.
Found candidate(std::string_view text, std::size_t at, std::string_view query)
{
    auto c = static_cast<unsigned char>(text[at]);
    if (c == LATIN_CAPITAL_I_WITH_DOT_LEAD || c == KELVIN_SIGN_LEAD)
        return lowers_to_ascii(text, at) ? Found::Unsure : Found::No;
    return matches_at(text, at, query) ? Found::Yes : Found::No;
}

Found find_ascii(std::string_view text, std::string_view query)
{
    // Needs a query that is not empty; contains_lowered answers the empty one before calling. For
    // a digit or sign `lower` and `upper` are the same byte.
    const char lower = query[0];
    const char upper = ascii_upper(lower);
    const std::size_t size = text.size();
    std::size_t at = 0;
#if defined(__SSE2__)
    const __m128i want_lower = _mm_set1_epi8(lower);
    const __m128i want_upper = _mm_set1_epi8(upper);
    const __m128i dotted = _mm_set1_epi8(static_cast<char>(LATIN_CAPITAL_I_WITH_DOT_LEAD));
    const __m128i kelvin = _mm_set1_epi8(static_cast<char>(KELVIN_SIGN_LEAD));
    for (; at + 16 <= size; at += 16) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
        __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, want_lower), _mm_cmpeq_epi8(block, want_upper)),
            _mm_or_si128(_mm_cmpeq_epi8(block, dotted), _mm_cmpeq_epi8(block, kelvin)));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        // Takes the set bits from the lowest up, which is text order: mask 1010 gives offset 1,
        // then 3. A candidate may read on past the block, as matches_at checks against the whole
        // text.
        while (mask) {
            std::size_t offset = static_cast<std::size_t>(__builtin_ctz(mask));
            mask &= mask - 1;
            // For the query "ok" and an "o" followed by the Kelvin sign, the "o" fails, then the
            // sign's lead byte gives Unsure, and the full lower-casing finds the match.
            Found found = candidate(text, at + offset, query);
            if (found != Found::No)
                return found;
        }
    }
#endif
    // The last bytes, fewer than sixteen, or the whole text without SSE2.
    for (; at < size; ++at) {
        auto c = static_cast<unsigned char>(text[at]);
        if (c == static_cast<unsigned char>(lower) || c == static_cast<unsigned char>(upper)
            || c == LATIN_CAPITAL_I_WITH_DOT_LEAD || c == KELVIN_SIGN_LEAD) {
            Found found = candidate(text, at, query);
            if (found != Found::No)
                return found;
        }
    }
    return Found::No;
}

} // namespace

// `text` is a view, so the string behind `lowered` must outlive the Query.
Query::Query(std::string_view lowered) : text(lowered), has_blank(lowered.find(' ') != std::string_view::npos)
{
    ascii = true;
    for (char c : lowered) {
        if (static_cast<unsigned char>(c) >= 0x80)
            ascii = false;
    }
}

bool contains_lowered(std::string_view text, const Query& query, std::string& scratch)
{
    if (query.text.empty())
        return true;
    if (query.ascii) {
        Found found = find_ascii(text, query.text);
        if (found != Found::Unsure)
            return found == Found::Yes;
    }
    // append_lower adds to what is there, so text left from an earlier call would otherwise be
    // searched too.
    scratch.clear();
    tavrik_common::unicode::append_lower(scratch, text);
    return scratch.find(query.text) != std::string::npos;
}

std::size_t find_any(std::string_view text, std::size_t from, const char* set, std::size_t count)
{
    const std::size_t size = text.size();
    std::size_t at = from;
#if defined(__SSE2__)
    // `count` must be from one to eight: the array has eight places, and wanted[0] is used without
    // a check.
    __m128i wanted[8];
    for (std::size_t i = 0; i < count; ++i)
        wanted[i] = _mm_set1_epi8(set[i]);
    for (; at + 16 <= size; at += 16) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
        __m128i hits = _mm_cmpeq_epi8(block, wanted[0]);
        for (std::size_t i = 1; i < count; ++i)
            hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, wanted[i]));
        // The lowest set bit is the first wanted byte of the block: with `at` 32 and mask 1010000
        // the result is 36.
        if (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits)))
            return at + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    for (; at < size; ++at) {
        for (std::size_t i = 0; i < count; ++i) {
            if (text[at] == set[i])
                return at;
        }
    }
    return size;
}

} // namespace tavrik_core::workspace_search::detail
