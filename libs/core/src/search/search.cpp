/*
 * Searches notes for a query without regard to case, either in one given text or across a notebook
 * folder. Both entry points trim and lower-case the query once, then share one matcher that tries
 * the text line by line and falls back to the note's path. The folder search keeps the order of
 * the scan and stops at its limit.
 */
#include "tavrik_core/search.h"

#include "tavrik_common/unicode.h"
#include "tavrik_notebook/notebook.h"
#include "tavrik_platform/file.h"

#include <ostream>

namespace tavrik_core::search {

namespace unicode = tavrik_common::unicode;

namespace {

std::string lossy(std::string_view bytes)
{
    if (unicode::valid_utf8(bytes))
        return std::string(bytes);
    std::string out;
    std::size_t at = 0;
    while (at < bytes.size())
        unicode::append_utf8(out, unicode::next_code_point(bytes, at));
    return out;
}

// Counts code points but cuts at a byte offset, so no character is split: "éab" with limit 2 moves
// `at` from 0 to 2 to 3 and gives "éa".
std::string first_characters(std::string_view text, std::size_t limit)
{
    std::size_t at = 0;
    for (std::size_t characters = 0; at < text.size() && characters < limit; ++characters)
        unicode::next_code_point(text, at);
    return std::string(text.substr(0, at));
}

// Answers only yes or no: lower-casing can change byte lengths, so a position in `scratch` need
// not fit `candidate`. The caller passes the same `scratch` for each line to reuse its storage.
bool holds(std::string& scratch, std::string_view candidate, std::string_view lowered)
{
    scratch.clear();
    unicode::append_lower(scratch, candidate);
    return scratch.find(lowered) != std::string::npos;
}

// matches_text with the query already trimmed and lower-cased, not blank.
std::optional<NoteMatch> match_lowered(const NotebookPath& path, std::string_view text, std::string_view lowered)
{
    std::string scratch;
    std::size_t start = 0;
    while (start < text.size()) {
        auto line_feed = text.find('\n', start);
        auto end = line_feed == std::string_view::npos ? text.size() : line_feed;
        auto line = text.substr(start, end - start);
        if (line_feed != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        // For "a\r\nb" the feed is at 2, the line becomes "a" and the next starts at 3.
        start = line_feed == std::string_view::npos ? text.size() : line_feed + 1;
        // The whole line is searched but the snippet is its beginning, so the hit may lie beyond
        // it.
        if (holds(scratch, line, lowered))
            return NoteMatch { path, first_characters(unicode::trim(line), SNIPPET_CHARACTERS) };
    }
    // Folder names in the path count too.
    if (holds(scratch, lossy(path.as_path().native()), lowered))
        return NoteMatch { path, std::nullopt };
    return std::nullopt;
}

} // namespace

std::optional<NoteMatch> matches_text(const NotebookPath& path, std::string_view text, std::string_view query)
{
    std::string lowered = unicode::to_lower(unicode::trim(query));
    // An empty needle would be found in every line.
    if (lowered.empty())
        return std::nullopt;
    return match_lowered(path, text, lowered);
}

Result<std::vector<NoteMatch>> notes(const std::filesystem::path& folder, std::string_view query, std::size_t limit)
{
    std::string lowered = unicode::to_lower(unicode::trim(query));
    std::vector<NoteMatch> matches;
    // The limit is compared after a match is added, so zero has to be caught here.
    if (limit == 0 || lowered.empty())
        return matches;
    auto notebook = TAVRIK_TRY(tavrik_notebook::Notebook::open(folder));
    auto snapshot = TAVRIK_TRY(notebook.scan());
    for (const auto& entry : snapshot.entries) {
        if (entry.is_folder)
            continue;
        // Stays empty when the file can't be read or isn't UTF-8; the note can still match by
        // path.
        std::string text;
        if (auto absolute = notebook.resolve_existing(entry.path)) {
            if (auto read = tavrik_platform::read_regular_file(*absolute); read && unicode::valid_utf8(*read))
                text = std::move(read).value();
        }
        if (auto match = match_lowered(entry.path, text, lowered)) {
            matches.push_back(std::move(*match));
            if (matches.size() >= limit)
                break;
        }
    }
    return matches;
}

std::ostream& operator<<(std::ostream& out, const NoteMatch& match)
{
    out << "NoteMatch{" << match.path << ", ";
    if (match.snippet)
        out << "\"" << *match.snippet << "\"";
    else
        out << "no snippet";
    return out << "}";
}

} // namespace tavrik_core::search
