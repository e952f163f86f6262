#pragma once
// libcurl and OpenSSL's libcrypto, loaded the first time a request, the
// callback's URL or the PKCE digest needs them rather than with the program.
// Only worker threads of the account use them, often not at all in a run;
// loaded at start they and what they pull in (GnuTLS, LDAP, SSH, ...) would
// add about 2.5 MiB and 10 ms to every start.
#include <curl/curl.h>
#include <openssl/evp.h>

#include "base/result.hpp"

namespace zivq::cloud {

// The functions the program calls, by their names without the library's prefix.
struct NetworkLibraries {
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_url) url;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_free) free;
    decltype(&::curl_version_info) version_info;
    decltype(&::EVP_Digest) evp_digest;
    decltype(&::EVP_sha256) evp_sha256;
};

// Loads both libraries and sets up libcurl's global state, once per process
// (any thread; callers wait for the first). Later calls give the same result.
Result<const NetworkLibraries*> network_libraries();

}  // namespace zivq::cloud
