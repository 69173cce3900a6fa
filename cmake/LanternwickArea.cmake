# lanternwick_area(NAME SOURCES files... LIBS libs...): one static library of the application
# code, declared by the CMakeLists.txt of its own folder. Sources are relative to that folder;
# includes are written from the repository root ("app/core/clock.h"). The library joins
# `lanternwick_app`, which the module links.
function(lanternwick_area name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC lanternwick_common ${A_LIBS})
  target_link_libraries(lanternwick_app INTERFACE ${name})
  lanternwick_precompile(${name})
endfunction()
