# The setup screen: building and first painting the card in either step,
# beside an empty widget of the same size, and a refresh that keeps the step.
tavrik_benchmark(setup_screen_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_screen_bench.cpp
  DEPS tavrik_workspace_view_setup tavrik_desktop_workspace_test_support)
