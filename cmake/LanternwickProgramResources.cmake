# The main program's Windows resources (manifest, program icon 101, version block) as an object
# library, so that they reach the program whole; the RC language must be enabled first. The
# version block follows the project version and the build number.
if(NOT LANTERNWICK_BUILD_NUMBER MATCHES "^[0-9]+$" OR LANTERNWICK_BUILD_NUMBER GREATER 65535)
  message(FATAL_ERROR "LANTERNWICK_BUILD_NUMBER must be a whole number up to 65535 for the version block")
endif()
set(lanternwick_resources_dir ${PROJECT_SOURCE_DIR}/host/resources)
configure_file(${lanternwick_resources_dir}/program_version.h.in
  ${CMAKE_BINARY_DIR}/generated/lanternwick/program_version.h @ONLY)
add_library(lanternwick_program_resources OBJECT ${lanternwick_resources_dir}/lanternwick.rc)
target_include_directories(lanternwick_program_resources PRIVATE
  ${lanternwick_resources_dir} ${CMAKE_BINARY_DIR}/generated)
# windres reports no dependencies of its own: name the files the script pulls in.
set_source_files_properties(${lanternwick_resources_dir}/lanternwick.rc PROPERTIES OBJECT_DEPENDS
  "${lanternwick_resources_dir}/lanternwick.ico;${lanternwick_resources_dir}/lanternwick.manifest;${CMAKE_BINARY_DIR}/generated/lanternwick/program_version.h")

# The helper service's icon and version block, from the same icon and version.
add_library(lanternwick_helper_resources OBJECT ${lanternwick_resources_dir}/lanternwick_helper.rc)
target_include_directories(lanternwick_helper_resources PRIVATE
  ${lanternwick_resources_dir} ${CMAKE_BINARY_DIR}/generated)
set_source_files_properties(${lanternwick_resources_dir}/lanternwick_helper.rc PROPERTIES OBJECT_DEPENDS
  "${lanternwick_resources_dir}/lanternwick.ico;${CMAKE_BINARY_DIR}/generated/lanternwick/program_version.h")
