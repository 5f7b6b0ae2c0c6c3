// How tall a preview document may grow: Qt's text layout never finishes a
// pass that places a line below 2^23 px (without pages its step to a new
// page does nothing), so the preview must not be handed such a document.
// Internal to this library.
#pragma once

#include <vector>

class QTextDocument;

namespace tavrik_desktop::workspace::view::note::detail {

// The tallest a preview document is let be laid out: well below 2^23 px.
inline constexpr double PREVIEW_HEIGHT_MOST = 7'000'000.0;

// What a document's laid-out height depends on, block by block, read once
// so that its height at any width is a sum.
struct PreviewHeight {
    struct Row {
        // Its text laid on one line, in px.
        double advance = 0;
        // One line, with the block's line height.
        double line = 0;
        // Margins above and below, a table cell's padding, its pictures.
        double extra = 0;
        // Width taken by its margins and indents.
        double loss = 0;
        // Inside a table, the columns that share the width, and the cell
        // and the table's row it is in (numbered through the document):
        // a row is as tall as its tallest cell.
        int columns = 1;
        int cell = -1;
        int table_row = -1;
        // Lines broken by the text itself.
        int breaks = 0;
    };
    std::vector<Row> rows;
    // Width taken by the root frame and the document's margin.
    double loss = 0;
};

// Any thread that may read `document`.
PreviewHeight preview_height(const QTextDocument& document);

// The document's laid-out height at `text_width`, estimated on the tall
// side: never much below what Qt lays out.
double estimated_height(const PreviewHeight& height, double text_width);

// The narrowest text width at which the estimate stays within `most`; a
// width no screen has when none does.
int narrowest_width(const PreviewHeight& height, double most);

// A long document shown in pieces, its beginning first and the rest
// appended a piece at a time: Qt lays out a document set whole in steps of
// up to 200,000 characters, 100 ms and more each, and an appended piece
// alone.
//
// Where `document` is cut in pieces of at least `piece_characters` each,
// but the last: the paragraph separators that end them. Cuts fall between
// top-level paragraphs outside lists only: a list or table cut in two would
// come back as two, each piece making its own. Any thread that may read
// `document`.
std::vector<int> document_cuts(const QTextDocument& document, int piece_characters);
// The beginning of `document` to `end` (a cut), with the settings of the
// whole (as QTextDocument::clone() takes them): a new document of no parent,
// of the calling thread. `document` is only read.
QTextDocument* document_beginning(QTextDocument& document, int end);
// Appends [from, to) of `document` (from a cut to the next, or to its end)
// at the end of `shown`. The thread of `shown`; `document` is only read.
void append_document_range(QTextDocument& shown, QTextDocument& document, int from, int to);

// Frees `document` off the UI thread, a note of megabytes taking a quarter
// of a second to free: one of no thread on the pool, one of this thread
// (its children and their timers with it) on a thread kept for that. Takes
// it from its parent. The thread that owns `document`.
void free_tall_document(QTextDocument* document);

} // namespace tavrik_desktop::workspace::view::note::detail
