# Leaf services of the application core and cloud services: installation identity and request
# conventions, telemetry and sharing preferences, the crash watchdog, launch at login and
# administrator relaunch, machine consent, notifications, build information and capabilities.
find_package(Qt6Keychain REQUIRED)
if(WIN32)
  set(lanternwick_user_data_protection app/services/user_data_protection_win.cpp)
else()
  set(lanternwick_user_data_protection app/services/user_data_protection_linux.cpp)
endif()
lanternwick_area(lanternwick_app_services
  SOURCES
    app/models/build_info.cpp
    app/models/desktop_billing_identity.cpp
    app/models/launch_at_login_preference.cpp
    app/models/platform_capabilities.cpp
    app/models/unclean_shutdown.cpp
    app/services/admin_launch_preference_store.cpp
    app/services/admin_relaunch_service.cpp
    app/services/anonymous_results_preference_store.cpp
    app/services/app_telemetry_service.cpp
    app/services/backend_request_headers.cpp
    app/services/command_value_quoting.cpp
    app/services/enabled_flag_file.cpp
    app/services/file_desktop_billing_identity_store.cpp
    app/services/file_telemetry_preference_store.cpp
    app/services/http_app_telemetry_service.cpp
    app/services/launch_at_login_preference_store.cpp
    app/services/launch_at_login_service.cpp
    app/services/local_notification_service.cpp
    app/services/machine_consent.cpp
    app/services/native_crash_watchdog.cpp
    app/services/private_file_writer.cpp
    app/services/qt_keychain_secure_key_storage.cpp
    app/services/secure_desktop_billing_identity_store.cpp
    app/services/secure_random_ids.cpp
    ${lanternwick_user_data_protection}
  LIBS lanternwick_core lanternwick_http lanternwick_telemetry lanternwick_desktop_commands
    lanternwick_build_settings Qt6::Core Qt6::Network QCoro6::Core qt6keychain
    nlohmann_json::nlohmann_json)
if(WIN32)
  # CryptProtectData / CryptUnprotectData for the identity file.
  target_link_libraries(lanternwick_app_services PRIVATE crypt32)
endif()
