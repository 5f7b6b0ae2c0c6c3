# The sidebar's tree rows: building the flat rows and resetting the list
# model for 3 notebooks of 5,000 and 20,000 entries and one of 100,000,
# and the UI thread's part of a build made on a worker (the model taking the
# rows), beside copying the entries alone.
tavrik_benchmark(sidebar_rows_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sidebar_rows_bench.cpp
  DEPS tavrik_workspace_sidebar)
