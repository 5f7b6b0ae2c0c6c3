# The board over every recorded notebook: refresh_tasks with five notebooks
# of 2,000 notes each, beside the five task listings alone.
tavrik_benchmark(task_lists_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/task_lists_bench.cpp
  DEPS tavrik_desktop_workspace)
