# The canvas view's state and edits on a board of about 11 MB, beside a
# Board copy, encode, decode and a text comparison.
tavrik_benchmark(canvas_state_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/canvas_state_bench.cpp
  DEPS tavrik_workspace_canvas tavrik_desktop_workspace)
