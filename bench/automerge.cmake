# Automerge: 100k single-character text splices, then save, load and apply,
# beside the same script in the reference implementation under node.
find_program(TAVRIK_NODE_EXECUTABLE node)
tavrik_benchmark(automerge_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/automerge_bench.cpp DEPS tavrik_automerge)
if(TAVRIK_NODE_EXECUTABLE)
  target_compile_definitions(automerge_bench PRIVATE
    TAVRIK_NODE_EXECUTABLE="${TAVRIK_NODE_EXECUTABLE}"
    TAVRIK_AUTOMERGE_BENCH_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/automerge_bench.cjs"
    TAVRIK_AUTOMERGE_JS_MODULES="${PROJECT_SOURCE_DIR}/libs/automerge/tests/js/node_modules")
endif()
