# The plain-text preview of a note, read by Debian's cmark-gfm with its table,
# strikethrough and task-list extensions, and the heading outline that the AI
# tools report (src/ai/outline.cpp), read by the same parser.
#
# cmark-gfm's names are those of cmark (cmark_parse_document, ...), which the
# link scanner's tests link as their oracle, and neither library versions its
# symbols. So the preview and the static cmark-gfm archives are linked into
# one relocatable object in which only the preview's own functions stay
# global: no other target can bind a cmark call to cmark-gfm by accident.
# Every source that calls cmark-gfm belongs in this bundle.
find_path(CMARK_GFM_INCLUDE_DIR cmark-gfm-core-extensions.h REQUIRED)
find_library(CMARK_GFM_ARCHIVE NAMES libcmark-gfm.a REQUIRED)
find_library(CMARK_GFM_EXTENSIONS_ARCHIVE NAMES libcmark-gfm-extensions.a REQUIRED)

add_library(tavrik_core_preview_objects OBJECT ${CMAKE_CURRENT_LIST_DIR}/src/preview/preview.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/ai/outline.cpp)
target_include_directories(tavrik_core_preview_objects PRIVATE ${CMAKE_CURRENT_LIST_DIR}/include)
target_include_directories(tavrik_core_preview_objects SYSTEM PRIVATE ${CMARK_GFM_INCLUDE_DIR})
target_compile_definitions(tavrik_core_preview_objects PRIVATE CMARK_GFM_STATIC_DEFINE CMARK_GFM_EXTENSIONS_STATIC_DEFINE)
target_link_libraries(tavrik_core_preview_objects PRIVATE tavrik_common)
set_target_properties(tavrik_core_preview_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)

set(preview_bundle ${CMAKE_CURRENT_BINARY_DIR}/preview_bundle.o)
add_custom_command(OUTPUT ${preview_bundle}
  COMMAND ${CMAKE_LINKER} -r -o ${preview_bundle} $<TARGET_OBJECTS:tavrik_core_preview_objects>
    ${CMARK_GFM_EXTENSIONS_ARCHIVE} ${CMARK_GFM_ARCHIVE}
  COMMAND ${CMAKE_OBJCOPY} --wildcard --localize-symbol=!_Z* --localize-symbol=!DW.ref.* --localize-symbol=* ${preview_bundle}
  DEPENDS $<TARGET_OBJECTS:tavrik_core_preview_objects> ${CMARK_GFM_ARCHIVE} ${CMARK_GFM_EXTENSIONS_ARCHIVE}
  COMMAND_EXPAND_LISTS VERBATIM
  COMMENT "Linking the note preview with cmark-gfm")
set_source_files_properties(${preview_bundle} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
list(APPEND TAVRIK_CORE_SOURCES ${preview_bundle})

file(GLOB preview_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/preview/*.cpp)
tavrik_test(tavrik_core_preview_tests SOURCES ${preview_tests} DEPS tavrik_core)
