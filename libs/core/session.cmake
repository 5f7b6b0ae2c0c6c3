# The open notebook of a window (selection, tree, editor text, saving,
# navigation, history and trash, file operations, conflict resolutions and
# synchronised canvases) and the notebook's images and note covers.
file(GLOB session_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/src/session/*.cpp)
file(GLOB session_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/session/*.cpp)
list(APPEND TAVRIK_CORE_SOURCES ${session_sources})
list(APPEND TAVRIK_CORE_DEPS tavrik_platform tavrik_notebook tavrik_markdown tavrik_storage)

tavrik_test(tavrik_core_session_tests SOURCES ${session_tests} DEPS tavrik_core tavrik_testing)
# The storage tests' notebook fixture.
target_include_directories(tavrik_core_session_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../storage/tests)
