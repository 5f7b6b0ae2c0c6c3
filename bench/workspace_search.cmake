# The workspace search over a generated 10k-note notebook of about 50 MB,
# beside `grep -rF` and `grep -rFi` of the same query over the same tree.
tavrik_benchmark(workspace_search_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/workspace_search_bench.cpp DEPS tavrik_core)
