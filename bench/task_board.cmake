# The task board: a view's shown tasks and groups over 50,000 tasks for every
# sort, beside building the facts alone and the prepared filter alone, and
# through the board's evaluator after a change of the filter; the
# board file's load and store beside save_json of the same record.
tavrik_benchmark(task_board_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/task_board_bench.cpp
  DEPS tavrik_workspace_task_board_commands tavrik_workspace_task_list_rows tavrik_desktop_workspace)
