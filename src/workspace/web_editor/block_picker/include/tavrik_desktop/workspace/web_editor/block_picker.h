// The "Wstaw blok" palette: a search field over the blocks an editor page
// can insert. Choosing one closes the palette, then sends the block's
// command to the page it was opened for; "Link do dokumentu" opens the link
// picker instead. The table, folding and matching are pure (any thread);
// the rest runs on the UI thread.
#pragma once

#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtCore/QRectF>
#include <QtWidgets/QWidget>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::web_editor::block_picker {

struct Block {
    // The page command ("heading1", ...).
    std::string_view id;
    // Polish; shown and matched through locale::tr.
    std::string_view label;
    // The icon "icons/" + icon + ".svg".
    std::string_view icon;
};
inline constexpr std::array<Block, 11> BLOCKS { {
    { "documentLink", "Link do dokumentu", "link" },
    { "task", "Zadanie", "list-checks" },
    { "heading1", "Nagłówek", "heading-1" },
    { "heading2", "Podnagłówek", "heading-2" },
    { "bulletList", "Lista punktowana", "list" },
    { "orderedList", "Lista numerowana", "list-ordered" },
    { "quote", "Cytat", "quote" },
    { "codeBlock", "Blok kodu", "code" },
    { "table", "Tabela", "table" },
    { "rule", "Separator", "minus" },
    { "columns", "Dwie kolumny", "columns-2" },
} };
inline constexpr std::string_view DOCUMENT_LINK = "documentLink";

// Lower case (full Unicode), then ą ć ę ł ń ó ś ź ż as a c e l n o s z z.
std::string fold(std::string_view text);
// The table indexes whose translated label holds every white-space
// separated word of `query` (folded both), in table order; the task page
// has no document link.
std::vector<std::size_t> matching_blocks(std::string_view query, bool task_page);

// A key cap: 19 px high, at least 19 wide, the label at 11 px.
QWidget* keycap(std::string_view label, QWidget* parent = nullptr);
// The caps of `keys`, then the translated `hint`.
QWidget* key_hint(const std::vector<std::string_view>& keys, std::string_view hint, QWidget* parent = nullptr);

class BlockRow;

// The palette's view, the content of its popover.
class BlockPicker final : public QWidget {
    Q_OBJECT

public:
    BlockPicker(Workspace& workspace, bool task_page, std::uint64_t generation, QWidget* parent);
    ~BlockPicker() override;

    // Moves the highlight by `delta` round the matches; nothing without any.
    void move_selection(int delta);
    // Closes the palette, then runs the block at `index` of the table on
    // the page when it is still the one the palette was opened for.
    void insert(std::size_t index);

    std::vector<std::size_t> matches;
    QPointer<Workspace> workspace;
    QLineEdit* input;
    QScrollArea* scroll;
    std::uint64_t generation;
    QMetaObject::Connection subscription;
    std::size_t selected = 0;
    bool task_page;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void search_changed();
    void rebuild();

    QWidget* m_list;
    QVBoxLayout* m_rows;
    QLabel* m_empty = nullptr;
    std::array<BlockRow*, BLOCKS.size()> m_row_widgets {};
};

// Opens the palette as a popover of `window` at `anchor` (window
// coordinates; a point is a zero-size box) for the note page or the task
// page, loaded at `generation`. Null when a modal window is open there.
QPointer<QWidget> open(Workspace& workspace, bool task_page, std::uint64_t generation, const QRectF& anchor,
    QWidget& window);

} // namespace tavrik_desktop::workspace::web_editor::block_picker
