# The Trash's preview of a trashed note of 1 MB and 5 MB in a window, from
# the ask until it is shown and a while after: the item read on the UI
# thread beside read on the pool, and the longest stall of the UI thread.
tavrik_benchmark(trash_preview_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/trash_preview_bench.cpp
  DEPS tavrik_workspace_files tavrik_workspace_files_view tavrik_desktop_modal Qt6::Widgets)
