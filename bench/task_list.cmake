# The task board view over 50,000 rows: one task changed (rows, diff and
# model signals) beside a model reset with a full re-layout and beside the
# view's evaluation alone, and two changes whose first list was never taken
# (their change composed, beside compared and beside untold); scrolling a
# 1280 x 800 view in 1,000 steps of 120 px in each layout beside painting
# the empty viewport; one ink frame (its paint the inked row, beside
# painting the whole viewport);
# a window's board opened, switched and ticked; a row menu's tick and an
# inspector's save in that window; a task added by the quick add line; the
# inspector's save by Ctrl+S, by a task window's close and by its autosave.
tavrik_benchmark(task_list_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/task_list_bench.cpp
  DEPS tavrik_workspace_task_list tavrik_workspace_task_menu tavrik_workspace_task_inspector
       tavrik_workspace_task_actions Qt6::Test)
