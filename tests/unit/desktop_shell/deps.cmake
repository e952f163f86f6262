# The shell test driver: the real shell with a test page, spawned by the test.
add_executable(zivq-shell-driver ${PROJECT_SOURCE_DIR}/tests/shell/shell_driver.cpp)
target_include_directories(zivq-shell-driver PRIVATE ${PROJECT_SOURCE_DIR}/tests/shell)
target_link_libraries(zivq-shell-driver PRIVATE zivq_shell_gtk zivq_config)
set(shell_page ${PROJECT_SOURCE_DIR}/tests/shell/page)
zivq_embed_files(TARGET zivq-shell-driver
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/shell_test_page.cpp
  HEADER test_page.hpp
  FUNCTION zivq::testing::shell_test_page
  ENTRIES
    "/index.html|text/html|${shell_page}/index.html"
    "/test.js|text/javascript|${shell_page}/test.js"
    "/style.css|text/css|${shell_page}/style.css")

add_dependencies(test_desktop_shell zivq-shell-driver)
target_compile_definitions(test_desktop_shell PRIVATE
  ZIVQ_SHELL_DRIVER="$<TARGET_FILE:zivq-shell-driver>"
  ZIVQ_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
# The test itself opens the X display to look at the driver's window.
pkg_check_modules(ZIVQ_X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(test_desktop_shell PRIVATE PkgConfig::ZIVQ_X11)
# The appearance test calls the GTK shell's code itself.
target_link_libraries(test_desktop_shell PRIVATE zivq_shell_gtk)
