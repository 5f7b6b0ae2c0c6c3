# The task service: listing every task of a notebook, creating, preparing,
# updating, removing and repairing tasks through their task files.
file(GLOB task_service_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/src/task_service/*.cpp)
file(GLOB task_service_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/task_service/*.cpp)
list(APPEND TAVRIK_CORE_SOURCES ${task_service_sources})
list(APPEND TAVRIK_CORE_DEPS tavrik_platform tavrik_notebook tavrik_markdown tavrik_storage)

tavrik_test(tavrik_core_task_service_tests SOURCES ${task_service_tests} DEPS tavrik_core tavrik_testing)
# The storage tests' notebook fixture.
target_include_directories(tavrik_core_task_service_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../storage/tests)
