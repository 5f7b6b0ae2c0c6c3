# Build settings by kind of target. The program's code builds at -O2 with
# line tables; tests and their helpers unoptimised with line tables: what
# they run is mostly the program's code, a test source compiles in about
# 30% less time than at -O1, and a failing test's backtrace is the clearest.
# Benchmarks build like the program, since they measure it.
set(TAVRIK_TEST_OPTIONS $<$<NOT:$<CONFIG:Debug>>:-O0>)
# The sources of a test executable, of a library of library code and of a
# desktop library compile as one unit, in batches (TavrikUnity.cmake).
include(TavrikUnity)

# Precompiled headers: one per kind of target, compiled once and reused by
# every target of that kind (REUSE_FROM). A precompiled header is only valid
# for the flags and Qt module macros it was built with: GCC silently reads
# the headers instead when they differ (-Winvalid-pch says so), so each kind
# keeps its flags uniform.
set(TAVRIK_PCH_STD <algorithm> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <optional>
    <span> <string> <string_view> <unordered_map> <utility> <variant> <vector>)
set(TAVRIK_PCH_lib ${TAVRIK_PCH_STD} <nlohmann/json.hpp>)
set(TAVRIK_PCH_gtest ${TAVRIK_PCH_STD} <nlohmann/json.hpp> <gtest/gtest.h>)
set(TAVRIK_PCH_QT_CORE <QtCore/QObject> <QtCore/QString> <QtCore/QByteArray> <QtCore/QList>
    <QtCore/QHash> <QtCore/QTimer> <QtCore/QPointer> <QtCore/QVariant>)
set(TAVRIK_PCH_QT_WIDGETS <QtGui/QColor> <QtGui/QPainter> <QtGui/QPalette> <QtGui/QFont> <QtGui/QImage>
    <QtWidgets/QWidget> <QtWidgets/QLabel> <QtWidgets/QBoxLayout> <QtWidgets/QAbstractButton>)
set(TAVRIK_PCH_qt_core ${TAVRIK_PCH_STD} <nlohmann/json.hpp> ${TAVRIK_PCH_QT_CORE})
set(TAVRIK_PCH_qt_widgets ${TAVRIK_PCH_qt_core} ${TAVRIK_PCH_QT_WIDGETS})
# Qt Test's own header stays out: its main macros depend on the Qt modules a
# test links.
set(TAVRIK_PCH_qt_test ${TAVRIK_PCH_qt_widgets})
# Code over a workspace window includes the workspace header, the heaviest
# of the desktop's own: its kinds hold it too.
set(TAVRIK_PCH_WORKSPACE <tavrik_desktop/workspace/workspace.h>)
set(TAVRIK_PCH_ws_core ${TAVRIK_PCH_qt_core} ${TAVRIK_PCH_WORKSPACE})
set(TAVRIK_PCH_ws_widgets ${TAVRIK_PCH_qt_widgets} ${TAVRIK_PCH_WORKSPACE})
set(TAVRIK_PCH_ws_test ${TAVRIK_PCH_qt_test} ${TAVRIK_PCH_WORKSPACE})

