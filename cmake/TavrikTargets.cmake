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
endfunction()

# tavrik_test(<name> SOURCES ... [DEPS ...] [ENV ...]): one GoogleTest executable, run by CTest.
function(tavrik_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(ARG_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENV}")
  endif()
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
# a static Qt library with AUTOMOC and one precompiled header of the Qt modules
# it names, so that headers can stay light (forward declarations) and each
# translation unit still compiles quickly. Public headers live in
# <folder>/include when that folder exists, else beside the sources.
set(TAVRIK_QT_PCH_Core <QtCore/QObject> <QtCore/QString> <QtCore/QByteArray> <QtCore/QList>
    <QtCore/QHash> <QtCore/QTimer> <QtCore/QPointer> <QtCore/QVariant>)
set(TAVRIK_QT_PCH_Gui <QtGui/QColor> <QtGui/QPainter> <QtGui/QPalette> <QtGui/QFont> <QtGui/QImage>)
set(TAVRIK_QT_PCH_Widgets <QtWidgets/QWidget> <QtWidgets/QLabel> <QtWidgets/QBoxLayout>
    <QtWidgets/QAbstractButton>)
set(TAVRIK_QT_PCH_Test <QtTest/QTest>)

function(tavrik_desktop_pch target)
  set(headers)
  foreach(module IN LISTS ARGN)
    if(DEFINED TAVRIK_QT_PCH_${module})
      list(APPEND headers ${TAVRIK_QT_PCH_${module}})
    endif()
  endforeach()
  if(headers)
    target_precompile_headers(${target} PRIVATE ${headers})
  endif()
endfunction()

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
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON POSITION_INDEPENDENT_CODE ON)
  tavrik_desktop_pch(${name} ${ARG_QT})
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
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} ${qt_targets})
  if(ARG_GTEST)
    target_link_libraries(${name} PRIVATE GTest::gtest)
  endif()
  tavrik_desktop_pch(${name} ${ARG_QT} Test)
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
endfunction()
