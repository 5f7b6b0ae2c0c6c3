# Canvas model: file form, field map, rebase and the eraser test.
tavrik_benchmark(canvas_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/canvas_bench.cpp DEPS tavrik_core)
