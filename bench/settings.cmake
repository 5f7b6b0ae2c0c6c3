# The settings window: opening it at the Editor page until its first expose,
# beside an empty dialog of the same size; choosing "Jasny" with three
# workspace windows open until all four have repainted, beside applying the
# theme to one empty window and to the three workspace windows alone;
# switching pages; each page's first build and its revisits, beside one
# empty settings card; a keystroke in the profile name until the avatars and
# the page list have repainted, beside a bare line edit's keystroke.
tavrik_benchmark(settings_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_bench.cpp
  DEPS tavrik_workspace_settings tavrik_workspace_view tavrik_desktop_workspace_test_support
       tavrik_desktop_components Qt6::Test)
