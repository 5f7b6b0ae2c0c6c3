# The open notebook: opening a 10k-note notebook (open + scan) beside a plain
# readdir + lstat walk, and a navigation between two notes after an edit
# (save + read) beside a plain read of the two files, and leaving a 1 MB note
# of 8,000 tasks with the task commit in the navigation and left to its caller,
# and so with its empty task lines looked for ahead (the old road beside it).
tavrik_benchmark(session_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_bench.cpp DEPS tavrik_core)
