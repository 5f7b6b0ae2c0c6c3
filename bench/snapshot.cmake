# The snapshot gate on the real note page: a gated note switch with a 1 MB
# note, host time beside the page's. Run under xvfb-run.
tavrik_benchmark(snapshot_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/snapshot_bench.cpp
  DEPS tavrik_desktop_workspace_web_editor_snapshot tavrik_desktop_workspace)
