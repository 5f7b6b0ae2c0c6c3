# Typing into the rich editor page of the real program under xvfb-run: a key
# to its character painted in 8 KB, 1 MB and 5 MB notes, beside the same keys
# into a bare contenteditable page of the same lines in the same engine.
find_package(Qt6 REQUIRED COMPONENTS Test WebEngineWidgets)
tavrik_benchmark(rich_typing_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/rich_typing_bench.cpp
  DEPS tavrik_desktop_app Qt6::Widgets Qt6::Test Qt6::WebEngineWidgets)
