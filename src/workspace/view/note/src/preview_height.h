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

// Frees `document` off the UI thread, a note of megabytes taking a quarter
// of a second to free: one of no thread on the pool, one of this thread
// (its children and their timers with it) on a thread kept for that. Takes
// it from its parent. The thread that owns `document`.
void free_tall_document(QTextDocument* document);

} // namespace tavrik_desktop::workspace::view::note::detail
