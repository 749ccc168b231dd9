# velmora_layer(NAME FOLDER): the static library of src/FOLDER. Its headers are reached as
# "FOLDER/…" through an include root that holds nothing but a link to that folder, and only a
# target that links NAME gets the root: an include of a layer the target does not depend on
# (anything above it) does not compile.
function(velmora_layer name folder)
  set(root "${PROJECT_BINARY_DIR}/layers/${name}")
  get_filename_component(parent "${root}/${folder}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(CREATE_LINK "${PROJECT_SOURCE_DIR}/src/${folder}" "${root}/${folder}" SYMBOLIC)
  add_library(${name} STATIC)
  target_include_directories(${name} PUBLIC "${root}")
  target_link_libraries(${name} PRIVATE velmora_options)
endfunction()
