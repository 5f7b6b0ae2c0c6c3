# The sync command interface against the loopback server: "notebooks" and an
# idle "sync" of a 1,000-note replica beside the direct calls, and the idle
# run's peak resident memory both ways in processes of their own
# (sync_execute_peak_tool, measured by peak_rss).
add_executable(sync_execute_peak_tool ${CMAKE_CURRENT_LIST_DIR}/sync_execute_peak_tool.cpp)
target_link_libraries(sync_execute_peak_tool PRIVATE tavrik_sync)

tavrik_benchmark(sync_execute_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_execute_bench.cpp
  DEPS tavrik_sync tavrik_sync_test_server)
target_compile_definitions(sync_execute_bench PRIVATE
  TAVRIK_SYNC_EXECUTE_PEAK_TOOL="$<TARGET_FILE:sync_execute_peak_tool>"
  TAVRIK_PEAK_RSS_TOOL="$<TARGET_FILE:peak_rss>")
add_dependencies(sync_execute_bench sync_execute_peak_tool peak_rss)
