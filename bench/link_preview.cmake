# Link previews on loopback through the fetch's seams: 8 concurrent fetches
# of a 512 KiB page and a 4 MiB image beside bare libcurl GETs of the same
# bodies, a 100 MiB page cut at its cap, and the resident growth per fetch.
tavrik_benchmark(link_preview_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/link_preview_bench.cpp
  DEPS tavrik_sync tavrik_sync_test_server CURL::libcurl)
target_include_directories(link_preview_bench PRIVATE ${CMAKE_SOURCE_DIR}/libs/sync/src)
