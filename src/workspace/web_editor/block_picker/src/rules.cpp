/*
 * Decides which blocks a search finds. matching_blocks() folds the query and splits it into words,
 * then folds the translated labels in the same way and keeps the table indexes whose label
 * contains all the words. The order of BLOCKS is kept.
 */
#include "tavrik_desktop/workspace/web_editor/block_picker.h"

#include "tavrik_common/unicode.h"
#include "tavrik_desktop/locale/locale.h"

namespace tavrik_desktop::workspace::web_editor::block_picker {

namespace unicode = tavrik_common::unicode;

// Lower case without Polish diacritics: "Nagłówek" becomes "naglowek".
std::string fold(std::string_view text)
{
    const std::string lower = unicode::to_lower(text);
    std::string out;
    out.reserve(lower.size());
    std::size_t at = 0;
    while (at < lower.size()) {
        const std::size_t start = at;
        const char32_t c = unicode::next_code_point(lower, at);
        switch (c) {
        case U'ą': out += 'a'; break;
        case U'ć': out += 'c'; break;
        case U'ę': out += 'e'; break;
        case U'ł': out += 'l'; break;
        case U'ń': out += 'n'; break;
        case U'ó': out += 'o'; break;
        case U'ś': out += 's'; break;
        case U'ź':
        case U'ż': out += 'z'; break;
        // Other characters are copied as their original bytes, from start to the position after
        // them.
        default: out.append(lower, start, at - start);
        }
    }
    return out;
}

std::vector<std::size_t> matching_blocks(std::string_view query, bool task_page)
{
    // Splitting on white space leaves no empty words, so a blank query has none and matches
    // everything.
    const std::string folded = fold(query);
    std::vector<std::string> words;
    std::string word;
    std::size_t at = 0;
    while (at < folded.size()) {
        const std::size_t start = at;
        if (unicode::is_white_space(unicode::next_code_point(folded, at))) {
            if (!word.empty())
                words.push_back(std::exchange(word, {}));
        } else {
            word.append(folded, start, at - start);
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));

    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < BLOCKS.size(); ++i) {
        const Block& block = BLOCKS[i];
        // Skipped before the words are looked at, so no search brings it up on a task page.
        if (task_page && block.id == DOCUMENT_LINK)
            continue;
        const std::string label = fold(locale::tr(block.label));
        bool all = true;
        for (const std::string& w : words)
            all = all && label.find(w) != std::string::npos;
        if (all)
            found.push_back(i);
    }
    return found;
}

} // namespace tavrik_desktop::workspace::web_editor::block_picker
