# Three-way line merge beside `git merge-file` on the same three files. The
# small merge_file tool runs our merge as a process of its own, so that its
# time and peak memory compare with git's under the same conditions.
add_executable(tavrik_merge_file ${CMAKE_CURRENT_LIST_DIR}/merge_file_tool.cpp)
target_link_libraries(tavrik_merge_file PRIVATE tavrik_storage)
add_executable(peak_rss ${CMAKE_CURRENT_LIST_DIR}/peak_rss.cpp)

tavrik_benchmark(merge_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/merge_bench.cpp DEPS tavrik_storage)
target_compile_definitions(merge_bench PRIVATE
  TAVRIK_MERGE_FILE_TOOL="$<TARGET_FILE:tavrik_merge_file>"
  TAVRIK_PEAK_RSS_TOOL="$<TARGET_FILE:peak_rss>")
add_dependencies(merge_bench tavrik_merge_file peak_rss)
