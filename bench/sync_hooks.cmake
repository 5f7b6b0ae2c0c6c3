# The window's side of the automatic runs on a 10,000-note bound notebook
# with 200 bound sidebar notebooks: the refresh after a run beside the
# session's refresh alone, a publication a window does not show, queueing
# the window's notebooks, and publishing a run with 1,000 bindings.
tavrik_benchmark(sync_hooks_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_hooks_bench.cpp
  DEPS tavrik_desktop_workspace_sync_hooks tavrik_desktop_workspace_test_support)
