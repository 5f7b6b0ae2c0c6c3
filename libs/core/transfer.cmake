# Moving a document or folder into another notebook, with the task files and
# referenced files it needs, its links and its version history.
file(GLOB transfer_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/src/transfer/*.cpp)
file(GLOB transfer_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/transfer/*.cpp)
list(APPEND TAVRIK_CORE_SOURCES ${transfer_sources})
list(APPEND TAVRIK_CORE_DEPS tavrik_common tavrik_platform tavrik_notebook tavrik_markdown tavrik_storage)

tavrik_test(tavrik_core_transfer_tests SOURCES ${transfer_tests} DEPS tavrik_core tavrik_testing)
# The tests reach the module's steps through its internal header.
target_include_directories(tavrik_core_transfer_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/transfer)
