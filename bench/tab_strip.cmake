# The tab strip: refreshing a strip of 200 tabs (20 of them fading) after one
# tab changed, beside building its entries alone.
tavrik_benchmark(tab_strip_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/tab_strip_bench.cpp
  DEPS tavrik_workspace_view_header tavrik_desktop_workspace_test_support)
