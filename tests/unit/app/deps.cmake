# Both the cloud and the account tests open the sign-in listener on its fixed port.
include(${PROJECT_SOURCE_DIR}/tests/support/stand_ins.cmake)
list(APPEND ZIVQ_TEST_LOCKS sign_in_port)
