# Addresses and keys fixed per build. The development preset points them at the loopback
# development worker and backend stub; a release build must set them explicitly.
set(LANTERNWICK_WORKER_BASE_URL "" CACHE STRING "Base address of the speed-test worker")
set(LANTERNWICK_BACKEND_BASE_URL "" CACHE STRING "Base address of the maker's web backend")
set(LANTERNWICK_APP_KEY "" CACHE STRING "Application key sent as x-lanternwick-app-key")
set(LANTERNWICK_BUILD_NUMBER "34" CACHE STRING "Build number shown beside the version")
set(LANTERNWICK_ECN_CHECK_URL "" CACHE STRING "Optional ECN check server (empty: not offered)")
set(LANTERNWICK_WEBSITE_BASE_URL "" CACHE STRING
  "Base address of the maker's web site, whose pages the screens open (empty: links not offered)")
set(LANTERNWICK_DOWNLOADS_ORIGIN "" CACHE STRING
  "Origin that update installers are downloaded from, \"https://\" and a host name (empty: no update is offered)")
if(NOT LANTERNWICK_DOWNLOADS_ORIGIN STREQUAL "" AND
   NOT LANTERNWICK_DOWNLOADS_ORIGIN MATCHES "^https://[A-Za-z0-9.-]+$")
  message(FATAL_ERROR "LANTERNWICK_DOWNLOADS_ORIGIN must be \"https://\" followed by a host name only")
endif()
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  if(LANTERNWICK_WORKER_BASE_URL STREQUAL "" OR LANTERNWICK_BACKEND_BASE_URL STREQUAL "")
    message(FATAL_ERROR "A release build must set LANTERNWICK_WORKER_BASE_URL and LANTERNWICK_BACKEND_BASE_URL")
  endif()
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
  ${CMAKE_BINARY_DIR}/generated/lanternwick/build_settings.h @ONLY)
add_library(lanternwick_build_settings INTERFACE)
target_include_directories(lanternwick_build_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
