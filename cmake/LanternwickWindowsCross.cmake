# The Windows cross build (preset `windows-cross`, mingw-w64): the Qt-free Win32 parts and their
# GoogleTest programs, which CTest runs under Wine. Qt is not part of this build.

include(LanternwickWindowsTarget)
# Static runtime: the test programs need no MinGW DLLs on Wine's path.
add_link_options(-static)

# UTF-16 conversion and handle ownership, shared by every Win32 piece below.
add_subdirectory(${PROJECT_SOURCE_DIR}/win32 ${CMAKE_BINARY_DIR}/win32)

# Win32 sides of the main program's platform interfaces, and the rules they share with Linux.
add_library(lanternwick_host_win32 STATIC
  host/platform/console_attach_win.cpp
  host/platform/network_change_notifier_win.cpp
  host/platform/network_path_win.cpp
  host/platform/session_end_watcher_win.cpp
  host/platform/single_instance_win.cpp
  host/platform/system_counters_win.cpp
  host/platform/system_theme_win.cpp
  host/platform/win32_sink_window_win.cpp
  host/platform/instance_start.cpp
  host/platform/network_path.cpp
  host/platform/system_counters.cpp)
target_include_directories(lanternwick_host_win32 PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(lanternwick_host_win32 PUBLIC
  lanternwick_common lanternwick_win32 iphlpapi psapi dwmapi user32 advapi32 ws2_32)

# Win32 files of the application code that need no Qt: the file steps of the atomic writer, the
# console output decoder, the private temporary folders and the Credential Manager side of the
# key store.
add_library(lanternwick_core_win32 STATIC
  app/core/atomic_file_writer.cpp
  app/core/file_ops_win.cpp
  app/core/path_text_win.cpp
  app/core/private_folder.cpp
  app/platform/console_output_decoder_win.cpp
  app/platform/private_temp_folder.cpp
  app/platform/private_temp_folder_win.cpp
  app/platform/windows_credential_store_win.cpp)
target_include_directories(lanternwick_core_win32 PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(lanternwick_core_win32 PUBLIC lanternwick_common lanternwick_win32 advapi32)

# The Win32 file of app/net that needs no Qt: the TCP statistics an upload meter reads.
add_library(lanternwick_http_win32 STATIC app/net/tcp_send_progress_win.cpp)
target_include_directories(lanternwick_http_win32 PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(lanternwick_http_win32 PUBLIC lanternwick_common ws2_32)

# --- The main program's Windows resources, compiled by windres (the program itself needs Qt and
# is not part of this build; its resource test loads them back).
enable_language(RC)
include(LanternwickProgramResources)
# --- end of the resources block

# The IP Helper side of the native hop probe (IcmpSendEcho2 looked up at run time) and the
# reading of its reply records.
add_library(lanternwick_diagnostics_win32 STATIC
  app/features/diagnostics/windows_icmp_reply.cpp
  app/features/diagnostics/windows_icmp_reply_win.cpp)
target_include_directories(lanternwick_diagnostics_win32 PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(lanternwick_diagnostics_win32 PUBLIC lanternwick_common)

# Device care's storage tree steps (scan reads, clear and the move's reads and deletions), which
# stay inside the folder they opened, and the path rules of the clear's allow-list.
add_library(lanternwick_device_care_win32 STATIC
  app/features/device_care/storage_clear.cpp
  app/features/device_care/storage_path_rules.cpp
  app/features/device_care/storage_tree_ops_win.cpp
  app/features/device_care/windows_storage_file_system.cpp)
target_include_directories(lanternwick_device_care_win32 PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(lanternwick_device_care_win32 PUBLIC lanternwick_common lanternwick_win32 ntdll)

# The Authenticode check of update installers (WinVerifyTrust looked up at run time).
add_library(lanternwick_updates_win32 STATIC
  app/features/updates/installer_signature_verifier_win.cpp)
target_include_directories(lanternwick_updates_win32 PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(lanternwick_updates_win32 PUBLIC lanternwick_common lanternwick_win32)

# The helper service and the Win32 side of the application's helper client.
add_subdirectory(${PROJECT_SOURCE_DIR}/helper_service ${CMAKE_BINARY_DIR}/helper_service)
add_subdirectory(${PROJECT_SOURCE_DIR}/app/features/helper_client
                 ${CMAKE_BINARY_DIR}/app/features/helper_client)
# Load benchmark of the pipe (not a test): run it under Wine by hand.
add_executable(helper_pipe_bench bench/helper_pipe_bench.cpp)
target_link_libraries(helper_pipe_bench PRIVATE lanternwick_helper_core lanternwick_helper_client_win32 psapi)

if(NOT LANTERNWICK_BUILD_TESTS)
  return()
endif()

enable_testing()
# GoogleTest built from Debian's sources (libgtest-dev ships them) with the cross compiler.
set(LANTERNWICK_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${LANTERNWICK_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# lanternwick_add_windows_test(NAME SOURCES files... LIBS libs...): a Qt-free test program that
# CTest runs through the cross-compiling emulator (Wine).
function(lanternwick_add_windows_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  list(TRANSFORM T_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest_main ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()

lanternwick_add_windows_test(win32_support_win_tests
  SOURCES tests/win32/win32_support_test.cpp
  LIBS lanternwick_win32)
lanternwick_add_windows_test(host_platform_win_tests
  SOURCES tests/host/windows/host_platform_win_test.cpp
  LIBS lanternwick_host_win32)
lanternwick_add_windows_test(core_win_tests
  SOURCES tests/windows/core_win_test.cpp tests/windows/credential_store_win_test.cpp
  LIBS lanternwick_core_win32)

# --- The main program's resources, loaded back from a test program that carries them.
lanternwick_add_windows_test(program_resources_win_tests
  SOURCES tests/host/windows/program_resources_win_test.cpp
  LIBS lanternwick_program_resources lanternwick_build_settings lanternwick_common version)

lanternwick_add_windows_test(diagnostics_win_tests
  SOURCES tests/windows/diagnostics_win_test.cpp
  LIBS lanternwick_diagnostics_win32)

lanternwick_add_windows_test(device_care_win_tests
  SOURCES tests/windows/storage_win_test.cpp
  LIBS lanternwick_device_care_win32)

lanternwick_add_windows_test(updates_win_tests
  SOURCES tests/windows/updates_win_test.cpp
  LIBS lanternwick_updates_win32)

# The helper service's pipe server and the client's pipe side over a real named pipe.
add_subdirectory(${PROJECT_SOURCE_DIR}/tests/helper_service/windows
                 ${CMAKE_BINARY_DIR}/tests/helper_service/windows)
