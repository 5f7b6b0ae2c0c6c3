# Attachment uploads and downloads of 1 MiB and 100 MiB on loopback beside a
# bare libcurl PUT and GET of the same bytes, the resident growth of a
# 100 MiB download, and an endless download cut off at the cap.
tavrik_benchmark(sync_transfer_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_transfer_bench.cpp
  DEPS tavrik_sync tavrik_sync_test_server CURL::libcurl)
