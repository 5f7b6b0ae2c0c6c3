# A note switch in the real program under xvfb-run: a click on a sidebar row
# to the note page's "rendered" for 8 KB and 1 MB notes, their tabs open and
# new, beside a hover repaint of a sidebar row in the same run.
find_package(Qt6 REQUIRED COMPONENTS Test WebEngineWidgets)
tavrik_benchmark(switch_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/switch_bench.cpp
  DEPS tavrik_desktop_app Qt6::Widgets Qt6::Test Qt6::WebEngineWidgets)
