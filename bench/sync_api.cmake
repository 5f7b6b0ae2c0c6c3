# The sync server client against the loopback test server: repeated notebook
# lists on one Api beside a bare libcurl handle, making an Api, and checking
# server addresses.
tavrik_benchmark(sync_api_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_api_bench.cpp
  DEPS tavrik_sync tavrik_sync_test_server CURL::libcurl)
