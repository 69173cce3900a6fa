# The desktop window's screens: the shell (navigation rail, header, live ping strip, overlay,
# changes chip, side panel slot), the section router with the global flows and dialogs, Home and
# the speed-test view.
lanternwick_area(lanternwick_desktop_ui
  SOURCES
    app/ui/desktop/desktop_ui_support.cpp
    app/ui/desktop/hero_row.cpp
    app/ui/desktop/home_surface.cpp
    app/ui/desktop/linear_progress.cpp
    app/ui/desktop/overview_copy.cpp
    app/ui/desktop/speed_test_view.cpp
    app/ui/desktop/shell/admin_permission_flows.cpp
    app/ui/desktop/shell/dashboard_page.cpp
    app/ui/desktop/shell/desktop_shell.cpp
    app/ui/desktop/shell/desktop_target.cpp
    app/ui/desktop/shell/desktop_update_flow.cpp
    app/ui/desktop/shell/feedback_host.cpp
    app/ui/desktop/shell/global_dialogs.cpp
    app/ui/desktop/shell/icon_rail.cpp
    app/ui/desktop/shell/live_ping.cpp
    app/ui/desktop/shell/shell_dialog.cpp
    app/ui/desktop/shell/shell_glyphs.cpp
    app/ui/desktop/shell/surface_header.cpp
  LIBS lanternwick_design_system lanternwick_app_core lanternwick_desktop_update lanternwick_feedback
    lanternwick_l10n lanternwick_build_settings Qt6::Widgets)
set_target_properties(lanternwick_desktop_ui PROPERTIES AUTOMOC ON)

# The root view of the application code hosts the shell.
if(TARGET lanternwick_app_main)
  target_link_libraries(lanternwick_app_main PUBLIC lanternwick_desktop_ui)
endif()
