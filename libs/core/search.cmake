# The plain text search over the documents of one notebook folder.
file(GLOB search_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/src/search/*.cpp)
file(GLOB search_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/search/*.cpp)
list(APPEND TAVRIK_CORE_SOURCES ${search_sources})
list(APPEND TAVRIK_CORE_DEPS tavrik_platform tavrik_notebook)

tavrik_test(tavrik_core_search_tests SOURCES ${search_tests} DEPS tavrik_core tavrik_testing)
target_include_directories(tavrik_core_search_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../storage/tests)
