# The AI tools over a generated 10k-note notebook of 5 levels: list_notes
# beside the scan, search_notes and list_tree beside a plain loop that reads
# every note, get_document_info of a 1 MB note beside backlinks alone, and
# read_note of that note.
tavrik_benchmark(ai_tools_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ai_tools_bench.cpp DEPS tavrik_core)
