# The canvas toolbar's commands: a typed character reaching the edited card,
# the image flow with a 50 MiB file and a branch on 1,000 cards, each beside
# its baseline (encode, a plain read, a bare commit). Runs offscreen.
find_package(Qt6 6.4 REQUIRED COMPONENTS Concurrent Widgets)
tavrik_benchmark(canvas_commands_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/canvas_commands_bench.cpp
  DEPS tavrik_workspace_canvas tavrik_desktop_workspace Qt6::Concurrent Qt6::Widgets)
