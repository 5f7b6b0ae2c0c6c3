# The settings window as a click opens it over a main window, until it is
# shown and drawn, and the sync dialog, beside a modal of the same size
# holding an empty widget.
tavrik_benchmark(settings_open_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_open_bench.cpp
  DEPS tavrik_workspace_settings tavrik_desktop_workspace_sync_dialog_view tavrik_desktop_workspace_ai_panel_view tavrik_desktop_workspace_test_support
    tavrik_desktop_profile_view tavrik_desktop_locale Qt6::Test)
