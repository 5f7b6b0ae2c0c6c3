// Edits a shown preview document into a newly made one where the two
// differ, so that the preview widget lays out only what changed instead of
// the whole note. Internal to this library.
#pragma once

#include <QtCore/QtGlobal>

#include <cstdint>
#include <vector>

class QTextDocument;

namespace tavrik_desktop::workspace::view::note::detail {

// A rich-text document as a list of its top-level pieces (a block of the
// root frame, or a whole table), each with a signature of its text and
// formats, to find the pieces an edit changed.
struct PreviewShape {
    struct Piece {
        std::uint64_t signature = 0;
        // The number of its first block.
        int first_block = 0;
        // A table (or another frame): never edited piecewise.
        bool frame = false;
        // The pieces of the list this piece belongs to (itself when none):
        // a list is always replaced whole, so its items stay one list.
        int list_from = 0;
        int list_to = 0;
    };
    std::vector<Piece> pieces;
    // The narrowest text width at which the document stays short enough
    // for Qt's layout (narrowest_width).
    int narrowest_width = 0;
    // Where it is cut to be shown in pieces (document_cuts); none for a
    // document short enough to be set whole.
    std::vector<int> cuts;
};

// Any thread that may read `document`.
PreviewShape preview_shape(const QTextDocument& document);

// Edits `shown` (whose shape is `before`) so that its text and formats are
// those of `fresh` (shape `after`), replacing only the pieces between their
// common start and end, in one edit block. False when that takes more than
// `most` characters of `fresh`, touches a table, or ends unlike `fresh`:
// then `shown` may be half edited and is to be replaced whole. UI thread
// of `shown`; `fresh` is only read.
bool patch_preview(QTextDocument& shown, const PreviewShape& before, const QTextDocument& fresh,
    const PreviewShape& after, qsizetype most);

} // namespace tavrik_desktop::workspace::view::note::detail
