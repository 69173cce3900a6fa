# The Windows build's test programs: GoogleTest from Debian's sources (libgtest-dev ships them)
# built with the cross compiler, and the environment CTest gives each program under Wine (the
# emulator the toolchain file names): the prefix's Qt DLLs and plugins and mingw's runtime DLLs
# on the search path, as the installer puts them beside the program.
set(LANTERNWICK_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows build")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${LANTERNWICK_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(gtest_target gtest gtest_main gmock gmock_main)
  # GoogleTest's own code is not ours to hold to our warnings.
  if(TARGET ${gtest_target})
    target_compile_options(${gtest_target} PRIVATE -w)
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
  OUTPUT_VARIABLE lanternwick_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(lanternwick_mingw_runtime "${lanternwick_libgcc}" DIRECTORY)
set(lanternwick_wine_path)
foreach(dir "${LANTERNWICK_WINDOWS_DEPS}/bin" "${lanternwick_mingw_runtime}" /usr/x86_64-w64-mingw32/lib)
  # Wine's Z: drive is this machine's root.
  string(REPLACE "/" "\\" dos "${dir}")
  list(APPEND lanternwick_wine_path "Z:${dos}")
endforeach()
list(JOIN lanternwick_wine_path "\\;" lanternwick_wine_path)
string(REPLACE "/" "\\" lanternwick_qt_plugins "${LANTERNWICK_WINDOWS_DEPS}/plugins")
# Added to every Windows test's ENVIRONMENT property by lanternwick_add_test (after its own
# settings, so these win). Without Qt's offscreen plugin in the prefix, the tests' windows are real
# Windows windows on Wine's display.
set(LANTERNWICK_WINDOWS_TEST_ENVIRONMENT
  "WINEPATH=${lanternwick_wine_path}" "QT_PLUGIN_PATH=Z:${lanternwick_qt_plugins}" "WINEDEBUG=-all")
if(NOT EXISTS "${LANTERNWICK_WINDOWS_DEPS}/plugins/platforms/qoffscreen.dll")
  list(APPEND LANTERNWICK_WINDOWS_TEST_ENVIRONMENT "QT_QPA_PLATFORM=windows")
endif()
