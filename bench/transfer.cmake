# Moving a folder of 1k notes and 100 MB of images into another notebook,
# beside `cp -a` of the same tree followed by `sync`.
tavrik_benchmark(transfer_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfer_bench.cpp DEPS tavrik_core)
