# The desktop state file: display order of a 10k-entry tree with 1k ordered
# paths beside a copy of the entry list, and the file of 50 notebooks x 20
# tabs with a 10k-path entry order: serialise + parse, and the atomic write
# beside a plain write + fsync of the same bytes.
tavrik_benchmark(desktop_state_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_state_bench.cpp
  DEPS tavrik_workspace_desktop_state tavrik_platform)
