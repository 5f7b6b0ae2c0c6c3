# Note form: the identifier pass (parse, assign_missing_ids, serialize).
tavrik_benchmark(note_form_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/note_form_bench.cpp DEPS tavrik_markdown)

# Saved task filter: a prepared TaskFilter with a three-term query over 10,000 tasks.
tavrik_benchmark(task_filter_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/task_filter_bench.cpp DEPS tavrik_markdown)
