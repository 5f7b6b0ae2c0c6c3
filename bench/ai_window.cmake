# A window's end of the MCP server: 100 clients calling read_note at once
# against a real window on a 10,000-note notebook, with the UI thread's
# longest gap between 1 ms probe ticks beside the probe with the server
# idle; and the UI-thread time of one get_state and one prepare_content
# beside taking and answering a command with nothing to do; and 100 clients
# of the MCP TypeScript SDK under node reading notes, with the sidebar's
# paints counted, beside one SDK client and the idle window; and the UI
# thread's longest stall at the settings' switch turned on and off while a
# client keeps reading.
find_program(TAVRIK_NODE_EXECUTABLE node)
tavrik_benchmark(ai_window_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ai_window_bench.cpp
  DEPS tavrik_desktop_workspace_ai_panel tavrik_workspace_view tavrik_desktop_workspace_test_support Qt6::Test)
target_include_directories(ai_window_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../libs/core/tests/ai)
if(TAVRIK_NODE_EXECUTABLE)
  target_compile_definitions(ai_window_bench PRIVATE
    TAVRIK_NODE_EXECUTABLE="${TAVRIK_NODE_EXECUTABLE}"
    TAVRIK_MCP_SDK_READERS="${CMAKE_CURRENT_LIST_DIR}/mcp_sdk_readers.mjs"
    TAVRIK_MCP_SDK_FOLDER="${PROJECT_SOURCE_DIR}/libs/core/tests/ai/js")
endif()
