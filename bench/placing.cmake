# Placing the note page on every layout pass: nothing changed on a 2 MB
# note beside a 2 MB memcmp, and a note switch up to the page's load.
tavrik_benchmark(placing_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/placing_bench.cpp
  DEPS tavrik_desktop_workspace_web_editor_placing tavrik_desktop_workspace)
