# The sync dialog's view: a rebuild of the signed-in account page with 500
# account notebooks bound here, until it has been laid out and drawn, beside
# building as many plain labelled rows; the storage card's ring painted,
# beside painting an empty widget of its size.
tavrik_benchmark(sync_dialog_view_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_dialog_view_bench.cpp
  DEPS tavrik_desktop_workspace_sync_dialog_view tavrik_desktop_workspace_test_support Qt6::Test)
