# Settings every target of the project shares: language level, warnings as errors, Qt strictness.
add_library(lanternwick_common INTERFACE)
target_compile_features(lanternwick_common INTERFACE cxx_std_20)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(lanternwick_common INTERFACE -Wall -Wextra -Wpedantic -Werror)
endif()

# Unity builds: each library and program compiles as a few combined translation units, which
# roughly halves the build (the Qt, QCoro and JSON headers are parsed once per batch instead of
# once per file, and templates both files use are generated once). Batches of 32 took a quarter
# off the libraries of more than 12 files against batches of 12; the Windows cross build halves.
option(LANTERNWICK_UNITY_BUILD "Compile each target as a few combined translation units" ON)
if(LANTERNWICK_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 32)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A type from an anonymous namespace of one file used by a type of another file in the same
    # unit is reported by g++ as "has internal linkage" although each file alone is fine.
    target_compile_options(lanternwick_common INTERFACE -Wno-subobject-linkage)
  endif()
endif()
# Precompiled headers for the edit loop (the dev-edit preset, which also turns unity batches off):
# Qt, QCoro and JSON parsed once per library instead of once per file, so one edited file rebuilds
# alone and quickly. Off in CI's presets, where every file must include what it uses.
option(LANTERNWICK_PRECOMPILED_HEADERS "Precompile the Qt, QCoro and JSON headers of each library" OFF)
function(lanternwick_precompile target)
  if(LANTERNWICK_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} PRIVATE
      <QtCore/QObject> <QtCore/QString> <QtCore/QByteArray> <QtCore/QTimer>
      <nlohmann/json.hpp> <QCoroTask>
      <chrono> <functional> <memory> <optional> <string> <vector>)
  endif()
endfunction()

target_compile_definitions(lanternwick_common INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CAST_TO_ASCII
  QT_NO_CAST_FROM_BYTEARRAY
  QT_NO_URL_CAST_FROM_STRING
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_NO_FOREACH
  QT_NO_KEYWORDS
  QT_STRICT_ITERATORS
  QT_USE_QSTRINGBUILDER)

option(LANTERNWICK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(LANTERNWICK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # clang's own check of calls through function pointers (g++ has none) cannot emit its
    # metadata for coroutine frames in clang 14 ("Cannot represent a difference across sections").
    add_compile_options(-fno-sanitize=function)
  endif()
endif()

# mold links the sanitized test programs four to five times faster than ld.bfd; used where
# installed (scripts/setup installs it). The Windows cross build keeps the mingw linker.
find_program(LANTERNWICK_MOLD mold)
if(LANTERNWICK_MOLD AND NOT WIN32 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_link_options(-fuse-ld=mold)
endif()
