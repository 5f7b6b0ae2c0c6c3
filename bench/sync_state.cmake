# The sync replica's state file on 10,000 entities (about 30 MB of document
# text): persist beside one bare write and fsync of the same bytes, the state
# reader beside nlohmann's parse, and the reader's peak resident memory in a
# process of its own (sync_state_peak_tool, measured by peak_rss).
add_executable(sync_state_peak_tool ${CMAKE_CURRENT_LIST_DIR}/sync_state_peak_tool.cpp)
target_link_libraries(sync_state_peak_tool PRIVATE tavrik_sync)

tavrik_benchmark(sync_state_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_state_bench.cpp DEPS tavrik_sync)
target_compile_definitions(sync_state_bench PRIVATE
  TAVRIK_SYNC_STATE_PEAK_TOOL="$<TARGET_FILE:sync_state_peak_tool>"
  TAVRIK_PEAK_RSS_TOOL="$<TARGET_FILE:peak_rss>")
add_dependencies(sync_state_bench sync_state_peak_tool peak_rss)
