# The sidebar's Trash over 3 notebooks of 20,000 entries with 300 trash
# items each: the background listing beside listing the trash folders alone,
# the UI thread's listing before "Usuń wszystko", purging all 900 items beside
# Notebook::purge_trash alone, and the tree's rows with the section unfolded.
tavrik_benchmark(sidebar_trash_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sidebar_trash_bench.cpp
  DEPS tavrik_workspace_files tavrik_workspace_sidebar Qt6::Widgets)
