# The tools of the AI assistant's MCP endpoint: their catalogue, the steps
# they share, reading and listing notes, the dispatch and the tools
# themselves. The heading outline is built into the note preview's cmark-gfm
# bundle instead (preview.cmake).
file(GLOB ai_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/src/ai/*.cpp)
list(FILTER ai_sources EXCLUDE REGEX "/outline\\.cpp$")
file(GLOB ai_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/ai/*.cpp)
list(APPEND TAVRIK_CORE_SOURCES ${ai_sources})
# The skill file of the client setup scripts, compiled in byte for byte; an
# edit of it configures again.
set(ai_skill ${CMAKE_CURRENT_LIST_DIR}/src/ai/data/skill.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ai_skill})
file(READ ${ai_skill} ai_skill_hex HEX)
string(LENGTH "${ai_skill_hex}" ai_skill_digits)
math(EXPR ai_skill_size "${ai_skill_digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," ai_skill_bytes "${ai_skill_hex}")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/skill_text.cpp CONTENT
  "// Generated from src/ai/data/skill.md.\nextern \"C\" const unsigned char tavrik_skill_text[] = { ${ai_skill_bytes} 0 };\nextern \"C\" const unsigned long tavrik_skill_size = ${ai_skill_size};\n")
list(APPEND TAVRIK_CORE_SOURCES ${CMAKE_CURRENT_BINARY_DIR}/generated/skill_text.cpp)
# Boost (Beast and Asio, header-only) is seen by src/ai/server.cpp alone.
find_package(Boost 1.74 REQUIRED)
list(APPEND TAVRIK_CORE_DEPS tavrik_markdown tavrik_notebook tavrik_storage tavrik_platform Boost::headers Threads::Threads)

tavrik_test(tavrik_core_ai_tests SOURCES ${ai_tests} DEPS tavrik_core tavrik_testing
  ENV GTEST_FILTER=-McpFixedPort.*)
# The one test on the server's real port, alone under a lock so that two runs
# never race for it.
add_test(NAME tavrik_core_ai_tests.fixed_port COMMAND tavrik_core_ai_tests --gtest_filter=McpFixedPort.*)
set_tests_properties(tavrik_core_ai_tests.fixed_port PROPERTIES RESOURCE_LOCK tavrik_mcp_port TIMEOUT 60)
tavrik_test_claims_core(tavrik_core_ai_tests.fixed_port)
target_include_directories(tavrik_core_ai_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/ai)
target_compile_definitions(tavrik_core_ai_tests PRIVATE
  TAVRIK_AI_GOLDEN="${CMAKE_CURRENT_LIST_DIR}/tests/ai/golden"
  TAVRIK_AI_SKILL="${ai_skill}")

if(TAVRIK_FUZZ)
  add_executable(outline_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/outline_fuzz.cpp)
  target_include_directories(outline_fuzz PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/ai)
  target_link_libraries(outline_fuzz PRIVATE tavrik_core)
  target_compile_options(outline_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(outline_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
endif()

if(TAVRIK_FUZZ)
  add_executable(mcp_rpc_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/mcp_rpc_fuzz.cpp)
  target_link_libraries(mcp_rpc_fuzz PRIVATE tavrik_core)
  target_compile_options(mcp_rpc_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(mcp_rpc_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
endif()

# The official MCP SDK (npm, tests/ai/js) as a client of a real server.
add_executable(mcp_test_host ${CMAKE_CURRENT_LIST_DIR}/tests/ai/host/mcp_test_host.cpp)
target_link_libraries(mcp_test_host PRIVATE tavrik_core)
add_test(NAME mcp_sdk_check COMMAND mcp_test_host node ${CMAKE_CURRENT_LIST_DIR}/tests/ai/js/sdk_check.mjs)
set_tests_properties(mcp_sdk_check PROPERTIES TIMEOUT 120)
tavrik_test_claims_core(mcp_sdk_check)

if(TAVRIK_FUZZ)
  add_executable(mcp_http_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/mcp_http_fuzz.cpp)
  target_link_libraries(mcp_http_fuzz PRIVATE tavrik_core)
  target_compile_options(mcp_http_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(mcp_http_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
