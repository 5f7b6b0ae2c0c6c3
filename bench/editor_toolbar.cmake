# The note toolbar and the block picker, offscreen: opening the palette to
# its first paint beside opening an empty popover of the same size, and one
# idle refresh of the toolbar.
tavrik_benchmark(editor_toolbar_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/editor_toolbar_bench.cpp
  DEPS tavrik_desktop_workspace_editor_toolbar tavrik_workspace_view_note
       tavrik_desktop_workspace_web_editor_gate_probe Qt6::Widgets Qt6::Test)