# tavrik_pch_host(<kind> [TEST] PIC <on|off> [DEPS ...] [HEADERS_OF ...]): the
# target that compiles kind's header, with the usage requirements (flags, Qt
# macros) its users have.
function(tavrik_pch_host kind)
  cmake_parse_arguments(ARG "TEST" "PIC" "DEPS;HEADERS_OF" ${ARGN})
  set(source ${CMAKE_BINARY_DIR}/pch/${kind}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The precompiled header of kind ${kind} is built here.\n")
  add_library(tavrik_pch_${kind} OBJECT ${source})
  target_link_libraries(tavrik_pch_${kind} PRIVATE ${ARG_DEPS})
  if(ARG_TEST)
    target_compile_options(tavrik_pch_${kind} PRIVATE ${TAVRIK_TEST_OPTIONS})
  endif()
  # A macro given on the command line here must be given alike where the
  # header is used, and one undefined here must stay undefined there; one
  # given only there is fine. So the host takes only the include folders of
  # the modules that just some of its users link, without their macros.
  foreach(module IN LISTS ARG_HEADERS_OF)
    target_include_directories(tavrik_pch_${kind} PRIVATE $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  set_target_properties(tavrik_pch_${kind} PROPERTIES POSITION_INDEPENDENT_CODE ${ARG_PIC})
  target_precompile_headers(tavrik_pch_${kind} PRIVATE ${TAVRIK_PCH_${kind}})
endfunction()

# tavrik_links_workspace(<out> <dep>...): whether any of the targets, or a
# target they link, is the workspace library (targets made later are not
# seen: the parts are added in dependency order).
function(tavrik_links_workspace out)
  set(pending ${ARGN})
  set(seen)
  set(found FALSE)
  while(pending AND NOT found)
    list(POP_FRONT pending dep)
    if(dep IN_LIST seen OR NOT TARGET ${dep})
      continue()
    endif()
    list(APPEND seen ${dep})
    if(dep STREQUAL "tavrik_desktop_workspace")
      set(found TRUE)
    else()
      get_target_property(type ${dep} TYPE)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(links ${dep} LINK_LIBRARIES)
        if(links)
          list(APPEND pending ${links})
        endif()
      endif()
      get_target_property(interface_links ${dep} INTERFACE_LINK_LIBRARIES)
      if(interface_links)
        list(APPEND pending ${interface_links})
      endif()
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# tavrik_use_pch(<target> <kind>): target reuses kind's header, when that
# kind has a host in this build.
function(tavrik_use_pch target kind)
  if(TARGET tavrik_pch_${kind})
    target_precompile_headers(${target} REUSE_FROM tavrik_pch_${kind})
  endif()
endfunction()

# AUTOMOC only where a source declares a meta-object: moc's scan and its
# generated unit cost every other target time for nothing. Where only .cpp
# files declare them (each includes its own "x.moc"), or a header's moc is
# included by its source (#include "dir/moc_x.cpp" at the end of x.cpp, so
# that it compiles in that source's unit, beside the precompiled header that
# unit loads anyway), moc's unit is empty and compiles without the
# precompiled header, whose loading is all its cost.
function(tavrik_automoc_if_needed target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(in_sources FALSE)
  set(in_headers FALSE)
  set(paths)
  set(included_mocs)
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.(cpp|h)$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE path)
    list(APPEND paths ${path})
    if(path MATCHES "\\.cpp$" AND EXISTS ${path})
      file(STRINGS ${path} includes REGEX "^#include \"([^\"]*/)?moc_[A-Za-z0-9_]+\\.cpp\"")
      foreach(include IN LISTS includes)
        string(REGEX REPLACE "^#include \"([^\"]*/)?moc_([A-Za-z0-9_]+)\\.cpp\".*" "\\2" name "${include}")
        list(APPEND included_mocs ${name})
      endforeach()
    endif()
  endforeach()
  foreach(path IN LISTS paths)
    set(candidates ${path})
    # moc also reads the header beside a source, as AUTOMOC does.
    if(path MATCHES "\\.cpp$")
      string(REGEX REPLACE "\\.cpp$" ".h" header ${path})
      list(APPEND candidates ${header})
    endif()
    foreach(candidate IN LISTS candidates)
      if(EXISTS ${candidate})
        file(STRINGS ${candidate} hits REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE")
        cmake_path(GET candidate STEM stem)
        if(hits AND candidate MATCHES "\\.cpp$")
          set(in_sources TRUE)
        elseif(hits AND stem IN_LIST included_mocs)
          set(in_sources TRUE)
        elseif(hits)
          set(in_headers TRUE)
        endif()
      endif()
    endforeach()
  endforeach()
  if(in_sources OR in_headers)
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
  endif()
  if(in_sources AND NOT in_headers)
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
      PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

# tavrik_library(<name> SOURCES ... [DEPS ...]): a static library of library code.
# Library code must not see Qt: any Qt target among its dependencies stops the build.
function(tavrik_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  foreach(dep IN LISTS ARG_DEPS)
    if(dep MATCHES "^Qt[0-9]*::")
      message(FATAL_ERROR "library ${name} must not depend on Qt (${dep})")
    endif()
  endforeach()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  tavrik_unity(${name})
  tavrik_use_pch(${name} lib)
endfunction()

# Seconds the longest tests take on two cores, CI's machine, with the rest
# of the suite beside them. CTest starts the tests of the highest COST first;
# without the times of an earlier run in the build folder (CI's clean clone)
# it would start them in the order they are added, and the longest, added
# last, ran alone at the end.
set(TAVRIK_TEST_COSTS
  tavrik_fuzz_build 665
  tavrik_editor_page_tests 375
  tavrik_desktop_app_joins_tests 310
  tavrik_desktop_app_run_kill_probe_tests 250
  tavrik_state_files_fuzz 150
  tavrik_desktop_app_page_window_tests 90
  tavrik_workspace_view_markdown_tests 70
  tavrik_desktop_app_run_hung_page_tests 65
  tavrik_desktop_app_plain_note_window_tests 50
  tavrik_sync_crash_tests 45
  tavrik_sync_tests 35
  tavrik_desktop_app_sync_windows_tests 35
  tavrik_automerge_fuzz 30
  tavrik_desktop_app_keyboard_window_tests 25
  tavrik_core_task_service_tests 25
  tavrik_desktop_app_stuck_note_window_tests 20
  tavrik_workspace_view_note_tests 20
  tavrik_workspace_files_view_tests 15
  tavrik_desktop_workspace_web_editor_engine_tests 15
  tavrik_storage_tests 15)

# ./test runs one test a core: it gives CTest a slot of resource "cores" for
# each core, and every test claims one, or as many as it runs processes that
# compute at once (tavrik_test_claims_core(<test>... [CORES <n>])). The fuzz
# tests' build alone claims none: it compiles at the lowest priority on what
# the tests leave idle and keeps no test waiting for a slot. A developer's
# plain ctest gives no resources, and CTest then ignores the claims.
function(tavrik_test_claims_core)
  cmake_parse_arguments(ARG "" "CORES" "" ${ARGN})
  if(NOT ARG_CORES)
    set(ARG_CORES 1)
  endif()
  set_tests_properties(${ARG_UNPARSED_ARGUMENTS} PROPERTIES RESOURCE_GROUPS cores:${ARG_CORES})
endfunction()

# tavrik_test_cost(<test> [<fixture setup>...]): test's COST from the table
# above, if it is there, also for the fixture setups it waits for.
function(tavrik_test_cost name)
  list(FIND TAVRIK_TEST_COSTS ${name} at)
  if(at GREATER -1)
    math(EXPR at "${at} + 1")
    list(GET TAVRIK_TEST_COSTS ${at} cost)
    set_tests_properties(${name} ${ARGN} PROPERTIES COST ${cost})
  endif()
endfunction()

# tavrik_test(<name> SOURCES ... [DEPS ...] [ENV ...]): one GoogleTest executable, run by CTest.
function(tavrik_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${TAVRIK_TEST_OPTIONS})
  tavrik_unity(${name})
  tavrik_use_pch(${name} gtest)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(ARG_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENV}")
  endif()
  tavrik_test_cost(${name})
  tavrik_test_claims_core(${name})
endfunction()

# tavrik_benchmark(<name> SOURCES ... [DEPS ...]): built by ./test, never run by it.
function(tavrik_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# Desktop code (src/): Qt is allowed there and only there.
#
# tavrik_desktop_library(<name> SOURCES ... [DEPS ...] [QT Core Gui Widgets ...]):
# a static Qt library, with AUTOMOC where it declares meta-objects and the
# shared precompiled header of its kind (Qt Core, or Qt Widgets when it names
# Gui or Widgets), so that headers can stay light (forward declarations) and
# each translation unit still compiles quickly; with TAVRIK_UNITY_DESKTOP its
# sources compile in unity batches, as a test's do. Public headers live in
# <folder>/include when that folder exists, else beside the sources.
function(tavrik_desktop_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;QT" ${ARGN})
  if(NOT ARG_QT)
    set(ARG_QT Core)
  endif()
  set(qt_targets)
  foreach(module IN LISTS ARG_QT)
    list(APPEND qt_targets Qt6::${module})
  endforeach()
  add_library(${name} STATIC ${ARG_SOURCES})
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  else()
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} ${qt_targets})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(TAVRIK_UNITY_DESKTOP)
    tavrik_unity(${name})
  endif()
  tavrik_automoc_if_needed(${name})
  tavrik_links_workspace(workspace ${ARG_DEPS})
  set(kind qt)
  if(workspace)
    set(kind ws)
  endif()
  if("Widgets" IN_LIST ARG_QT OR "Gui" IN_LIST ARG_QT)
    tavrik_use_pch(${name} ${kind}_widgets)
  else()
    tavrik_use_pch(${name} ${kind}_core)
  endif()
endfunction()

# tavrik_qt_test(<name> SOURCES ... [DEPS ...] [QT ...] [ENV ...] [XVFB] [TIMEOUT s]):
# one Qt Test (or GoogleTest with GTEST) executable run by CTest. Without XVFB
# it runs on the offscreen platform; with XVFB under xvfb-run (a real X
# server, for the web engine and screen grabs). HOME and the XDG folders
# point at a fresh folder in the build tree, so no test touches the real
# configuration.
function(tavrik_qt_test name)
  cmake_parse_arguments(ARG "XVFB;GTEST" "TIMEOUT" "SOURCES;DEPS;QT;ENV" ${ARGN})
  set(qt_targets Qt6::Core Qt6::Test)
  foreach(module IN LISTS ARG_QT)
    list(APPEND qt_targets Qt6::${module})
  endforeach()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} ${qt_targets})
  if(ARG_GTEST)
    target_link_libraries(${name} PRIVATE GTest::gtest)
  endif()
  target_compile_options(${name} PRIVATE ${TAVRIK_TEST_OPTIONS})
  tavrik_unity(${name})
  tavrik_automoc_if_needed(${name})
  tavrik_links_workspace(workspace ${ARG_DEPS})
  if(workspace)
    tavrik_use_pch(${name} ws_test)
  else()
    tavrik_use_pch(${name} qt_test)
  endif()
  set(home ${CMAKE_CURRENT_BINARY_DIR}/${name}.home)
  set(env "HOME=${home}" "XDG_CONFIG_HOME=${home}/config" "XDG_DATA_HOME=${home}/data"
          "XDG_CACHE_HOME=${home}/cache" "XDG_RUNTIME_DIR=${home}/runtime"
          "QTWEBENGINE_DISABLE_SANDBOX=1" "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --no-sandbox"
          ${ARG_ENV})
  if(ARG_XVFB)
    find_program(TAVRIK_XVFB_RUN xvfb-run REQUIRED)
    add_test(NAME ${name} COMMAND ${TAVRIK_XVFB_RUN} -a -s "-screen 0 1600x1000x24" $<TARGET_FILE:${name}>)
  else()
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
    add_test(NAME ${name} COMMAND $<TARGET_FILE:${name}>)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # The home folder is made fresh before each run (fixture below).
  add_test(NAME ${name}.home COMMAND sh -c "rm -rf '${home}' && mkdir -p '${home}/runtime' && chmod 700 '${home}/runtime'")
  set_tests_properties(${name}.home PROPERTIES FIXTURES_SETUP ${name}.home)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${env}"
                       FIXTURES_REQUIRED ${name}.home)
  tavrik_test_cost(${name} ${name}.home)
  tavrik_test_claims_core(${name} ${name}.home)
endfunction()
