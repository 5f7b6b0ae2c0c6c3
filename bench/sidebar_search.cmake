# The sidebar and the note search on the UI thread: a search keystroke over
# five listed notebooks of 10k and 100k entries, and the longest stall of a
# 1 ms timer while a 100k-entry notebook reloads in the background.
tavrik_benchmark(sidebar_search_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sidebar_search_bench.cpp
  DEPS tavrik_desktop_workspace)
