# The JSON reader on large values beside nlohmann's parse.
tavrik_benchmark(json_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/json_bench.cpp DEPS tavrik_common tavrik_markdown)
