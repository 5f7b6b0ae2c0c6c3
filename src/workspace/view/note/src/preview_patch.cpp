/*
 * Turns one rich-text document into another by editing only the part that differs. preview_shape
 * walks the root frame and gives each top-level piece a signature, a hash chained over its text,
 * its formats and its place in a list. patch_preview trims the pieces with equal signatures from
 * both ends of two such shapes, and widen grows what is left until it cuts no list in two. That
 * range is then removed and rebuilt through a cursor, and the rebuilt blocks are signed again and
 * compared with the wanted signatures. Signatures are compared across documents, so nothing that
 * belongs to one document alone, such as an object index, may enter them.
 */
#include "preview_patch.h"

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>
#include <QtCore/QHash>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextFrame>
#include <QtGui/QTextList>
#include <QtGui/QTextTable>

#include <algorithm>
#include <unordered_map>

namespace tavrik_desktop::workspace::view::note::detail {

namespace {

// The running value is scrambled before the next one is added, so the order of the calls counts as
// well as the values. The unsigned arithmetic wraps around by design.
std::uint64_t mix(std::uint64_t seed, std::uint64_t value)
{
    // splitmix64 over the running value: neighbouring pieces that differ
    // in one character differ in every bit.
    std::uint64_t z = seed + value + 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Signatures of one document's blocks, with its formats' signatures kept
// by their index in the document.
class Signer {
public:
    explicit Signer(const QTextDocument& document) : m_document(document) {}

    // Call it once for each block, in document order: m_items counts list items as they are met,
    // so a repeated or skipped call would give later items another number.
    std::uint64_t block(const QTextBlock& block)
    {
        // Blocks start from 1 and frames from 2, which sets the two kinds apart from the first
        // step.
        std::uint64_t sign = mix(1, format(block.blockFormatIndex(), [&] { return QTextFormat(block.blockFormat()); }));
        sign = mix(sign, format(block.charFormatIndex(), [&] { return QTextFormat(block.charFormat()); }));
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // The length goes in before the text, so the places where the fragments part count
            // too. The hash seed is fixed at 0 because two Signers must agree on the same text.
            sign = mix(sign, static_cast<std::uint64_t>(fragment.length()));
            sign = mix(sign, qHash(fragment.text(), 0));
            sign = mix(sign, format(fragment.charFormatIndex(), [&] { return QTextFormat(fragment.charFormat()); }));
        }
        if (QTextList* list = block.textList()) {
            // Its place in its list, so a list that gains, loses or splits
            // its items shows in every item whose number or list changed.
            sign = mix(sign, format(list->formatIndex(), [&] { return QTextFormat(list->format()); }));
            sign = mix(sign, static_cast<std::uint64_t>(m_items[list]++));
            sign = mix(sign, static_cast<std::uint64_t>(list->count()));
            // The distance from the list's first item, not the block number itself: an item at
            // block 12 of a list that begins at block 9 gives 3, and still does when text above
            // moves the whole list down.
            sign = mix(sign, static_cast<std::uint64_t>(block.blockNumber() - list->item(0).blockNumber()));
        }
        return sign;
    }

    // Signs a whole frame as one piece. A table adds its size and cells, so a merge or a cell's
    // format shows even where the text is the same.
    std::uint64_t frame(QTextFrame* frame)
    {
        std::uint64_t sign = mix(2, format(frame->formatIndex(), [&] { return QTextFormat(frame->frameFormat()); }));
        if (auto* table = qobject_cast<QTextTable*>(frame)) {
            sign = mix(sign, static_cast<std::uint64_t>(table->rows()));
            sign = mix(sign, static_cast<std::uint64_t>(table->columns()));
            for (int row = 0; row < table->rows(); ++row)
                for (int column = 0; column < table->columns(); ++column) {
                    // A position covered by a merged cell yields that cell, so its row and column
                    // here can differ from those of the loop. The pair is packed into one number:
                    // row 2, column 3 gives 265.
                    const QTextTableCell cell = table->cellAt(row, column);
                    sign = mix(sign, static_cast<std::uint64_t>(cell.row() * 131 + cell.column()));
                    sign = mix(sign, static_cast<std::uint64_t>(cell.rowSpan() * 131 + cell.columnSpan()));
                    sign = mix(sign, format(cell.tableCellFormatIndex(), [&] { return QTextFormat(cell.format()); }));
                }
        }
        // Only the formats of nested frames are added here; their text lies between this frame's
        // first and last position, so the block loop below reaches it.
        for (QTextFrame* child : frame->childFrames())
            sign = mix(sign, format(child->formatIndex(), [&] { return QTextFormat(child->frameFormat()); }));
        for (QTextBlock block = m_document.findBlock(frame->firstPosition());
             block.isValid() && block.position() <= frame->lastPosition(); block = block.next())
            sign = mix(sign, this->block(block));
        return sign;
    }

private:
    // `read` is called only for an index not seen before. Indexes have a meaning in one document
    // only, so a Signer cannot be shared between two.
    template <typename Read> std::uint64_t format(int index, const Read& read)
    {
        if (const auto found = m_formats.find(index); found != m_formats.end())
            return found->second;
        // Lists are objects of their document: the same list in two
        // documents has two indexes.
        QTextFormat value = read();
        value.setObjectIndex(-1);
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << value;
        const std::uint64_t sign = qHash(bytes, 0);
        m_formats.emplace(index, sign);
        return sign;
    }

    const QTextDocument& m_document;
    std::unordered_map<int, std::uint64_t> m_formats;
    std::unordered_map<const QTextList*, int> m_items;
};

using Pieces = std::vector<PreviewShape::Piece>;

// Moves the common start and end back until the pieces between them hold
// whole lists in both documents and at least one piece in each.
void widen(const Pieces& before, const Pieces& after, int& prefix, int& suffix)
{
    // Each turn looks at the middle pieces of both documents and pulls the bounds out to the ends
    // of their lists. Pieces taken in that way may belong to further lists, hence the loop; it
    // ends because both counts only fall.
    const int old_size = static_cast<int>(before.size());
    const int new_size = static_cast<int>(after.size());
    for (;;) {
        int p = prefix;
        int s = suffix;
        for (const Pieces* pieces : { &before, &after }) {
            const int size = static_cast<int>(pieces->size());
            for (int i = prefix; i < size - suffix; ++i) {
                p = std::min(p, (*pieces)[i].list_from);
                s = std::min(s, size - 1 - (*pieces)[i].list_to);
            }
        }
        // An empty middle leaves no block to edit. With 3 old pieces and one inserted after the
        // first, prefix 1 and suffix 2 leave nothing of the old; prefix drops to 0, and one old
        // piece is replaced by two.
        if (p >= old_size - s || p >= new_size - s) {
            if (p > 0)
                --p;
            else
                --s;
        }
        if (p == prefix && s == suffix)
            return;
        prefix = p;
        suffix = s;
    }
}

} // namespace

// Fills `pieces` alone; the other fields keep their defaults. List ranges need a second pass,
// since a list's last item is known only after the walk.
PreviewShape preview_shape(const QTextDocument& document)
{
    PreviewShape shape;
    Signer signer(document);
    std::unordered_map<const QTextList*, std::pair<int, int>> lists;
    std::vector<const QTextList*> list_of;
    QTextFrame* root = document.rootFrame();
    for (auto it = root->begin(); !it.atEnd(); ++it) {
        PreviewShape::Piece piece;
        const int index = static_cast<int>(shape.pieces.size());
        const QTextList* list = nullptr;
        if (QTextFrame* frame = it.currentFrame()) {
            piece.frame = true;
            piece.first_block = document.findBlock(frame->firstPosition()).blockNumber();
            piece.signature = signer.frame(frame);
        } else {
            const QTextBlock block = it.currentBlock();
            piece.first_block = block.blockNumber();
            piece.signature = signer.block(block);
            list = block.textList();
            if (list) {
                // The first item sets both ends and later ones move the last: items at pieces 4, 5
                // and 7 give 4 to 7.
                auto [found, added] = lists.try_emplace(list, index, index);
                found->second.second = index;
            }
        }
        piece.list_from = index;
        piece.list_to = index;
        shape.pieces.push_back(piece);
        list_of.push_back(list);
    }
    for (std::size_t i = 0; i < shape.pieces.size(); ++i)
        if (list_of[i])
            std::tie(shape.pieces[i].list_from, shape.pieces[i].list_to) = lists.at(list_of[i]);
    return shape;
}

// `before` must describe `shown` as it stands now, because its block numbers are used to find the
// text to remove. Each refusal ahead of beginEditBlock leaves `shown` untouched.
bool patch_preview(QTextDocument& shown, const PreviewShape& before, const QTextDocument& fresh,
    const PreviewShape& after, qsizetype most)
{
    const Pieces& old_pieces = before.pieces;
    const Pieces& new_pieces = after.pieces;
    const int old_size = static_cast<int>(old_pieces.size());
    const int new_size = static_cast<int>(new_pieces.size());
    if (old_size == 0 || new_size == 0)
        return false;
    const int shorter = std::min(old_size, new_size);
    int prefix = 0;
    while (prefix < shorter && old_pieces[prefix].signature == new_pieces[prefix].signature)
        ++prefix;
    // Nothing differs, so nothing is edited; the character counts are a second check beside the
    // hashes.
    if (prefix == old_size && old_size == new_size)
        return shown.characterCount() == fresh.characterCount();
    int suffix = 0;
    // The bound keeps the common end from overlapping the common start: for two equal pieces
    // growing to three, prefix is 2 and suffix must stay 0.
    while (suffix < shorter - prefix
        && old_pieces[old_size - 1 - suffix].signature == new_pieces[new_size - 1 - suffix].signature)
        ++suffix;
    widen(old_pieces, new_pieces, prefix, suffix);
    const int old_end = old_size - suffix;
    const int new_end = new_size - suffix;
    // Besides sparing tables, this makes each piece in the range exactly one block, which the
    // loops below rely on when they step `i` and `block` together.
    for (int i = prefix; i < old_end; ++i)
        if (old_pieces[i].frame)
            return false;
    for (int i = prefix; i < new_end; ++i)
        if (new_pieces[i].frame)
            return false;
    const QTextBlock new_first = fresh.findBlockByNumber(new_pieces[prefix].first_block);
    const QTextBlock new_last = fresh.findBlockByNumber(new_pieces[new_end - 1].first_block);
    if (new_last.position() + new_last.length() - new_first.position() > most)
        return false;

    // The old pieces' text goes, leaving one empty block that becomes the
    // first new one; the rest follow it, each with its formats, and lists
    // are made anew (they lie wholly inside the range).
    const QTextBlock old_first = shown.findBlockByNumber(old_pieces[prefix].first_block);
    const QTextBlock old_last = shown.findBlockByNumber(old_pieces[old_end - 1].first_block);
    QTextCursor cursor(&shown);
    cursor.beginEditBlock();
    cursor.setPosition(old_first.position());
    // Stops short of the last block's separator, so one block is left to take the first new
    // format.
    cursor.setPosition(old_last.position() + old_last.length() - 1, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    std::unordered_map<const QTextList*, QTextList*> lists;
    QTextBlock block = new_first;
    for (int i = prefix; i < new_end; ++i, block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        // The index names a list object of `fresh`; in `shown` it could point to an unrelated one.
        format.setObjectIndex(-1);
        if (i == prefix) {
            cursor.setBlockFormat(format);
            cursor.setBlockCharFormat(block.charFormat());
        } else {
            cursor.insertBlock(format, block.charFormat());
        }
        for (auto it = block.begin(); !it.atEnd(); ++it)
            cursor.insertText(it.fragment().text(), it.fragment().charFormat());
        if (const QTextList* list = block.textList()) {
            // Maps each list of `fresh` to the one made for it in `shown`: its first item creates
            // the list, later items join it.
            if (const auto found = lists.find(list); found != lists.end())
                found->second->add(cursor.block());
            else
                lists.emplace(list, cursor.createList(list->format()));
        }
    }
    cursor.endEditBlock();

    // What was made is checked against what was wanted, piece by piece.
    if (shown.blockCount() != fresh.blockCount() || shown.characterCount() != fresh.characterCount())
        return false;
    // A new Signer counts list items from 0, which matches `after` only because the range holds
    // whole lists.
    Signer signer(shown);
    block = shown.findBlockByNumber(new_pieces[prefix].first_block);
    for (int i = prefix; i < new_end; ++i, block = block.next())
        if (!block.isValid() || block.blockNumber() != new_pieces[i].first_block
            || signer.block(block) != new_pieces[i].signature)
            return false;
    return true;
}

} // namespace tavrik_desktop::workspace::view::note::detail
