# The canvas page's frames under xvfb-run: a drag pan and a Ctrl+wheel zoom
# on a 1280 x 800 page with 1,000 cards, 500 arrows and 5,000 strokes,
# beside a widget blitting one 1280 x 800 image per frame and the same frames
# with the surface's caches off; a press among 10,000 cards; an eraser move
# against 10,000 strokes of 100 points with and without its bounds test;
# the end of a card drag with and without an assistant's read meanwhile;
# opening 20 image cards of 4000 x 3000 pictures.
tavrik_benchmark(canvas_view_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/canvas_view_bench.cpp
  DEPS tavrik_workspace_canvas_view tavrik_workspace_canvas tavrik_desktop_workspace_ai_panel
    tavrik_desktop_workspace Qt6::Widgets)
