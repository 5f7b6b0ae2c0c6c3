# The plain Markdown editor's highlighting at 10 KB, 200 KB and 1 MB: the
# first highlight of a note, and one keystroke (edit, parse again, query again,
# colour again) beside the same keystroke in an editor without highlighting.
tavrik_benchmark(markdown_highlight_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/markdown_highlight_bench.cpp
  DEPS tavrik_workspace_view_markdown Qt6::Widgets)
