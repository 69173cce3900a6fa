# HTTP for the whole application: libcurl driven by the Qt event loop of the owning thread.
lanternwick_area(lanternwick_http
  SOURCES
    app/net/backend_address.cpp
    app/net/cancellation_token.cpp
    app/net/http_client.cpp
    app/net/http_failure.cpp
  LIBS CURL::libcurl Qt6::Core Qt6::Network QCoro6::Core)
