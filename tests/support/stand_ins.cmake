# Included by a unit test folder's deps.cmake: links the stand-in servers
# (tests/support, built on cpp-httplib) into test_${name}.
target_link_libraries(test_${name} PRIVATE zivq_stand_ins)
