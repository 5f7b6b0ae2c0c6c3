# Trash and restore of a note in the real program on a notebook of 100,000
# notes and 50,000 tasks under xvfb-run: each call's time on the UI thread
# and the longest stall until the window settles, beside the trash and
# restore on disk alone and one scan of the notebook in the same run.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
tavrik_benchmark(trash_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/trash_bench.cpp
  DEPS tavrik_desktop_app Qt6::Widgets)
