# The notebook setup commands: the picker's answer opening a 10,000-note
# folder until the window shows it beside scanning it, the UI thread's share
# of opening a 100,000-entry folder, and creating a notebook from a window
# with 10,000 notes open beside creating the folder alone.
tavrik_benchmark(setup_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_bench.cpp
  DEPS tavrik_workspace_setup_commands Qt6::Widgets)
