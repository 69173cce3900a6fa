# lanternwick_area(NAME SOURCES files... LIBS libs...): one static area library of the
# application code. Sources are relative to the repository root; includes are written from the
# root too ("app/core/clock.h"). The area joins `lanternwick_app`.
function(lanternwick_area name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  list(TRANSFORM A_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC lanternwick_common ${A_LIBS})
  if(TARGET lanternwick_app)
    target_link_libraries(lanternwick_app INTERFACE ${name})
  endif()
endfunction()
