# The note page's task menu and a task opened from a task line in a note of
# 50,000 task lines: the UI thread's share beside the note listed in place.
tavrik_benchmark(note_task_lookup_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/note_task_lookup_bench.cpp
  DEPS tavrik_desktop_workspace_web_editor_messages tavrik_desktop_workspace_document_tools
       tavrik_desktop_workspace_web_editor_gate_probe Qt6::Widgets)
