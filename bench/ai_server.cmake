# The MCP server on loopback: refusals of oversized bodies (time and the
# server's memory) beside an accepted body and a plain ping, and read_note and
# search_notes over HTTP beside calling the tools directly.
tavrik_benchmark(ai_server_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ai_server_bench.cpp DEPS tavrik_core)
target_include_directories(ai_server_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../libs/core/tests/ai)
