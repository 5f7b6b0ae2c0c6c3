# The conflict dialog's comparison and its compare state at 5,000 and 50,000
# lines beside the line comparison alone, a line toggled in the result; the
# version history of a 20 KB note with 2,000 versions opened (the longest
# UI-thread stall, the read beside reading the same files alone) and an
# unchanged row chosen.
find_package(Qt6 REQUIRED COMPONENTS Test)
tavrik_benchmark(conflict_history_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/conflict_history_bench.cpp
  DEPS tavrik_workspace_conflict_view tavrik_workspace_history_view tavrik_desktop_workspace_test_support
       Qt6::Widgets Qt6::Test)
