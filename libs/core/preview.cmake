# The plain-text preview of a note, read by Debian's cmark-gfm with its table,
# strikethrough and task-list extensions. Its static archives are linked: the
# shared libcmark-gfm exports the same unversioned cmark_* names as libcmark,
# which the link scanner's tests use as their oracle, and a test linking both
# would bind one library's calls to the other.
find_path(CMARK_GFM_INCLUDE_DIR cmark-gfm.h cmark-gfm-core-extensions.h REQUIRED)
find_library(CMARK_GFM_ARCHIVE NAMES libcmark-gfm.a REQUIRED)
find_library(CMARK_GFM_EXTENSIONS_ARCHIVE NAMES libcmark-gfm-extensions.a REQUIRED)
add_library(tavrik_cmark_gfm INTERFACE)
target_include_directories(tavrik_cmark_gfm SYSTEM INTERFACE ${CMARK_GFM_INCLUDE_DIR})
target_compile_definitions(tavrik_cmark_gfm INTERFACE CMARK_GFM_STATIC_DEFINE CMARK_GFM_EXTENSIONS_STATIC_DEFINE)
target_link_libraries(tavrik_cmark_gfm INTERFACE ${CMARK_GFM_EXTENSIONS_ARCHIVE} ${CMARK_GFM_ARCHIVE})

file(GLOB preview_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/src/preview/*.cpp)
file(GLOB preview_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/preview/*.cpp)
list(APPEND TAVRIK_CORE_SOURCES ${preview_sources})
list(APPEND TAVRIK_CORE_DEPS tavrik_cmark_gfm)

tavrik_test(tavrik_core_preview_tests SOURCES ${preview_tests} DEPS tavrik_core)
