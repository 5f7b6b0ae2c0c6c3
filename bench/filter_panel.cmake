# The filter panel: its pair set and option lists over 50,000 tasks beside a
# copy of the task list, the panel widget made and dropped over 50,000
# documents beside three, and placed beside a shown window until drawn,
# unsaved_filter against 200 saved views, and the listing of five other
# notebooks beside task_service::list of them.
tavrik_benchmark(filter_panel_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/filter_panel_bench.cpp
  DEPS tavrik_workspace_task_board_commands tavrik_workspace_task_board_views tavrik_desktop_workspace
    tavrik_desktop_theme)
