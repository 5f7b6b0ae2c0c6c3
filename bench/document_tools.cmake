# The document tools: one keystroke in the link picker over 10,000
# candidates beside a plain substring scan of the same lowered paths, and
# opening the document tools on a 10,000-note notebook beside reading its
# notes.
tavrik_benchmark(document_tools_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/document_tools_bench.cpp
  DEPS tavrik_desktop_workspace_document_tools Qt6::Widgets)
