# The search and calendar sections: from the last keystroke to the shown
# hits on the 10k-note notebook (beside the search alone and `grep -rF`),
# and one calendar refresh over 50,000 dated tasks (beside a plain pass over
# their due texts).
tavrik_benchmark(calendar_search_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/calendar_search_bench.cpp
  DEPS tavrik_workspace_view_navigation tavrik_core Qt6::Widgets)
