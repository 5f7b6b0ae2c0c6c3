# The MCP dispatch: tools/list beside writing a cached catalogue, and a
# bridge round trip beside a bare promise/future round trip.
tavrik_benchmark(ai_rpc_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ai_rpc_bench.cpp DEPS tavrik_core)
