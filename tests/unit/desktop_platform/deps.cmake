# The desktop platform tests drive the Linux services and fake input with XTest.
pkg_check_modules(ZIVQ_XTST REQUIRED IMPORTED_TARGET xtst)
target_link_libraries(test_${name} PRIVATE zivq_platform_linux PkgConfig::ZIVQ_XTST)
