// Any text either fails to read or reads as a board whose written form reads
// back as the same board: parse -> write -> parse. Never a crash.
#include "tavrik_desktop/workspace/task_board/board.h"

#include "tavrik_common/json.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace tavrik_desktop::workspace::task_board;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto board = TaskBoard::parse(text);
    if (!board)
        return 0;
    auto again = TaskBoard::parse(tavrik_common::write_pretty(board->to_json()));
    if (!again || !(*again == *board)) {
        std::fprintf(stderr, "task board fuzz: the written board does not read back\n");
        std::abort();
    }
    return 0;
}
