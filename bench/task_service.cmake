# The task service: listing every task of a 10k-note notebook (50k inline
# tasks, 5k task files) and one task update with its notebook-wide repair,
# beside reading the same files without parsing.
tavrik_benchmark(task_service_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/task_service_bench.cpp DEPS tavrik_core)
