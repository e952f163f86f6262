# The shell's pure parts (access decision, data directory): no GTK, so the
# configuration and its unit tests can use them in any build.
if(NOT TARGET zivq_shell_common)
  add_library(zivq_shell_common STATIC
    ${CMAKE_CURRENT_LIST_DIR}/access.cpp
    ${CMAKE_CURRENT_LIST_DIR}/data_dir.cpp)
  target_include_directories(zivq_shell_common PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(zivq_shell_common PUBLIC zivq_core)
endif()
