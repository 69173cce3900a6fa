# Addresses and keys fixed per build. The development preset points them at the loopback
# development worker and backend stub; a release build must set them explicitly.
set(LANTERNWICK_WORKER_BASE_URL "" CACHE STRING "Base address of the speed-test worker")
set(LANTERNWICK_BACKEND_BASE_URL "" CACHE STRING "Base address of the maker's web backend")
set(LANTERNWICK_APP_KEY "" CACHE STRING "Application key sent as x-lanternwick-app-key")
set(LANTERNWICK_BUILD_NUMBER "34" CACHE STRING "Build number shown beside the version")
set(LANTERNWICK_ECN_CHECK_URL "" CACHE STRING "Optional ECN check server (empty: not offered)")
set(LANTERNWICK_SUPPORT_INTAKE_URL "" CACHE STRING
  "Full https address of the support-intake service's \"/bundle\" (empty: bundles cannot be sent)")
set(LANTERNWICK_INSTALLER_PUBLISHER "Lanternwick" CACHE STRING
  "Publisher name an update installer's Authenticode signature must carry")
set(LANTERNWICK_WEBSITE_BASE_URL "" CACHE STRING
  "Base address of the maker's web site, whose pages the screens open (empty: links not offered)")
set(LANTERNWICK_DOWNLOADS_ORIGIN "" CACHE STRING
  "Origin that update installers are downloaded from, \"https://\" and a host name (empty: no update is offered)")
if(NOT LANTERNWICK_DOWNLOADS_ORIGIN STREQUAL "" AND
   NOT LANTERNWICK_DOWNLOADS_ORIGIN MATCHES "^https://[A-Za-z0-9.-]+$")
  message(FATAL_ERROR "LANTERNWICK_DOWNLOADS_ORIGIN must be \"https://\" followed by a host name only")
endif()
option(LANTERNWICK_DEVELOPMENT_ENDPOINTS
  "Allow a plain http:// backend address on the loopback interface, for local development runs" OFF)
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  if(LANTERNWICK_WORKER_BASE_URL STREQUAL "" OR LANTERNWICK_BACKEND_BASE_URL STREQUAL "")
    message(FATAL_ERROR "A release build must set LANTERNWICK_WORKER_BASE_URL and LANTERNWICK_BACKEND_BASE_URL")
  endif()
  # The backend gets the installation's bearer token with every call: never in the clear.
  set(lanternwick_loopback_http "^http://(127\\.0\\.0\\.1|localhost|\\[::1\\])(:[0-9]+)?(/.*)?$")
  if(NOT LANTERNWICK_BACKEND_BASE_URL MATCHES "^https://[^/]")
    if(NOT (LANTERNWICK_DEVELOPMENT_ENDPOINTS AND
            LANTERNWICK_BACKEND_BASE_URL MATCHES "${lanternwick_loopback_http}"))
      message(FATAL_ERROR "A release build needs an https:// LANTERNWICK_BACKEND_BASE_URL; "
        "http:// on the loopback interface only with LANTERNWICK_DEVELOPMENT_ENDPOINTS=ON")
    endif()
  endif()
endif()
# What the program itself allows at run time: loopback http in development builds only.
if(LANTERNWICK_DEVELOPMENT_ENDPOINTS OR NOT CMAKE_BUILD_TYPE STREQUAL "Release")
  set(LANTERNWICK_ALLOW_LOOPBACK_HTTP "true")
else()
  set(LANTERNWICK_ALLOW_LOOPBACK_HTTP "false")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
  ${CMAKE_BINARY_DIR}/generated/lanternwick/build_settings.h @ONLY)
add_library(lanternwick_build_settings INTERFACE)
target_include_directories(lanternwick_build_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
