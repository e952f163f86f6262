# The password store on a real Secret Service; the locked-collection test
# starts a desktop session of its own.
target_link_libraries(test_${name} PRIVATE zivq_platform_linux)
target_compile_definitions(test_${name} PRIVATE ZIVQ_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
