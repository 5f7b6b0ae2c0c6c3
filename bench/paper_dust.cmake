# Fading rows: one frame tick of a window with 20 ghost rows (tree rows and
# tabs) painted into a 1280 x 800 image, beside painting the same rows live.
tavrik_benchmark(paper_dust_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/paper_dust_bench.cpp
  DEPS tavrik_workspace_paper_dust)
