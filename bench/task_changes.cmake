# Task changes across windows: six windows each listing 50,000 tasks hear one
# change (the receiver's own matching and lookup, beside refresh_tasks alone
# and beside the whole reaction); the task window's draft of a task with 30
# fields built and compared.
tavrik_benchmark(task_changes_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/task_changes_bench.cpp
  DEPS tavrik_workspace_task_actions tavrik_desktop_workspace Qt6::Widgets)
