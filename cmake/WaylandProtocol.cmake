# zivq_wayland_protocol(TARGET t XML file NAME name)
# Makes a Wayland protocol's client code with wayland-scanner from `file` and
# adds it to `t`: the header "name-client-protocol.h", on t's private include
# path, and the interface tables in name-protocol.c.
function(zivq_wayland_protocol)
  cmake_parse_arguments(PROTOCOL "" "TARGET;XML;NAME" "" ${ARGN})
  pkg_get_variable(scanner wayland-scanner wayland_scanner)
  if(NOT scanner)
    message(FATAL_ERROR "wayland-scanner not found (package libwayland-dev)")
  endif()
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/${PROTOCOL_NAME}-protocol)
  set(header ${folder}/${PROTOCOL_NAME}-client-protocol.h)
  set(code ${folder}/${PROTOCOL_NAME}-protocol.c)
  add_custom_command(
    OUTPUT ${header} ${code}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${scanner} client-header ${PROTOCOL_XML} ${header}
    COMMAND ${scanner} private-code ${PROTOCOL_XML} ${code}
    DEPENDS ${PROTOCOL_XML}
    VERBATIM)
  target_sources(${PROTOCOL_TARGET} PRIVATE ${header} ${code})
  target_include_directories(${PROTOCOL_TARGET} PRIVATE ${folder})
endfunction()
