# The access decision and the configuration need no GTK; build them here too
# when the desktop part of the project is off.
if(NOT TARGET zivq_config)
  add_subdirectory(${PROJECT_SOURCE_DIR}/config ${CMAKE_BINARY_DIR}/config)
endif()
target_link_libraries(test_shell_acl PRIVATE zivq_config zivq_shell_common)
