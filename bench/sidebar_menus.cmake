# The sidebar's menus and notebooks: the entry menu's state and items at a
# right click, the tree's rows with the saved views of 50 task lists beside
# the rows alone, and closing a notebook that is not open beside writing
# workspace.json alone.
tavrik_benchmark(sidebar_menus_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sidebar_menus_bench.cpp
  DEPS tavrik_workspace_sidebar tavrik_workspace_files Qt6::Widgets)
