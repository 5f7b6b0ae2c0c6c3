# The sync dialog's UI-thread steps over 500 server notebooks and 500
# bindings: persist beside writing "sync.json" alone, and the completion of
# the notebook list.
tavrik_benchmark(sync_dialog_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_dialog_bench.cpp
  DEPS tavrik_desktop_workspace_sync_dialog tavrik_desktop_workspace_test_support)
