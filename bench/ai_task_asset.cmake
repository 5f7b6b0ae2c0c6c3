# The task, trash and asset tools of the AI endpoint over a generated
# 10,000-note notebook (20,000 tasks, 20,000 history versions): list_tasks
# beside the task service's listing, update_task with 100 references beside
# reading every note once, delete_asset's reference search beside grep -rlF
# over the same tree, a recursive trash of 1,000 entries, and read_asset of
# a 72 MiB file beside reading and encoding it once, its peak resident
# memory measured in a process of its own (ai_asset_peak_tool, by peak_rss).
add_executable(ai_asset_peak_tool ${CMAKE_CURRENT_LIST_DIR}/ai_asset_peak_tool.cpp)
target_link_libraries(ai_asset_peak_tool PRIVATE tavrik_core)

tavrik_benchmark(ai_task_asset_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ai_task_asset_bench.cpp DEPS tavrik_core)
target_compile_definitions(ai_task_asset_bench PRIVATE
  TAVRIK_AI_ASSET_PEAK_TOOL="$<TARGET_FILE:ai_asset_peak_tool>"
  TAVRIK_PEAK_RSS_TOOL="$<TARGET_FILE:peak_rss>")
add_dependencies(ai_task_asset_bench ai_asset_peak_tool peak_rss)
