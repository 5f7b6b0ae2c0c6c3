# The task inspector of a task with 30 fields (offscreen): one in-place
# refresh while the title is typed, beside a refresh of an empty window;
# the dirty check with 30 fields; selecting another task (rows rebuilt and
# laid out).
tavrik_benchmark(task_inspector_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/task_inspector_bench.cpp
  DEPS tavrik_workspace_task_inspector tavrik_workspace_view)
