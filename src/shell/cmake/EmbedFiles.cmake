# zivq_embed_files(TARGET t OUTPUT out.cpp HEADER h.hpp FUNCTION ns::name
#                  [HASHED /served/path] ENTRIES "path|type|file" ...)
# Generates `out.cpp` defining an asset table over the files and adds it to `t`.
# The table is regenerated whenever one of the files changes.
function(zivq_embed_files)
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_files_script.cmake)
  cmake_parse_arguments(EMBED "" "TARGET;OUTPUT;HEADER;FUNCTION;HASHED" "ENTRIES" ${ARGN})
  set(files "")
  foreach(entry IN LISTS EMBED_ENTRIES)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 2 file)
    list(APPEND files ${file})
  endforeach()
  # A list cannot pass through the command line as it is; "^^" stands for ";".
  string(REPLACE ";" "^^" entries_arg "${EMBED_ENTRIES}")
  add_custom_command(
    OUTPUT ${EMBED_OUTPUT}
    COMMAND ${CMAKE_COMMAND}
      -DOUTPUT=${EMBED_OUTPUT} -DHEADER=${EMBED_HEADER} -DFUNCTION=${EMBED_FUNCTION}
      -DHASHED=${EMBED_HASHED} "-DENTRIES=${entries_arg}"
      -P ${script}
    DEPENDS ${files} ${script}
    COMMENT "Embedding ${EMBED_FUNCTION}"
    VERBATIM)
  target_sources(${EMBED_TARGET} PRIVATE ${EMBED_OUTPUT})
endfunction()
