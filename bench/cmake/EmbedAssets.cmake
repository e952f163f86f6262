# bench_embed_assets(TARGET t OUTPUT out.cpp NAME symbol ENTRIES "path|type|file" ...)
# Generates `out.cpp` with the files' bytes as a null-terminated BenchAsset
# table named `symbol` (see bench_assets.hpp) and adds it to `t`. The table is
# regenerated whenever one of the files changes. The benchmarks keep their own
# copy of this so they do not depend on the program's shell code.
set(BENCH_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_assets_script.cmake)
function(bench_embed_assets)
  cmake_parse_arguments(EMBED "" "TARGET;OUTPUT;NAME" "ENTRIES" ${ARGN})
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
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${EMBED_OUTPUT} -DNAME=${EMBED_NAME}
      "-DENTRIES=${entries_arg}" -P ${BENCH_EMBED_SCRIPT}
    DEPENDS ${files} ${BENCH_EMBED_SCRIPT}
    COMMENT "Embedding ${EMBED_NAME}"
    VERBATIM)
  target_sources(${EMBED_TARGET} PRIVATE ${EMBED_OUTPUT})
  target_include_directories(${EMBED_TARGET} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/..)
endfunction()
