# The workspace search: names, note lines, canvas cards and task titles of
# several scanned notebooks.
file(GLOB workspace_search_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/src/workspace_search/*.cpp)
file(GLOB workspace_search_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/workspace_search/*.cpp)
list(APPEND TAVRIK_CORE_SOURCES ${workspace_search_sources})
list(APPEND TAVRIK_CORE_DEPS tavrik_platform tavrik_notebook tavrik_markdown tavrik_storage)

tavrik_test(tavrik_core_workspace_search_tests SOURCES ${workspace_search_tests} DEPS tavrik_core tavrik_testing)
target_include_directories(tavrik_core_workspace_search_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/workspace_search ${CMAKE_CURRENT_LIST_DIR}/../storage/tests)

if(TAVRIK_FUZZ)
  add_executable(workspace_search_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/workspace_search_fuzz.cpp)
  target_include_directories(workspace_search_fuzz PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/workspace_search)
  target_link_libraries(workspace_search_fuzz PRIVATE tavrik_core)
  target_compile_options(workspace_search_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(workspace_search_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
