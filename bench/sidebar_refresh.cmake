# The sidebar's refresh when nothing it shows changed (what every keystroke
# in a note asks of it): a tree of 100,000 rows with 2,000 folded folders
# and a custom order of 20,000 entries, and one with 500 task lists of four
# saved views each, and a frame of a trashed note fading out of the tree,
# beside the same tree with none of them.
tavrik_benchmark(sidebar_refresh_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sidebar_refresh_bench.cpp
  DEPS tavrik_workspace_sidebar Qt6::Widgets)
