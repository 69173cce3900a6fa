# Application core: the controller and its start-up, the app state file, the portable
# preferences and their account sync, the tray status bridge, and the stand-ins of the feature
# groups that are not built yet.
lanternwick_area(lanternwick_app_core
  SOURCES
    app/models/app_preferences.cpp
    app/models/app_state_models.cpp
    app/models/desktop_status_models.cpp
    app/models/quick_stats.cpp
    app/services/app_state_service.cpp
    app/services/profile_settings_service.cpp
    app/services/desktop/desktop_status_bridge.cpp
    app/state/app_controller.cpp
    app/state/app_controller_connection_test.cpp
    app/state/app_controller_core_members.cpp
    app/state/app_controller_elevation.cpp
    app/state/app_controller_preferences.cpp
    app/state/app_controller_result_sync.cpp
    app/state/app_controller_stand_ins.cpp
    app/state/app_controller_support.cpp
    app/state/background_work.cpp
    app/state/connection_test_adapters.cpp
    app/state/controller_component_factory.cpp
  LIBS lanternwick_core lanternwick_connection_test lanternwick_connection_test_run
    lanternwick_result_upload lanternwick_network_identity lanternwick_app_services lanternwick_l10n
    lanternwick_engine lanternwick_http lanternwick_telemetry lanternwick_desktop_commands
    lanternwick_desktop_update
    lanternwick_build_settings Qt6::Core Qt6::Widgets QCoro6::Core nlohmann_json::nlohmann_json)

# The entry point, the start-up sequence, the error handlers, the tray command handler and the
# root view.
lanternwick_area(lanternwick_app_main
  SOURCES
    app/main/app_startup.cpp
    app/main/error_handlers.cpp
    app/main/lanternwick_app.cpp
    app/main/process_startup_services.cpp
    app/main/tray_command_handler.cpp
  LIBS lanternwick_app_core Qt6::Widgets)

# The application code as the module the main program loads: "data/app.so" ("app.dll") beside
# the program. Built with hidden visibility; the version script keeps the one entry point as its
# only exported symbol, whatever the linked libraries were built with.
add_library(lanternwick_app_module MODULE ${PROJECT_SOURCE_DIR}/app/main/app_main.cpp)
target_link_libraries(lanternwick_app_module PRIVATE lanternwick_app lanternwick_app_main
  lanternwick_engine lanternwick_build_settings)
set_target_properties(lanternwick_app_module PROPERTIES
  OUTPUT_NAME app
  PREFIX ""
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/host/data
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/host/data
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
if(NOT WIN32)
  target_link_options(lanternwick_app_module PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/app/main/app_module.map)
  set_property(TARGET lanternwick_app_module APPEND PROPERTY LINK_DEPENDS
    ${PROJECT_SOURCE_DIR}/app/main/app_module.map)
endif()
