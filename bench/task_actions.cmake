# The section commands over 200 tasks of one note in a 2,000-note notebook
# (completing, then removing), beside the task service's updates and
# removals of the same tasks alone; the removal order of 5,000 tasks.
tavrik_benchmark(task_actions_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/task_actions_bench.cpp
  DEPS tavrik_workspace_task_actions tavrik_desktop_workspace Qt6::Widgets)
