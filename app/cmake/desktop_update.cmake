# Updates: the update manifest check and the verified installer download.
lanternwick_area(lanternwick_desktop_update
  SOURCES
    app/models/desktop_update.cpp
    app/services/desktop_update/desktop_update_downloader.cpp
    app/services/desktop_update/desktop_update_service.cpp
  LIBS lanternwick_core lanternwick_http lanternwick_build_settings Qt6::Core Qt6::Network
    QCoro6::Core nlohmann_json::nlohmann_json)
