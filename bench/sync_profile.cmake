# The profile job's completion step (the sign-in check, a fresh load,
# the merge, the comparison and the save) beside Preferences::load plus save
# alone, and the published profile taken over by 8 windows of one
# preferences file.
tavrik_benchmark(sync_profile_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_profile_bench.cpp
  DEPS tavrik_desktop_workspace_sync_hooks tavrik_desktop_workspace_test_support)
