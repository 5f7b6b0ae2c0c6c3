# One sync run against the loopback server: 1,000 edited notes captured and
# pushed, the other replica pulling and writing them back (its persists
# reported apart), beside writing the same files one by one through the
# atomic writer; an idle run of a 10,000-note replica; and the resident
# memory of an opened 10,000-note replica in a process of its own
# (sync_exchange_peak_tool, measured by peak_rss).
add_executable(sync_exchange_peak_tool ${CMAKE_CURRENT_LIST_DIR}/sync_exchange_peak_tool.cpp)
target_link_libraries(sync_exchange_peak_tool PRIVATE tavrik_sync)

tavrik_benchmark(sync_exchange_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_exchange_bench.cpp
  DEPS tavrik_sync tavrik_sync_test_server)
target_compile_definitions(sync_exchange_bench PRIVATE
  TAVRIK_SYNC_EXCHANGE_PEAK_TOOL="$<TARGET_FILE:sync_exchange_peak_tool>"
  TAVRIK_PEAK_RSS_TOOL="$<TARGET_FILE:peak_rss>")
add_dependencies(sync_exchange_bench sync_exchange_peak_tool peak_rss)
