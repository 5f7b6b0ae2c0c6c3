# Unity builds: the sources of a target compile as one unit, in batches.
# They share their headers and the templates they instantiate, which is most
# of a file's compile. A source whose helpers clash with a neighbour's is
# left out with SKIP_UNITY_BUILD_INCLUSION.
set(TAVRIK_UNITY_BATCH 8 CACHE STRING "Sources of a target compiled as one unit (0: all)")
# Desktop libraries too, in CI's clean builds: each of their sources is a
# heavy compile (Qt, the workspace), so an edit there would recompile its
# whole batch, several times the one file, in a developer's build.
option(TAVRIK_UNITY_DESKTOP "Desktop libraries compile in unity batches too (clean builds, CI)" OFF)
# GCC takes a batched source for a header and warns of every class in it with
# a member of an anonymous-namespace type, which is right in a source file.
set(TAVRIK_UNITY_OPTIONS $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)

# Debian's interpreter (tools/setup installs it) ahead of any other in PATH:
# a version manager's shim (pyenv's) starts a shell and a lookup before each
# of the few hundred runs of the guard, about as long as the check itself.
find_program(TAVRIK_PYTHON python3 HINTS /usr/bin REQUIRED)
set(TAVRIK_UNITY_GUARD ${CMAKE_CURRENT_LIST_DIR}/unity_guard.py)

# tavrik_unity(<target>): target's sources compile in batches. Before a
# batch compiles, unity_guard.py reads it and stops the build where a source
# could see a neighbour's file-local names (an overload of another file's
# helper compiles, and a call may pick it), those of the headers only the
# neighbour includes among them, or a neighbour's using-directive; it runs
# again when a batch, one of its sources or a header they include changes.
function(tavrik_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TAVRIK_UNITY_BATCH})
  target_compile_options(${target} PRIVATE ${TAVRIK_UNITY_OPTIONS})
  # At the end of the folder, once its sources and their properties are set
  # (a deferred call reads its arguments when it runs: the name goes in now).
  cmake_language(EVAL CODE "cmake_language(DEFER CALL tavrik_unity_guard [[${target}]])")
endfunction()

function(tavrik_unity_guard target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(folder ${binary_dir}/CMakeFiles/${target}.dir)
  set(stamp ${folder}/unity-guard.stamp)
  set(passed ${folder}/unity-guard.passed)
  set(inputs)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "^\\$<")
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
      list(APPEND inputs ${path})
    endif()
  endforeach()
  # The check reads the sources (generated ones made first) and, through
  # the depfile, the batches as CMake wrote them. The batches wait for the
  # check's byproduct, which it writes once: as a byproduct it lets Ninja see
  # that it did not change, so a check after an edit rebuilds no batch.
  # It reads the project headers the sources include, found in the target's
  # include folders (those of its libraries too), and none from outside the
  # project or generated in the build; what it found in a file's text is
  # kept for the other targets' checks, which mostly read the same headers.
  add_custom_command(OUTPUT ${stamp} BYPRODUCTS ${passed}
    COMMAND ${TAVRIK_PYTHON} ${TAVRIK_UNITY_GUARD} --target ${target} --stamp ${stamp} --passed ${passed}
            --depfile ${folder}/unity-guard.d
            "--include-dirs=$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>"
            --source-root ${CMAKE_SOURCE_DIR} --binary-root ${CMAKE_BINARY_DIR}
            --cache ${CMAKE_BINARY_DIR}/unity-guard-cache ${folder}/Unity
    DEPENDS ${TAVRIK_UNITY_GUARD} ${inputs}
    DEPFILE ${folder}/unity-guard.d
    COMMENT "Checking the unity batches of ${target}"
    VERBATIM)
  # The check is a step of the target, and each batch waits for it (there
  # are at most as many batches as sources).
  target_sources(${target} PRIVATE ${stamp})
  list(LENGTH inputs count)
  foreach(batch RANGE ${count})
    set_property(SOURCE ${folder}/Unity/unity_${batch}_cxx.cxx APPEND PROPERTY OBJECT_DEPENDS ${passed})
  endforeach()
endfunction()
