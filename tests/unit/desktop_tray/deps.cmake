# The tray test starts the real program and presses keys with XTest.
pkg_check_modules(ZIVQ_XTST REQUIRED IMPORTED_TARGET xtst)
target_link_libraries(test_${name} PRIVATE zivq_platform_linux PkgConfig::ZIVQ_XTST)
add_dependencies(test_${name} color-zivq)
target_compile_definitions(test_${name} PRIVATE ZIVQ_PROGRAM="$<TARGET_FILE:color-zivq>")
target_compile_definitions(test_${name} PRIVATE
  ZIVQ_WATCHER_XML="${PROJECT_SOURCE_DIR}/tests/support/status_notifier_watcher.xml")
