# The operating-system command runner, the network platform adapter and hop discovery.
if(WIN32)
  set(lanternwick_console_decoder app/services/desktop/console_output_decoder_win.cpp)
else()
  set(lanternwick_console_decoder app/services/desktop/console_output_decoder_posix.cpp)
endif()
lanternwick_area(lanternwick_desktop_commands
  SOURCES
    app/services/desktop/command_target.cpp
    app/services/desktop/path_trace.cpp
    app/services/desktop/process_desktop_command_runner.cpp
    app/services/desktop/windows_network_platform_adapter.cpp
    ${lanternwick_console_decoder}
  LIBS Qt6::Core QCoro6::Core)
