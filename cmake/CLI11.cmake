# CLI11, the header-only command-line parser (package libcli11-dev), as the target CLI11::CLI11.
# Its folder is found among the build machine's headers and linked into a folder of its own in
# the build tree, so that the Windows cross-build takes CLI11 and nothing else of /usr/include.
find_path(MAVREK_CLI11_INCLUDE_DIR CLI/CLI.hpp HINTS /usr/include NO_CMAKE_FIND_ROOT_PATH
          DOC "The folder holding CLI/CLI.hpp (package libcli11-dev)")
if(NOT MAVREK_CLI11_INCLUDE_DIR)
  message(FATAL_ERROR "CLI/CLI.hpp not found (package libcli11-dev)")
endif()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/cli11)
file(CREATE_LINK ${MAVREK_CLI11_INCLUDE_DIR}/CLI ${CMAKE_BINARY_DIR}/cli11/CLI SYMBOLIC)
add_library(mavrek_cli11 INTERFACE)
target_include_directories(mavrek_cli11 SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/cli11)
add_library(CLI11::CLI11 ALIAS mavrek_cli11)
