# Unity builds: the sources of a target compile as one unit, in batches.
# They share their headers and the templates they instantiate, which is most
# of a file's compile. A source whose helpers clash with a neighbour's is
# left out with SKIP_UNITY_BUILD_INCLUSION.
set(TAVRIK_UNITY_BATCH 8 CACHE STRING "Sources of a target compiled as one unit (0: all)")
# GCC takes a batched source for a header and warns of every class in it with
# a member of an anonymous-namespace type, which is right in a source file.
set(TAVRIK_UNITY_OPTIONS $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)

find_program(TAVRIK_PYTHON python3 REQUIRED)
set(TAVRIK_UNITY_GUARD ${CMAKE_CURRENT_LIST_DIR}/unity_guard.py)

# tavrik_unity(<target>): target's sources compile in batches. Before they
# do, unity_guard.py reads each batch and stops the build where a source
# could see a neighbour's file-local names (an overload of another file's
# helper compiles, and a call may pick it); it runs again when a batch or
# one of its sources changes.
function(tavrik_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TAVRIK_UNITY_BATCH})
  target_compile_options(${target} PRIVATE ${TAVRIK_UNITY_OPTIONS})
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(folder ${binary_dir}/CMakeFiles/${target}.dir)
  add_custom_command(OUTPUT ${folder}/unity-guard.stamp
    COMMAND ${TAVRIK_PYTHON} ${TAVRIK_UNITY_GUARD} --target ${target} --stamp ${folder}/unity-guard.stamp
            --depfile ${folder}/unity-guard.d ${folder}/Unity
    DEPENDS ${TAVRIK_UNITY_GUARD}
    DEPFILE ${folder}/unity-guard.d
    COMMENT "Checking the unity batches of ${target}"
    VERBATIM)
  add_custom_target(${target}_unity_guard DEPENDS ${folder}/unity-guard.stamp)
  add_dependencies(${target} ${target}_unity_guard)
endfunction()
