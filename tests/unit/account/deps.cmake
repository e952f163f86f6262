include(${PROJECT_SOURCE_DIR}/tests/support/stand_ins.cmake)
