# The introduction cards: switching Tasks and Calendar with both cards shown,
# beside the same switches with both introductions finished; a press of a
# card's button with its record written in place or on its port.
tavrik_benchmark(feature_intro_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/feature_intro_bench.cpp
  DEPS tavrik_workspace_view tavrik_workspace_feature_intro_view tavrik_desktop_workspace_test_support Qt6::Test)
