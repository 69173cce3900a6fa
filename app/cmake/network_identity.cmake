# Network awareness: which network this is (identity and fingerprint), over what link (Wi-Fi
# figures), and the platform's own network-quality test.
lanternwick_area(lanternwick_network_identity
  SOURCES
    app/services/network_intelligence/link_detail_reader.cpp
    app/services/network_intelligence/network_identity.cpp
    app/services/network_intelligence/network_identity_service.cpp
    app/services/network_intelligence/network_quality.cpp
    app/services/network_intelligence/wifi_context.cpp
  LIBS lanternwick_core lanternwick_connection_test lanternwick_desktop_commands
    nlohmann_json::nlohmann_json Qt6::Core QCoro6::Core)
