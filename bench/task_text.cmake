# Inline task lines over a large note, beside a plain line split.
tavrik_benchmark(task_text_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/task_text.cpp DEPS tavrik_markdown)
