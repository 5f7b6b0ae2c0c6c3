# Notebook scan against a plain readdir + lstat walk of the same generated tree.
tavrik_benchmark(notebook_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/notebook_bench.cpp DEPS tavrik_notebook)
