# Shared conventions: files, times, rounding, the clock and the serial chain.
if(WIN32)
  set(lanternwick_core_file_ops app/core/file_ops_win.cpp)
else()
  set(lanternwick_core_file_ops app/core/file_ops_posix.cpp)
endif()
lanternwick_area(lanternwick_core
  SOURCES
    app/core/atomic_file_writer.cpp
    app/core/chained_file_writer.cpp
    app/core/clock.cpp
    app/core/date_time.cpp
    app/core/json_fields.cpp
    app/core/private_folder.cpp
    app/core/tolerant_json_reader.cpp
    ${lanternwick_core_file_ops}
  LIBS Qt6::Core Qt6::Concurrent QCoro6::Core nlohmann_json::nlohmann_json)
