# The window's workspace on a 10k-note notebook: a navigation between two
# notes after an edit (Workspace navigation beside NotebookSession::navigate
# alone), and building a main window that opens the notebook with 20 saved tabs.
tavrik_benchmark(workspace_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/workspace_bench.cpp
  DEPS tavrik_desktop_workspace)
