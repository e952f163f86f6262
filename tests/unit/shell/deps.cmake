# The configuration's permission table is checked with the shell's access
# decision; the embedded script's hash is checked with OpenSSL.
target_link_libraries(test_shell PRIVATE zivq_config OpenSSL::Crypto)
