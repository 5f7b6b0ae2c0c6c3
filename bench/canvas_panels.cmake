# The canvas panels' enable rules on a select-all of 5,000 cards in 500
# groups beside movable_unit_count alone; an alignment of 1,000 selected
# cards beside a bare commit_canvas; one collaborators' pointer cycle with 50
# peers and the surface painting them, beside the surface without them.
# Runs offscreen.
tavrik_benchmark(canvas_panels_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/canvas_panels_bench.cpp
  DEPS tavrik_workspace_canvas_view tavrik_workspace_canvas tavrik_desktop_workspace Qt6::Widgets)
