# Result upload to the maker's backend and the city averages.
lanternwick_area(lanternwick_result_upload
  SOURCES
    app/services/result_upload_service.cpp
  LIBS lanternwick_core lanternwick_connection_test lanternwick_http lanternwick_build_settings
    nlohmann_json::nlohmann_json Qt6::Core QCoro6::Core)
