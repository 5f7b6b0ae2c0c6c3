# Canvas boards: model, `.canvas` file form, arrangement, field map and rebase.
file(GLOB canvas_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/src/canvas/*.cpp)
file(GLOB canvas_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/canvas/*.cpp)
list(APPEND TAVRIK_CORE_SOURCES ${canvas_sources})
list(APPEND TAVRIK_CORE_DEPS tavrik_markdown tavrik_storage)

tavrik_test(tavrik_core_canvas_tests SOURCES ${canvas_tests} DEPS tavrik_core)
target_compile_definitions(tavrik_core_canvas_tests PRIVATE
  TAVRIK_CANVAS_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/tests/canvas/fixtures")

if(TAVRIK_FUZZ)
  add_executable(canvas_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/canvas_fuzz.cpp)
  target_link_libraries(canvas_fuzz PRIVATE tavrik_core)
  target_compile_options(canvas_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(canvas_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
