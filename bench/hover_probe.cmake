# Whether a window on the X screen answers the pointer: an X client that
# moves the pointer between two points and times each hover repaint, step by
# step of a trial driven beside it (hover_probe_tool.cpp says how to run it).
add_executable(hover_probe_tool ${CMAKE_CURRENT_LIST_DIR}/hover_probe_tool.cpp)
target_link_libraries(hover_probe_tool PRIVATE Qt6::Gui)
