# File operations killed at random moments: a child process renames, moves,
# moves between notebooks, trashes, restores and purges over and over, and
# the test kills it; each kill must leave both notebooks whole once reopened.
tavrik_test(tavrik_core_file_kill_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/kill/file_kill_test.cpp
  DEPS tavrik_core tavrik_testing TIMEOUT 300)
