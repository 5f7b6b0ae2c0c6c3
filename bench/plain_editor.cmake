# The plain Markdown editor (the note view's plain body) at real sizes beside
# a bare QPlainTextEdit given the same text in the same run: a 20 MB note and
# a 5 MB single-line note to their text painted and the longest UI-thread gap
# after that, a keystroke at 1 MB, the first highlight of a 1 MB note's screen;
# the preview taking a one-character edit at 1 MB beside a bare QTextBrowser;
# select all, copy, paste and undo in a 1 MB note; a note switch at 8 KB and
# 1 MB, the source alone and beside the preview;
# and a key to its character painted in the real program at 8 KB, 1 MB and 5 MB.
find_package(Qt6 REQUIRED COMPONENTS Test)
tavrik_benchmark(plain_editor_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/plain_editor_bench.cpp
  DEPS tavrik_desktop_app tavrik_workspace_view_note tavrik_workspace_view_markdown
       tavrik_desktop_workspace_test_support Qt6::Widgets Qt6::Test)
