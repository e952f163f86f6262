# Run by `cmake --install`: writes the launcher entry from ZIVQ_ENTRY_TEMPLATE,
# its Exec naming the program under the install prefix (`--prefix` included,
# DESTDIR left out: the entry names where the program will run), and installs it.
set(program "${CMAKE_INSTALL_PREFIX}/${ZIVQ_PROGRAM_DESTINATION}/color-zivq")

# Exec's own rules: % is doubled; a path with a reserved character is quoted,
# with " ` $ \ escaped inside the quotes, and then every backslash doubled
# and control characters escaped, as all string values of the entry are.
string(REPLACE "%" "%%" exec "${program}")
if(exec MATCHES "[ \t\n\r\"'\\\\><~|&;$*?#()`]")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${exec}")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\n" "\\n" exec "${exec}")
  string(REPLACE "\t" "\\t" exec "${exec}")
  string(REPLACE "\r" "\\r" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
set(ZIVQ_ENTRY_EXEC "${exec}")

configure_file("${ZIVQ_ENTRY_TEMPLATE}" "${ZIVQ_ENTRY_SCRATCH}/app.zivq.colorzivq.desktop" @ONLY)
file(INSTALL "${ZIVQ_ENTRY_SCRATCH}/app.zivq.colorzivq.desktop"
     DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE)
# An install run with sudo leaves no root-owned file in the build folder.
file(REMOVE_RECURSE "${ZIVQ_ENTRY_SCRATCH}")
