# Capture import: shared content as a new note, appended to a note, or as a
# task, with its attachments in the notebook's hidden folder.
file(GLOB capture_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/src/capture/*.cpp)
file(GLOB capture_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/capture/*.cpp)
list(APPEND TAVRIK_CORE_SOURCES ${capture_sources})
list(APPEND TAVRIK_CORE_DEPS tavrik_platform tavrik_notebook tavrik_markdown tavrik_storage)

tavrik_test(tavrik_core_capture_tests SOURCES ${capture_tests} DEPS tavrik_core tavrik_testing)
target_include_directories(tavrik_core_capture_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../storage/tests)
