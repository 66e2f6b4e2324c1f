# The Windows release archive: mavrek.exe (the template, with no firmware release), the
# pass-through wnaspi32.dll, mavrek-pack.exe and a README, in one zip under release/.
set(MAVREK_RELEASE_NAME mavrek-${PROJECT_VERSION}-windows-x64)
set(MAVREK_RELEASE_DIR ${CMAKE_BINARY_DIR}/release/${MAVREK_RELEASE_NAME})
add_custom_target(windows-release
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${MAVREK_RELEASE_DIR} ${MAVREK_RELEASE_DIR}.zip
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MAVREK_RELEASE_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy
    $<TARGET_FILE:mavrek> $<TARGET_FILE:spti_aspi> $<TARGET_FILE:mavrek-pack>
    ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt
    ${MAVREK_RELEASE_DIR}
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/release
    ${CMAKE_COMMAND} -E tar cf ${MAVREK_RELEASE_NAME}.zip --format=zip ${MAVREK_RELEASE_NAME}
  COMMENT "Making ${CMAKE_BINARY_DIR}/release/${MAVREK_RELEASE_NAME}.zip"
  VERBATIM)
add_dependencies(windows-release mavrek spti_aspi mavrek-pack)
