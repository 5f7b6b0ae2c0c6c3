# Note links: destinations with their byte ranges (an own CommonMark scanner),
# percent-encoding, relative links, backlinks and the rewrite after a move.
file(GLOB links_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/src/links/*.cpp)
file(GLOB links_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/links/*.cpp)
list(APPEND TAVRIK_CORE_SOURCES ${links_sources})
list(APPEND TAVRIK_CORE_DEPS tavrik_markdown tavrik_notebook tavrik_storage tavrik_platform ICU::uc)

# cmark is a test dependency only: the oracle the scanner is checked against,
# with the examples of the CommonMark specification (npm commonmark-spec).
find_package(PkgConfig REQUIRED)
pkg_check_modules(CMARK REQUIRED IMPORTED_TARGET libcmark)
tavrik_test(tavrik_core_links_tests SOURCES ${links_tests} DEPS tavrik_core tavrik_testing PkgConfig::CMARK)
target_include_directories(tavrik_core_links_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/links)
target_compile_definitions(tavrik_core_links_tests PRIVATE
  TAVRIK_COMMONMARK_EXAMPLES="${CMAKE_CURRENT_LIST_DIR}/tests/links/commonmark_examples/node_modules/commonmark-spec/spec.txt")

if(TAVRIK_FUZZ)
  add_executable(links_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/links_fuzz.cpp)
  target_include_directories(links_fuzz PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/links)
  target_link_libraries(links_fuzz PRIVATE tavrik_core)
  target_compile_options(links_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(links_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
