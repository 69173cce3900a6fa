# The Windows build of the whole program (preset `windows`): the three programs against the
# Windows dependency prefix that scripts/setup-windows builds from Debian's packages (qtbase,
# curl with Schannel, zlib, nlohmann-json, QCoro's header-only core).

include(LanternwickWindowsTarget)

# The prefix: named by the cache variable or the environment, else the one the current recipe
# of scripts/setup-windows names (it must have been built).
set(LANTERNWICK_WINDOWS_DEPS "$ENV{LANTERNWICK_WINDOWS_DEPS}" CACHE PATH
  "Windows dependency prefix built by scripts/setup-windows")
if(LANTERNWICK_WINDOWS_DEPS STREQUAL "")
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/setup-windows --print
    OUTPUT_VARIABLE lanternwick_deps OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(LANTERNWICK_WINDOWS_DEPS "${lanternwick_deps}" CACHE PATH
    "Windows dependency prefix built by scripts/setup-windows" FORCE)
endif()
if(NOT EXISTS "${LANTERNWICK_WINDOWS_DEPS}/.complete")
  message(FATAL_ERROR "The Windows dependency prefix ${LANTERNWICK_WINDOWS_DEPS} is not built: "
    "run scripts/setup-windows first")
endif()
list(PREPEND CMAKE_FIND_ROOT_PATH "${LANTERNWICK_WINDOWS_DEPS}")
list(PREPEND CMAKE_PREFIX_PATH "${LANTERNWICK_WINDOWS_DEPS}")
# Qt's build tools (moc, rcc) are Debian's own of the same version.
set(QT_HOST_PATH /usr CACHE PATH "Qt host tools")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "Qt host tools' packages")

# The message catalogue generator runs at build time, so it is built for this machine, not for
# Windows: it needs only the standard library and nlohmann-json's headers.
find_program(LANTERNWICK_HOST_CXX NAMES c++ g++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(lanternwick_l10n_gen_dir ${PROJECT_SOURCE_DIR}/tools/l10n_gen)
set(lanternwick_l10n_gen_sources main.cpp message_catalogue.cpp message_rules.cpp catalogue_writer.cpp)
list(TRANSFORM lanternwick_l10n_gen_sources PREPEND ${lanternwick_l10n_gen_dir}/)
set(LANTERNWICK_L10N_GEN_EXE ${CMAKE_BINARY_DIR}/host-tools/lanternwick_l10n_gen)
add_custom_command(OUTPUT ${LANTERNWICK_L10N_GEN_EXE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host-tools
  COMMAND ${LANTERNWICK_HOST_CXX} -std=c++20 -O1 -I${LANTERNWICK_WINDOWS_DEPS}/include
          ${lanternwick_l10n_gen_sources} -o ${LANTERNWICK_L10N_GEN_EXE}
  DEPENDS ${lanternwick_l10n_gen_sources}
  COMMENT "Building the message catalogue generator for this machine"
  VERBATIM)
add_custom_target(lanternwick_l10n_gen_host DEPENDS ${LANTERNWICK_L10N_GEN_EXE})

# The Qt DLLs are built against mingw's shared C++ runtime; the programs share it, and the
# installer carries it (libstdc++-6, libgcc_s_seh-1, libwinpthread-1). The helper service needs
# no Qt and links its runtime statically.

# QCoro: only its header-only core (the task type and the coroutine machinery) is carried; the
# awaitables its compiled libraries would give are our own (app/core).
add_library(lanternwick_qcoro_headers INTERFACE)
target_include_directories(lanternwick_qcoro_headers INTERFACE
  ${LANTERNWICK_WINDOWS_DEPS}/include/qcoro6 ${LANTERNWICK_WINDOWS_DEPS}/include/qcoro6/qcoro
  ${LANTERNWICK_WINDOWS_DEPS}/include/qcoro6/QCoro)
target_compile_options(lanternwick_qcoro_headers INTERFACE -fcoroutines)
target_link_libraries(lanternwick_qcoro_headers INTERFACE Qt6::Core)
