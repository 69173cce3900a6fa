# Telemetry, its redactor, the installation identity and the crash watchdog.
lanternwick_area(lanternwick_telemetry
  SOURCES
    app/services/telemetry_redactor.cpp
  LIBS Qt6::Core Qt6::Network nlohmann_json::nlohmann_json)
