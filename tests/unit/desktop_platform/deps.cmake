# The desktop platform tests fake input with XTest.
pkg_check_modules(ZIVQ_XTST REQUIRED IMPORTED_TARGET xtst)
target_link_libraries(test_${name} PRIVATE PkgConfig::ZIVQ_XTST)
