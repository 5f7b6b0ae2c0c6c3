// Prints how the note format reads a note, for the page tests: the note's
// blocks with their spans and identifiers, as JSON.
//   tavrik_note_blocks < note.md
#include "tavrik_markdown/markdown.h"

#include "tavrik_common/json.h"

#include <iostream>
#include <iterator>
#include <string>
#include <variant>

namespace {

const char* kind_name(const tavrik_document::BlockKind& kind)
{
    // Indexed by the variant's position, so the order must match BlockKind's alternatives: index 2
    // prints "list". Reordering them would mislabel blocks without a compile error.
    static constexpr const char* NAMES[] = { "heading", "paragraph", "list", "task", "code", "raw" };
    return NAMES[kind.index()];
}

} // namespace

int main()
{
    // Stream buffer iterators keep whitespace and newlines, which formatted extraction would skip,
    // so the parser sees the note as it was piped in.
    std::string text { std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>() };
    tavrik_document::Document document = tavrik_markdown::parse(std::move(text));
    tavrik_common::Json blocks = tavrik_common::Json::array();
    for (const tavrik_document::Block& block : document.blocks) {
        tavrik_common::Json entry = {
            { "kind", kind_name(block.kind) },
            { "start", block.span.start },
            { "end", block.span.end },
            { "id", block.id ? tavrik_common::Json(*block.id) : tavrik_common::Json(nullptr) },
        };
        // Other kinds of block get no "task_id" key at all; a task without an identifier gets
        // null, so the two stay distinguishable.
        if (const tavrik_document::Task* task = block.task()) {
            entry["task_id"] = task->id ? tavrik_common::Json(task->id->value) : tavrik_common::Json(nullptr);
        }
        blocks.push_back(std::move(entry));
    }
    tavrik_common::Json out = {
        { "id", document.id ? tavrik_common::Json(*document.id) : tavrik_common::Json(nullptr) },
        { "blocks", std::move(blocks) },
    };
    std::cout << tavrik_common::write_compact(out) << '\n';
    // A write error recorded by the stream becomes a nonzero exit code.
    return std::cout ? 0 : 1;
}
