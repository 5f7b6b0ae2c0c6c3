# Renaming a folder of 10k notes through the window (tabs, pins, order,
# workspace.json) beside NotebookSession::apply alone, and opening the
# new-document dialog's model over five notebooks of 20k entries.
tavrik_benchmark(files_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/files_bench.cpp
  DEPS tavrik_workspace_files tavrik_desktop_pins Qt6::Widgets)
