# Capture of a notebook folder into its sync replica: a first and a second
# capture of 10,000 notes beside reading and hashing the same files, one
# edited note among them (with the notebook lock's hold), and a one-character
# edit of a 1 MB note.
tavrik_benchmark(sync_capture_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_capture_bench.cpp DEPS tavrik_sync)
