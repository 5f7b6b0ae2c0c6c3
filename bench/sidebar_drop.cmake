# Drops on the sidebar: a drag move over a tree of 100,000 rows beside data
# the tree refuses at once, the custom order among 10,000 siblings, and
# moving the 1k-note folder between notebooks of 20,000 entries through the
# window beside transfer::move_entry alone.
tavrik_benchmark(sidebar_drop_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sidebar_drop_bench.cpp
  DEPS tavrik_workspace_sidebar tavrik_workspace_files tavrik_core Qt6::Widgets)
