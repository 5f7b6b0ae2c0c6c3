# Typing fast into the rich page's Markdown pane of the real program under
# xvfb-run: the note's texts the page posts and the program's UI-thread time
# per second at 8 KB and 1 MB, beside a change per key as the page posted
# them before.
find_package(Qt6 REQUIRED COMPONENTS Test WebEngineWidgets)
tavrik_benchmark(pane_typing_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/pane_typing_bench.cpp
  DEPS tavrik_desktop_app Qt6::Widgets Qt6::Test Qt6::WebEngineWidgets)
