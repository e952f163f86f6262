# The locked-collection test starts a desktop session of its own.
target_compile_definitions(test_${name} PRIVATE ZIVQ_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
