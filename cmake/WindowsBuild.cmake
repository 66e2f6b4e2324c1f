# What the Windows cross-build needs beyond the compilers: GoogleTest built from Debian's source
# package, the header-only JSON library of the build machine, and wine to run what was built
# (the packing tool during the build, the tests under ctest).

# Every Windows program the build or ctest runs goes through wine, in a wine prefix of this
# build tree (created on first use).
set(MAVREK_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine CACHE PATH "The wine prefix the build and its tests run in")
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh ${MAVREK_WINE_PREFIX})

# nlohmann/json is header-only and the same for every target; only its folder is taken, not
# the build machine's /usr/include.
set(MAVREK_HOST_JSON_HEADERS /usr/include/nlohmann)
if(NOT EXISTS ${MAVREK_HOST_JSON_HEADERS}/json.hpp)
  message(FATAL_ERROR "nlohmann/json.hpp not found (package nlohmann-json3-dev)")
endif()
file(COPY ${MAVREK_HOST_JSON_HEADERS} DESTINATION ${CMAKE_BINARY_DIR}/host-headers)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/host-headers)
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

if(MAVREK_BUILD_TESTS)
  set(MAVREK_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources (package googletest)")
  if(NOT EXISTS ${MAVREK_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest's sources not found in ${MAVREK_GOOGLETEST_SOURCE} (package googletest)")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Defines GTest::gtest and GTest::gtest_main, as the installed package does.
  add_subdirectory(${MAVREK_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

# GCC 12 warns falsely about "text" + std::string (its bug 105329) at -O2 in this compiler's
# library build; the native compiler does not.
add_compile_options(-Wno-restrict)
