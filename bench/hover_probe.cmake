# Whether a window on the X screen answers the pointer: an X client that
# moves the pointer between two points and times each hover repaint, step by
# step of a trial driven beside it (hover_probe_tool.cpp says how to run it).
add_executable(hover_probe_tool ${CMAKE_CURRENT_LIST_DIR}/hover_probe_tool.cpp)
target_link_libraries(hover_probe_tool PRIVATE Qt6::Gui)

# How long the UI thread does not answer, from outside: the round trip of a
# _NET_WM_PING to the window, every 2 ms (ui_ping_tool.cpp says how to run it).
find_library(TAVRIK_BENCH_XCB_LIBRARY xcb)
if(TAVRIK_BENCH_XCB_LIBRARY)
    add_executable(ui_ping_tool ${CMAKE_CURRENT_LIST_DIR}/ui_ping_tool.cpp)
    target_link_libraries(ui_ping_tool PRIVATE ${TAVRIK_BENCH_XCB_LIBRARY})
endif()
