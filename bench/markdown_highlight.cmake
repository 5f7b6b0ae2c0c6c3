# The plain Markdown editor's highlighting at 10 KB, 200 KB and 1 MB: the
# first highlight of a whole note, the first screen of one beside its text
# set without a highlighter, and one keystroke (and to its line highlighted
# again) beside the same keystroke in an editor without highlighting.
tavrik_benchmark(markdown_highlight_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/markdown_highlight_bench.cpp
  DEPS tavrik_workspace_view_markdown Qt6::Widgets)
