# Note links: destinations over a 1 MB note dense with links; backlinks and
# the preparation of a rename over a generated 10k-note notebook, beside
# `grep -rlF` of the target's name over the same tree.
tavrik_benchmark(links_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/links_bench.cpp DEPS tavrik_core)
