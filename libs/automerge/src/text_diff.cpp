#include "text_diff.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace tavrik_automerge::detail {

namespace {

using Index = std::ptrdiff_t;

// Edit distance searched per bisection; past it (or past the work budget)
// the differing middle is replaced whole: still a correct edit, only a
// coarser one.
constexpr Index MAX_D = Index(1) << 16;
constexpr std::int64_t WORK_BUDGET = 50'000'000;

struct Step {
    TextEdit::Kind kind;
    Index count; // clusters of the old text (Keep, Delete) or of the new (Insert)
};

class Differ {
public:
    explicit Differ(std::vector<Step>& out) : m_out(out) {}

    void diff(const int* a, Index n, const int* b, Index m)
    {
        Index prefix = 0;
        while (prefix < n && prefix < m && a[prefix] == b[prefix])
            ++prefix;
        emit(TextEdit::Kind::Keep, prefix);
        a += prefix;
        b += prefix;
        n -= prefix;
        m -= prefix;
        Index suffix = 0;
        while (suffix < n && suffix < m && a[n - 1 - suffix] == b[m - 1 - suffix])
            ++suffix;
        n -= suffix;
        m -= suffix;
        if (n == 0) {
            emit(TextEdit::Kind::Insert, m);
        } else if (m == 0) {
            emit(TextEdit::Kind::Delete, n);
        } else {
            bisect(a, n, b, m);
        }
        emit(TextEdit::Kind::Keep, suffix);
    }

private:
    void emit(TextEdit::Kind kind, Index count)
    {
        if (count == 0)
            return;
        if (!m_out.empty() && m_out.back().kind == kind)
            m_out.back().count += count;
        else
            m_out.push_back({ kind, count });
    }

    void replace(Index n, Index m)
    {
        emit(TextEdit::Kind::Delete, n);
        emit(TextEdit::Kind::Insert, m);
    }

    // Finds the middle snake of the shortest edit (searching from both ends
    // at once) and diffs the two halves on either side of it.
    void bisect(const int* a, Index n, const int* b, Index m)
    {
        Index max_d = std::min((n + m + 1) / 2, MAX_D);
        Index offset = max_d;
        Index length = 2 * max_d + 2;
        std::vector<Index> v1(static_cast<std::size_t>(length), -1);
        std::vector<Index> v2(static_cast<std::size_t>(length), -1);
        v1[offset + 1] = 0;
        v2[offset + 1] = 0;
        Index delta = n - m;
        bool front = (delta % 2) != 0; // the paths meet while searching forwards
        Index k1start = 0, k1end = 0, k2start = 0, k2end = 0;
        for (Index d = 0; d < max_d; ++d) {
            if (m_budget < 0)
                break;
            for (Index k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
                Index k1_offset = offset + k1;
                Index x1 = (k1 == -d || (k1 != d && v1[k1_offset - 1] < v1[k1_offset + 1])) ? v1[k1_offset + 1]
                                                                                              : v1[k1_offset - 1] + 1;
                Index y1 = x1 - k1;
                Index x1_start = x1;
                while (x1 < n && y1 < m && a[x1] == b[y1]) {
                    ++x1;
                    ++y1;
                }
                m_budget -= 1 + (x1 - x1_start);
                v1[k1_offset] = x1;
                if (x1 > n) {
                    k1end += 2;
                } else if (y1 > m) {
                    k1start += 2;
                } else if (front) {
                    Index k2_offset = offset + delta - k1;
                    if (k2_offset >= 0 && k2_offset < length && v2[k2_offset] != -1) {
                        Index x2 = n - v2[k2_offset];
                        if (x1 >= x2)
                            return split(a, n, b, m, x1, y1);
                    }
                }
            }
            for (Index k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
                Index k2_offset = offset + k2;
                Index x2 = (k2 == -d || (k2 != d && v2[k2_offset - 1] < v2[k2_offset + 1])) ? v2[k2_offset + 1]
                                                                                              : v2[k2_offset - 1] + 1;
                Index y2 = x2 - k2;
                Index x2_start = x2;
                while (x2 < n && y2 < m && a[n - x2 - 1] == b[m - y2 - 1]) {
                    ++x2;
                    ++y2;
                }
                m_budget -= 1 + (x2 - x2_start);
                v2[k2_offset] = x2;
                if (x2 > n) {
                    k2end += 2;
                } else if (y2 > m) {
                    k2start += 2;
                } else if (!front) {
                    Index k1_offset = offset + delta - k2;
                    if (k1_offset >= 0 && k1_offset < length && v1[k1_offset] != -1) {
                        Index x1 = v1[k1_offset];
                        Index y1 = offset + x1 - k1_offset;
                        if (x1 >= n - x2)
                            return split(a, n, b, m, x1, y1);
                    }
                }
            }
        }
        replace(n, m);
    }

    void split(const int* a, Index n, const int* b, Index m, Index x, Index y)
    {
        diff(a, x, b, y);
        diff(a + x, n - x, b + y, m - y);
    }

