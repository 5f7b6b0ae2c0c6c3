// The readers of what capture and write-back meet from outside: a task
// file's header line and its metadata written into a document, and a board
// rebuilt from a document another device saved. Never crash; a header read
// is written and left unchanged by a second write.
#include "tavrik_automerge/automerge.h"
#include "tavrik_sync/canvas_replica.h"
#include "tavrik_sync/replica.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto task = tavrik_sync::replica::task_header(".tavrik/tasks/t.md", input)) {
        tavrik_automerge::Document document;
        if (tavrik_sync::replica::update_metadata(document, task->header)) {
            const auto heads = document.heads();
            if (!tavrik_sync::replica::update_metadata(document, task->header))
                std::abort();
            if (!document.changes_since(heads).value().empty())
                std::abort();
        }
    }
    if (auto document = tavrik_automerge::Document::load(input)) {
        (void)tavrik_sync::canvas_replica::fields(*document);
        (void)tavrik_sync::canvas_replica::render(*document);
    }
    return 0;
}
