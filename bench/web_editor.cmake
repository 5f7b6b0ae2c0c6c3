# The editor page host in the engine: a page's start to "ready" (first and
# later pages), a 50 MiB picture's upload message through window.ipc, and the
# memory of a window with the note page. Run under xvfb-run.
tavrik_benchmark(web_editor_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_editor_bench.cpp
  DEPS tavrik_desktop_workspace_web_editor tavrik_desktop_workspace)
