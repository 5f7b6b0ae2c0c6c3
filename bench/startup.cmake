# Start-up: from starting the program with --demo to the main window's first
# expose (offscreen), beside a minimal Qt Widgets program showing one window
# of the same size, in the same run. The shell should add under 100 ms. And
# on generated notebooks of 10,000 and 100,000 notes with 50,000 tasks: to
# the window with its sidebar tree, to the board's tasks, the longest
# UI-thread stalls of the start-up and of a refresh, and the longest turn of
# the UI loop the sidebar takes in each. And the first run (an empty
# configuration folder) to the wizard's Welcome page, beside the minimal
# window at the wizard's 880 × 560.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
add_executable(startup_bench_tavrik ${CMAKE_CURRENT_LIST_DIR}/startup_bench_tavrik.cpp)
target_link_libraries(startup_bench_tavrik PRIVATE tavrik_desktop_app)
add_executable(startup_bench_notebook ${CMAKE_CURRENT_LIST_DIR}/startup_bench_notebook.cpp)
target_link_libraries(startup_bench_notebook PRIVATE tavrik_desktop_app)
add_executable(startup_bench_first_run ${CMAKE_CURRENT_LIST_DIR}/startup_bench_first_run.cpp)
target_link_libraries(startup_bench_first_run PRIVATE tavrik_desktop_app)
add_executable(startup_bench_minimal ${CMAKE_CURRENT_LIST_DIR}/startup_bench_minimal.cpp)
target_link_libraries(startup_bench_minimal PRIVATE Qt6::Widgets)
tavrik_benchmark(startup_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp DEPS tavrik_common)
target_compile_definitions(startup_bench PRIVATE
  TAVRIK_STARTUP_TAVRIK="$<TARGET_FILE:startup_bench_tavrik>"
  TAVRIK_STARTUP_MINIMAL="$<TARGET_FILE:startup_bench_minimal>"
  TAVRIK_STARTUP_NOTEBOOK="$<TARGET_FILE:startup_bench_notebook>"
  TAVRIK_STARTUP_FIRST_RUN="$<TARGET_FILE:startup_bench_first_run>")
add_dependencies(startup_bench startup_bench_tavrik startup_bench_minimal startup_bench_notebook startup_bench_first_run)
