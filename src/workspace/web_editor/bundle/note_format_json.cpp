// Writes the note format's comment prefixes as JSON for the page bundle, so
// that the page recognises exactly the comments the note format writes:
//   tavrik_note_format_json <output file>
#include "tavrik_markdown/markdown.h"

#include "tavrik_common/json.h"

#include <fstream>
#include <iostream>

namespace {

// The text of a metadata line of `kind` up to and including its kind word.
std::string through_kind(tavrik_markdown::MetadataKind kind)
{
    std::string line = tavrik_markdown::marker(kind, "x");
    std::string_view word = tavrik_markdown::kind_word(kind);
    return line.substr(0, line.find(word) + word.size());
}

} // namespace

int main(int argc, char** argv)
{
    using tavrik_markdown::MetadataKind;
    if (argc != 2) {
        std::cerr << "usage: tavrik_note_format_json <output file>\n";
        return 2;
    }
    tavrik_common::Json format = {
        { "commentPrefixes", { tavrik_markdown::COMMENT_PREFIX, tavrik_markdown::LEGACY_COMMENT_PREFIX } },
        { "taskMarkerPrefix", through_kind(MetadataKind::Task) + " " },
    };
    std::ofstream out(argv[1], std::ios::binary);
    out << tavrik_common::write_compact(format) << '\n';
    return out ? 0 : 1;
}
