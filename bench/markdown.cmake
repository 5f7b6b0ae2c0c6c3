# Note form: the identifier pass (parse, assign_missing_ids, serialize).
tavrik_benchmark(note_form_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/note_form_bench.cpp DEPS tavrik_markdown)