    std::vector<Step>& m_out;
    std::int64_t m_budget = WORK_BUDGET;
};

bool continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

// Grapheme boundaries at any offset of one whole text. Without ICU's rules
// every code point boundary counts as one, as in grapheme_boundaries.
class Boundaries {
public:
    explicit Boundaries(std::string_view text) : m_text(text)
    {
        UErrorCode status = U_ZERO_ERROR;
        m_utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
        m_breaks.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_SUCCESS(status))
            m_breaks->setText(m_utext, status);
        if (U_FAILURE(status))
            m_breaks.reset();
    }
    ~Boundaries() { utext_close(m_utext); }
    Boundaries(const Boundaries&) = delete;
    Boundaries& operator=(const Boundaries&) = delete;

    // `at` is a code point boundary.
    bool is_boundary(std::size_t at) const
    {
        if (at == 0 || at == m_text.size() || !m_breaks)
            return true;
        return m_breaks->isBoundary(static_cast<int32_t>(at));
    }
    std::size_t preceding(std::size_t at) const
    {
        if (!m_breaks) {
            do
                --at;
            while (at > 0 && continuation(m_text[at]));
            return at;
        }
        return static_cast<std::size_t>(m_breaks->preceding(static_cast<int32_t>(at)));
    }
    std::size_t following(std::size_t at) const
    {
        if (!m_breaks) {
            do
                ++at;
            while (at < m_text.size() && continuation(m_text[at]));
            return at;
        }
        return static_cast<std::size_t>(m_breaks->following(static_cast<int32_t>(at)));
    }

private:
    std::string_view m_text;
    UText* m_utext = nullptr;
    std::unique_ptr<icu::BreakIterator> m_breaks;
};

// Tries at moving a cut to a boundary of both texts before giving up on
// it; long runs of regional indicators, say, could otherwise take long.
constexpr int CUT_TRIES = 64;

struct ViewHash {
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view> {}(text); }
};

} // namespace

std::size_t count_code_points(std::string_view text)
{
    std::size_t count = 0;
    for (char c : text)
        count += !continuation(c);
    return count;
}

std::vector<std::size_t> grapheme_boundaries(std::string_view text)
{
    std::vector<std::size_t> out;
    out.push_back(0);
    if (text.empty())
        return out;
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status))
        breaks->setText(utext, status);
    if (U_FAILURE(status)) {
        // Without ICU's rules every byte offset of a code point is a boundary.
        utext_close(utext);
        for (std::size_t i = 1; i < text.size(); ++i)
            if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80)
                out.push_back(i);
        out.push_back(text.size());
        return out;
    }
    for (int32_t at = breaks->next(); at != icu::BreakIterator::DONE; at = breaks->next())
        out.push_back(static_cast<std::size_t>(at));
    utext_close(utext);
    if (out.back() != text.size())
        out.push_back(text.size());
    return out;
}

namespace {

// The edit over the clusters of two texts that start and end on cluster
// boundaries of the whole texts they are taken from.
std::vector<TextEdit> diff_clusters(const std::vector<std::string_view>& old_elements, std::string_view new_text)
{
    // Old clusters: grapheme boundaries that are also element boundaries.
    std::string old_text;
    std::vector<std::size_t> element_ends;
    element_ends.reserve(old_elements.size());
    for (auto element : old_elements) {
        old_text.append(element);
        element_ends.push_back(old_text.size());
    }
    struct Cluster {
        std::size_t begin, end; // bytes
        std::size_t elements;
    };
    std::vector<Cluster> old_clusters;
    {
        auto boundaries = grapheme_boundaries(old_text);
        std::size_t next_boundary = 1;
        std::size_t begin = 0, count = 0;
        for (std::size_t end : element_ends) {
            ++count;
            while (next_boundary < boundaries.size() && boundaries[next_boundary] < end)
                ++next_boundary;
            if (next_boundary < boundaries.size() && boundaries[next_boundary] == end) {
                old_clusters.push_back({ begin, end, count });
                begin = end;
                count = 0;
            }
        }
        if (count > 0)
            old_clusters.push_back({ begin, old_text.size(), count });
    }
    auto new_boundaries = grapheme_boundaries(new_text);

    std::unordered_map<std::string_view, int, ViewHash> ids;
    auto intern = [&](std::string_view text) {
        return ids.emplace(text, static_cast<int>(ids.size())).first->second;
    };
    std::vector<int> a, b;
    a.reserve(old_clusters.size());
    for (const auto& cluster : old_clusters)
        a.push_back(intern(std::string_view(old_text).substr(cluster.begin, cluster.end - cluster.begin)));
    for (std::size_t i = 0; i + 1 < new_boundaries.size(); ++i)
        b.push_back(intern(new_text.substr(new_boundaries[i], new_boundaries[i + 1] - new_boundaries[i])));

    std::vector<Step> steps;
    Differ(steps).diff(a.data(), static_cast<Index>(a.size()), b.data(), static_cast<Index>(b.size()));

    std::vector<TextEdit> edits;
    std::size_t old_at = 0, new_at = 0; // clusters
    for (const auto& step : steps) {
        auto count = static_cast<std::size_t>(step.count);
        if (step.kind == TextEdit::Kind::Insert) {
            std::size_t begin = new_boundaries[new_at];
            std::size_t end = new_boundaries[new_at + count];
            edits.push_back({ TextEdit::Kind::Insert, 0, new_text.substr(begin, end - begin) });
            new_at += count;
            continue;
        }
        std::size_t elements = 0;
        for (std::size_t i = 0; i < count; ++i)
            elements += old_clusters[old_at + i].elements;
        edits.push_back({ step.kind, elements, {} });
        old_at += count;
        if (step.kind == TextEdit::Kind::Keep)
            new_at += count;
    }
    return edits;
}

} // namespace

