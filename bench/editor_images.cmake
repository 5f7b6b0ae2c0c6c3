# Storing a 20,000 x 2,500 RGBA PNG from the editor as "jpeg_high" and as
# "png": time, and the peak resident memory beside the 200 MB decoded size.
tavrik_benchmark(editor_images_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/editor_images_bench.cpp
  DEPS tavrik_desktop_web_editor_images)
