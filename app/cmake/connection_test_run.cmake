# Connection test run: the test service with its latency probes, throughput phases and the
# transfer worker pool. zlib decodes a compressed "/__geo" reply.
find_package(ZLIB REQUIRED)
lanternwick_area(lanternwick_connection_test_run
  SOURCES
    app/services/connection_test_byte_counter.cpp
    app/services/connection_test_probe.cpp
    app/services/connection_test_service.cpp
    app/services/connection_test_transfer_pool.cpp
  LIBS lanternwick_connection_test lanternwick_http lanternwick_core Qt6::Core Qt6::Network
       Qt6::WebSockets QCoro6::Core QCoro6::WebSockets ZLIB::ZLIB)
