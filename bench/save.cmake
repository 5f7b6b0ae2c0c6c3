# Saving a note (save + history + task commit) and the cleanup of unnamed
# task files that follows every note save.
tavrik_benchmark(save_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/save_bench.cpp DEPS tavrik_storage)