std::vector<TextEdit> diff_text(std::string_view old_text, std::span<const IrregularElement> irregular,
    std::string_view new_text)
{
    const std::size_t n = old_text.size();
    const std::size_t m = new_text.size();
    // Elements of one code point each are cut anywhere between code points;
    // the ends kept whole hold no other element, so that their clusters are
    // the same in both texts and each cluster is its own elements.
    const std::size_t prefix_limit = irregular.empty() ? n : irregular.front().begin;
    const std::size_t suffix_limit = irregular.empty() ? 0 : irregular.back().end;

    const std::size_t shorter = std::min(n, m);
    std::size_t common = 0;
    while (common < shorter && old_text[common] == new_text[common])
        ++common;
    Boundaries old_boundaries(old_text), new_boundaries(new_text);

    // The prefix ends on a boundary of both texts: before it, the two agree
    // byte for byte up to the code point after each boundary, which is all
    // that a cluster boundary depends on from the left.
    std::size_t prefix = std::min(common, prefix_limit);
    auto inside_code_point = [&](std::size_t at) {
        return (at < n && continuation(old_text[at])) || (at < m && continuation(new_text[at]));
    };
    while (prefix > 0 && inside_code_point(prefix))
        --prefix;
    for (int tries = 0;; ++tries) {
        if (old_boundaries.is_boundary(prefix) && new_boundaries.is_boundary(prefix))
            break;
        if (tries == CUT_TRIES) {
            prefix = 0;
            break;
        }
        prefix = old_boundaries.preceding(prefix);
    }

    // The suffix stays clear of every byte the common prefix could take, as
    // the diff of the whole texts strips the prefix first.
    std::size_t suffix = 0;
    const std::size_t suffix_room = std::min(shorter - common, n - std::max(suffix_limit, prefix));
    while (suffix < suffix_room && old_text[n - 1 - suffix] == new_text[m - 1 - suffix])
        ++suffix;
    while (suffix > 0 && continuation(old_text[n - suffix]))
        --suffix;
    for (int tries = 0; suffix > 0; ++tries) {
        if (old_boundaries.is_boundary(n - suffix) && new_boundaries.is_boundary(m - suffix))
            break;
        if (tries == CUT_TRIES) {
            suffix = 0;
            break;
        }
        std::size_t next = old_boundaries.following(n - suffix);
        suffix = next >= n ? 0 : n - next;
    }

    // The old elements between the ends.
    std::vector<std::string_view> middle;
    {
        std::size_t at = prefix;
        std::size_t index = count_code_points(old_text.substr(0, prefix));
        auto next = irregular.begin();
        while (next != irregular.end() && next->index < index)
            ++next;
        const std::size_t stop = n - suffix;
        // An empty element at the cut before the suffix belongs to the middle.
        auto empty_at_stop = [&] {
            return next != irregular.end() && next->index == index && next->begin == stop && next->end == stop;
        };
        while (at < stop || empty_at_stop()) {
            if (next != irregular.end() && next->index == index) {
                middle.push_back(old_text.substr(next->begin, next->end - next->begin));
                at = next->end;
                ++next;
            } else {
                std::size_t end = at + 1;
                while (end < n && continuation(old_text[end]))
                    ++end;
                middle.push_back(old_text.substr(at, end - at));
                at = end;
            }
            ++index;
        }
    }

    std::vector<TextEdit> edits;
    auto keep = [&](std::size_t elements) {
        if (elements == 0)
            return;
        if (!edits.empty() && edits.back().kind == TextEdit::Kind::Keep)
            edits.back().elements += elements;
        else
            edits.push_back({ TextEdit::Kind::Keep, elements, {} });
    };
    keep(count_code_points(old_text.substr(0, prefix)));
    for (const auto& edit : diff_clusters(middle, new_text.substr(prefix, m - suffix - prefix))) {
        if (edit.kind == TextEdit::Kind::Keep)
            keep(edit.elements);
        else
            edits.push_back(edit);
    }
    keep(count_code_points(old_text.substr(n - suffix)));
    return edits;
}

} // namespace tavrik_automerge::detail
