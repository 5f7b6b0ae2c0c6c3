/*
 * Finds link destinations in Markdown notes, converts between paths and destinations, and combines
 * the two to list the notes that link to a target. The parsing is done by detail::scan, which
 * hands each element to a callback that returns false to stop. Positions are byte offsets in
 * half-open ranges. For backlinks, the notes are divided among a few threads; each note is read
 * and passed to references_note, and the results are merged once all threads have ended.
 */
#include "tavrik_core/links/links.h"

#include "paths.h"
#include "scanner.h"

#include "tavrik_common/random.h"
#include "tavrik_common/unicode.h"
#include "tavrik_platform/file.h"
#include "tavrik_platform/folder_reader.h"

#include <algorithm>
#include <optional>
#include <ostream>
#include <system_error>
#include <thread>

namespace tavrik_core::links {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;

std::ostream& operator<<(std::ostream& out, const ByteRange& range)
{
    return out << '[' << range.start << ", " << range.end << ')';
}

std::ostream& operator<<(std::ostream& out, const Destination& destination)
{
    return out << destination.range << " \"" << destination.text << '"';
}

// Lists the destinations written in the text itself, in order of position and one for each range.
// Reference links, autolinks and wiki links are left out.
std::vector<Destination> destinations(std::string_view text)
{
    std::vector<Destination> found;
    // Every inline link and every definition starts with "[".
    if (text.find('[') == std::string_view::npos)
        return found;
    detail::scan(text, detail::Syntax::Extended, [&](const detail::Element& element) {
        if (element.kind == detail::Kind::InlineLink || element.kind == detail::Kind::InlineImage
            || element.kind == detail::Kind::Definition)
            found.push_back({ element.destination, std::string(element.text) });
        return true;
    });
    // The scan order need not be the text order, and std::unique removes only neighbours, so the
    // sort has to come first.
    std::stable_sort(found.begin(), found.end(),
        [](const Destination& a, const Destination& b) { return a.range.start < b.range.start; });
    found.erase(std::unique(found.begin(), found.end(),
                    [](const Destination& a, const Destination& b) { return a.range == b.range; }),
        found.end());
    return found;
}

namespace {

bool is_location_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// A backslash escapes only these characters; before any other, as in "\a", it is an ordinary
// backslash.
bool is_ascii_punct(char c)
{
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// The element's text with the container markers and indentation of its
// later lines replaced, and for each byte of it the position in the note.
struct ElementText {
    std::string text;
    // Has the same length as `text`. The four padding spaces of a line all map to the first byte
    // after its markers.
    std::vector<std::size_t> positions;
};

ElementText element_text(std::string_view note, ByteRange element)
{
    ElementText out;
    std::vector<std::pair<std::size_t, std::size_t>> starts;
    bool lines = note.substr(element.start, element.size()).find_first_of("\r\n") != std::string_view::npos;
    // Finding the line starts means going through the whole note, so it is done only for an
    // element that spans lines.
    if (lines)
        starts = detail::inline_line_starts(note, detail::Syntax::Extended);
    for (std::size_t i = element.start; i < element.end;) {
        char c = note[i];
        out.text.push_back(c);
        out.positions.push_back(i);
        ++i;
        // "\r\n" is one line break: the "\n" is copied first, and the next line is looked up after
        // it.
        if (c == '\r' && i < element.end && note[i] == '\n')
            continue;
        if (c != '\n' && c != '\r')
            continue;
        // Zero as the second value sorts before any real entry for this position, so the search
        // lands on the first entry at or after `i`.
        auto found = std::lower_bound(starts.begin(), starts.end(), std::make_pair(i, std::size_t(0)));
        if (found != starts.end() && found->first == i) {
            // Never moves backwards or past the element. For a line at 10 whose "> " ends at 12,
            // `i` becomes 12 and four spaces with position 12 are added.
            i = std::max(i, std::min(found->second, element.end));
            // Four spaces in place of the markers and indentation: enough
            // that the line continues the paragraph in a parse of the
            // element alone, as it did in the note.
            out.text.append(4, ' ');
            out.positions.insert(out.positions.end(), 4, i);
        }
    }
    return out;
}

// Whether `probe` ("[x](" and the rest of an element) is one link with
// `destination`. Another link inside it with the same destination, as in
// "[![a](x.md)](x.md)" where the image's "](" comes first, does not count.
bool probe_gives(std::string_view probe, std::string_view destination)
{
    bool found = false;
    detail::scan(probe, detail::Syntax::Plain, [&](const detail::Element& element) {
        // The link must cover the whole probe from its first byte; one that ends earlier leaves
        // text over and belongs to an inner element.
        if (element.kind == detail::Kind::InlineLink && element.source.start == 0
            && element.source.end == probe.size() && element.text == destination)
            found = true;
        return !found;
    });
    return found;
}

} // namespace

// Finds where an element's destination is written in the note, without angle brackets around it.
// It works on a copy of the element freed of container markers and maps the result back to the
// note. `destination` is used only to pick the right "](" of a link or image; for a definition it
// is ignored. The result is none when the range is invalid or no destination is found.
std::optional<ByteRange> destination_span(std::string_view text, ByteRange element, ElementKind kind,
    std::string_view destination)
{
    if (element.start > element.end || element.end > text.size())
        return std::nullopt;
    ElementText body = element_text(text, element);
    const std::string& s = body.text;
    std::size_t n = s.size();

    std::size_t from = std::string::npos;
    if (kind == ElementKind::Definition) {
        // The label ends at its first unescaped "]" (a label holds no other).
        for (std::size_t i = 0; i < n; ++i) {
            if (s[i] == '\\') {
                // Steps over the escaped character: in "[a\]b]: x" the "]" at 3 is skipped, the
                // one at 5 ends the label, and the search for the destination starts at 7.
                ++i;
            } else if (s[i] == ']') {
                if (i + 1 < n && s[i + 1] == ':')
                    from = i + 2;
                break;
            }
        }
    } else {
        // Tries each "](" until the rest of the element parses as one link. In
        // "[![a](x.md)](x.md)" the one at 4 gives a link that ends too early, the one at 11
        // matches, and `from` is 13. An image works alike, as the probe leaves out its "!".
        for (std::size_t at = s.find("]("); at != std::string::npos; at = s.find("](", at + 1)) {
            std::string probe = "[x](";
            probe.append(s, at + 2);
            if (probe_gives(probe, destination)) {
                from = at + 2;
                break;
            }
        }
    }
    if (from == std::string::npos)
        return std::nullopt;

    std::size_t i = from;
    while (i < n && is_location_space(s[i]))
        ++i;
    auto in_note = [&](std::size_t start, std::size_t end) {
        std::size_t note_start = start < n ? body.positions[start] : element.end;
        // The end is taken from the last byte plus one, since the position of the following byte
        // may lie beyond skipped markers. An empty range gets its start as its end.
        std::size_t note_end = end == start ? note_start : body.positions[end - 1] + 1;
        return ByteRange { note_start, note_end };
    };
    if (i >= n)
        return in_note(i, i);
    // The range excludes the brackets, so "<>" gives an empty range just before the ">". Without a
    // closing bracket there is no result.
    if (s[i] == '<') {
        for (std::size_t j = i + 1; j < n; ++j) {
            if (s[j] == '\\' && j + 1 < n && is_ascii_punct(s[j + 1]))
                ++j;
            else if (s[j] == '>')
                return in_note(i + 1, j);
        }
        return std::nullopt;
    }
    std::size_t j = i;
    int depth = 0;
    while (j < n) {
        char c = s[j];
        if (c == '\\' && j + 1 < n && is_ascii_punct(s[j + 1])) {
            j += 2;
            continue;
        }
        // The cast matters where char is signed: bytes of multi-byte characters would be negative
        // and wrongly end the destination.
        if (is_location_space(c) || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            break;
        // Balanced parentheses belong to the destination; the first unmatched ")" closes the link.
        // "a(b)c)" stops at index 5 and gives "a(b)c".
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth == 0)
                break;
            --depth;
        }
        ++j;
    }
    return in_note(i, std::min(j, n));
}

// The second part keeps its "?" or "#", so joining both parts restores the input: "a.md#top" gives
// "a.md" and "#top".
DestinationParts split(std::string_view destination)
{
    std::size_t at = destination.find_first_of("?#");
    if (at == std::string_view::npos)
        return { destination, {} };
    return { destination.substr(0, at), destination.substr(at) };
}

// A colon counts only in the path, so "a.md#x:y" is local while "mailto:x" is not. "#top" has no
// path and is not local either. A non-empty path also guarantees that front() has a character to
// read.
bool is_local(std::string_view destination)
{
    std::string_view path = split(destination).path;
    return !path.empty() && path.find(':') == std::string_view::npos && destination.front() != '/';
}

// Works byte by byte, so "ä" becomes "%C3%A4". Spaces and parentheses are escaped, as they could
// end a destination early, and "%" becomes "%25", so that decode gives back the original text.
std::string encode(std::string_view text)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || c == '-'
            || c == '.' || c == '/' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(HEX[byte >> 4]);
            out.push_back(HEX[byte & 15]);
        }
    }
    return out;
}

