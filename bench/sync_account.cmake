# The account files: load_account with the session key held (key-file
# store) beside reading the session file alone, and SyncConfig::load of
# 1,000 bindings beside parse_json of the same text.
tavrik_benchmark(sync_account_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_account_bench.cpp
  DEPS tavrik_desktop_workspace_sync tavrik_platform)
