# Both the cloud and the account tests open the sign-in listener on its fixed port.
include(${PROJECT_SOURCE_DIR}/tests/support/stand_ins.cmake)
list(APPEND ZIVQ_TEST_LOCKS sign_in_port)
# The tests' browser (following the service's redirect) is a libcurl client of its own.
target_link_libraries(test_${name} PRIVATE CURL::libcurl)