// Reverses encode and is strict: a "%" without two hexadecimal digits, as in "100%", makes the
// whole result none. "%41" gives 4 * 16 + 1 = 65, the letter "A".
std::optional<std::string> decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        int high = i + 1 < text.size() ? tavrik_common::hex_digit_value(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? tavrik_common::hex_digit_value(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Checked on the finished text, because the bytes of one character may come from several
    // escapes.
    if (!tavrik_common::unicode::valid_utf8(out))
        return std::nullopt;
    return out;
}

// One component that push_normalized refuses makes the whole result none; no partial path is
// returned.
std::optional<std::filesystem::path> normalize(const std::filesystem::path& path)
{
    detail::Parts parts;
    detail::Parts kept;
    detail::split_into(path.native(), parts);
    for (auto component : parts) {
        if (!detail::push_normalized(kept, component))
            return std::nullopt;
    }
    return detail::to_path(kept);
}

// `from` is the path of the note that holds the link, not its folder; its last component is
// dropped to get the base.
std::optional<std::string> relative(const std::filesystem::path& from, const std::filesystem::path& target)
{
    detail::Parts base;
    if (!detail::parent_parts(from.native(), base))
        return std::nullopt;
    detail::Parts goal;
    detail::split_into(target.native(), goal);
    return detail::link_between(base, goal);
}

std::optional<std::filesystem::path> resolve(const std::filesystem::path& note, std::string_view destination)
{
    detail::Resolver resolver(note);
    const detail::Parts* parts = resolver.resolve(destination);
    if (!parts)
        return std::nullopt;
    return detail::to_path(*parts);
}

// Links count here, but images and definitions do not. The target is split without being
// normalised and compared with the resolved parts for equality, so it has to come in the same form
// as resolved paths.
bool references_note(std::string_view text, const std::filesystem::path& note, const std::filesystem::path& target)
{
    if (text.find_first_of("[<") == std::string_view::npos)
        return false;
    detail::Resolver resolver(note);
    detail::Parts goal;
    detail::split_into(target.native(), goal);
    bool found = false;
    detail::scan(text, detail::Syntax::Extended, [&](const detail::Element& element) {
        switch (element.kind) {
        case detail::Kind::InlineLink:
        case detail::Kind::ReferenceLink:
        case detail::Kind::Autolink:
        case detail::Kind::EmailAutolink:
        case detail::Kind::WikiLink: {
            const detail::Parts* resolved = resolver.resolve(element.text);
            // Overwritten by each link, which is fine because the scan stops at the first match.
            found = resolved && *resolved == goal;
            break;
        }
        default:
            break;
        }
        return !found;
    });
    return found;
}

namespace {

// Whether one note links to the target; fails as backlinks() does.
Result<bool> links_to(const Notebook& notebook, const NotebookPath& note, const std::filesystem::path& target)
{
    auto absolute = TAVRIK_TRY(notebook.resolve_existing(note));
    auto text = TAVRIK_TRY(tavrik_platform::read_regular_file(absolute));
    // The path is put into the message because the caller learns nothing else about which note was
    // at fault.
    if (!tavrik_common::unicode::valid_utf8(text))
        return make_error(ErrorKind::InvalidData, absolute.string() + ": " + std::string(tavrik_common::unicode::NOT_UTF8_MESSAGE));
    return references_note(text, note.as_path(), target);
}

// The text of a note read through the folder handles of `reader`, as
// resolve_existing would find it; none for anything else and for any
// failure, which the caller then meets again on the way that names it.
std::optional<std::string> read_note(tavrik_platform::FolderReader& reader, const NotebookPath& note)
{
    auto text = reader.read(note.components(), tavrik_platform::FolderReader::ANY_SIZE);
    if (!text || !tavrik_common::unicode::valid_utf8(*text))
        return std::nullopt;
    return text;
}

// Notes per reading thread below which one thread reads them all.
constexpr std::size_t NOTES_PER_READER = 256;
constexpr unsigned MOST_READERS = 4;

} // namespace

// Returns the sorted paths of the Markdown notes that link to the target, leaving out the target
// itself. A note that cannot be read fails the whole call instead of being skipped.
Result<std::vector<std::string>> backlinks(const Notebook& notebook, const NotebookPath& target)
{
    auto snapshot = TAVRIK_TRY(notebook.scan());
    const std::filesystem::path target_path = target.as_path();
    // These point into `snapshot`, which has to stay unchanged until the threads have ended.
    std::vector<const NotebookPath*> notes;
    for (const auto& entry : snapshot.entries)
        if (!entry.is_folder && entry.path.is_markdown() && entry.path != target)
            notes.push_back(&entry.path);
    // Reading the notes is mostly waiting on the file system: a few threads,
    // each over a run of the notes in scan order, so that the first failure
    // in that order is still the one reported.
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    // 100 notes get one reader, 700 get 700 / 256 = 2, and 5000 would get 19 but are held to four
    // at most.
    const std::size_t readers
        = std::clamp<std::size_t>(notes.size() / NOTES_PER_READER, 1, std::min(hardware, MOST_READERS));
    struct Run {
        std::vector<std::string> found;
        std::optional<tavrik_common::Error> failed;
    };
    // Sized before any thread starts, and each thread writes only to its own element, so no lock
    // is needed.
    std::vector<Run> runs(readers);
    auto read_run = [&](std::size_t run) {
        // Each run ends where the next begins, so no note is missed or read twice: 1000 notes and
        // 3 readers give 0 to 333, 333 to 666 and 666 to 1000.
        const std::size_t first = notes.size() * run / readers;
        const std::size_t last = notes.size() * (run + 1) / readers;
        tavrik_platform::FolderReader reader(notebook.root());
        for (std::size_t i = first; i < last; ++i) {
            if (auto text = read_note(reader, *notes[i])) {
                std::filesystem::path note = notes[i]->as_path();
                if (references_note(*text, note, target_path))
                    runs[run].found.push_back(std::move(note).string());
                continue;
            }
            // The way that names what failed, also when it was a passing
            // fault.
            auto linked = links_to(notebook, *notes[i], target_path);
            if (!linked) {
                runs[run].failed = std::move(linked).error();
                // The rest of the run is given up, as one failure already decides the result of
                // the call.
                return;
            }
            if (linked.value())
                runs[run].found.push_back(notes[i]->as_path().string());
        }
    };
    {
        // The threads are joined when this vector goes out of scope at the end of the block, so
        // every run is complete before the merge below. They use locals of this function by
        // reference, which therefore outlive them.
        std::vector<std::jthread> threads;
        for (std::size_t run = 1; run < readers; ++run) {
            try {
                threads.emplace_back(read_run, run);
            } catch (const std::system_error&) {
                // No thread to be had: this one reads the run itself.
                read_run(run);
            }
        }
        // The calling thread takes the first run itself, so a single reader starts no thread at
        // all.
        read_run(0);
    }
    std::vector<std::string> found;
    // Runs are visited in scan order and each stopped at its first failure, so the first error met
    // here is the earliest one.
    for (auto& run : runs) {
        if (run.failed)
            return std::move(*run.failed);
        found.insert(found.end(), std::make_move_iterator(run.found.begin()), std::make_move_iterator(run.found.end()));
    }
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace tavrik_core::links
