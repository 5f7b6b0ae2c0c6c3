# The first-run wizard: its own share of the first start (the progress read,
# the Welcome page built and its illustration decoded, drawn once) beside an
# empty window of the same size drawn once; a frame in the middle of a page
# slide (two pages at 880 × 560) beside one still page; and what runs once
# a slide has ended; the first local notebook beside the core's starter
# notes; the wizard's end up to the first note beside a plain notebook switch;
# a restore of 20 notebooks from the loopback server with the wizard on the UI
# thread beside the same transfers alone.
tavrik_benchmark(onboarding_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/onboarding_bench.cpp
  DEPS tavrik_workspace_onboarding_view tavrik_desktop_workspace_test_support tavrik_core tavrik_sync_test_server)
