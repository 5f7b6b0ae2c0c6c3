# The updater on a 256 MiB release, stored and deflated: verify_zip beside a
# plain SHA-256 read of the archive, apply beside a plain copy of it, and the
# peak resident memory of each in a process of its own (update_peak_tool,
# measured by peak_rss). Also the UI thread's cost of the gate's check road.
add_executable(update_peak_tool ${CMAKE_CURRENT_LIST_DIR}/update_peak_tool.cpp ${CMAKE_CURRENT_LIST_DIR}/update_release.h)
target_link_libraries(update_peak_tool PRIVATE tavrik_desktop_update tavrik_update_test_support)

tavrik_benchmark(update_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/update_release.h
  DEPS tavrik_desktop_update tavrik_desktop_update_ui tavrik_update_test_support PkgConfig::LIBZIP)
target_compile_definitions(update_bench PRIVATE
  TAVRIK_UPDATE_PEAK_TOOL="$<TARGET_FILE:update_peak_tool>"
  TAVRIK_PEAK_RSS_TOOL="$<TARGET_FILE:peak_rss>")
add_dependencies(update_bench update_peak_tool peak_rss)
