# zivq_layer_headers(TARGET t FOLDER dir PREFIX name [INTERFACE])
# Gives `t` an include root that holds only the headers directly in `dir`, as
# "<name>/<header>". Every library has such a root of its own and sees the
# roots of the libraries it links, and nothing else: an include of a layer
# above it, or of a folder it does not link, does not compile.
function(zivq_layer_headers)
  cmake_parse_arguments(LAYER "INTERFACE" "TARGET;FOLDER;PREFIX" "" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/layer_headers/${LAYER_TARGET})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${LAYER_PREFIX})
  file(GLOB headers CONFIGURE_DEPENDS ${LAYER_FOLDER}/*.hpp)
  foreach(header ${headers})
    get_filename_component(name ${header} NAME)
    file(CREATE_LINK ${header} ${root}/${LAYER_PREFIX}/${name} SYMBOLIC)
  endforeach()
  if(LAYER_INTERFACE)
    target_include_directories(${LAYER_TARGET} INTERFACE ${root})
  else()
    target_include_directories(${LAYER_TARGET} PUBLIC ${root})
  endif()
endfunction()
