# Deadline reminders: one pass over five notebooks of 10,000 tasks each beside
# opening and listing the same five; the UI thread's share of a cycle and a
# 1 ms timer's lateness while passes run; reading and rewriting a sent file
# of 100,000 ids beside the bare atomic write.
tavrik_benchmark(reminders_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/reminders_bench.cpp
  DEPS tavrik_workspace_reminders)
