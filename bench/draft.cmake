# The recovery draft that follows the typing, from a change in the window to
# the draft on disk, quiet and beside a long holder of the notebook I/O lock,
# beside the bare draft write.
tavrik_benchmark(draft_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/draft_bench.cpp DEPS tavrik_desktop_workspace)
