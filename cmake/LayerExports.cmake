# Each library of src/ exports only its own folder: its include folder in the build tree holds a
# link named after that folder (build/exports/<target>/drive -> src/drive) and nothing else. A
# file reaches "drive/DriveCommands.h" only through a library it links, so an include of a layer
# that is not below it (a sideways or upward one) does not compile. The README's layer table says
# which links may exist; tests, benchmarks and fuzz targets see all of src/.
function(mavrek_export_folder target folder)
  set(root ${CMAKE_BINARY_DIR}/exports/${target})
  get_filename_component(parent ${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${root}/${parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
