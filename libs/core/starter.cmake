# Starter notes for a new, empty notebook.
file(GLOB starter_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/src/starter/*.cpp)
file(GLOB starter_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/starter/*.cpp)
list(APPEND TAVRIK_CORE_SOURCES ${starter_sources})
list(APPEND TAVRIK_CORE_DEPS tavrik_notebook tavrik_storage)

tavrik_test(tavrik_core_starter_tests SOURCES ${starter_tests} DEPS tavrik_core tavrik_testing)
target_include_directories(tavrik_core_starter_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../storage/tests)
