/*
 * Loads libcurl and libcrypto at run time with dlopen, looks up each function the program calls
 * into a NetworkLibraries table, and runs libcurl's global set-up. network_libraries() does this
 * on its first call under std::call_once and keeps the outcome, table or error, for the rest of
 * the process. Later calls get the same pointer or the same error, with no second attempt.
 * http_post reaches libcurl only through this table.
 */
#include "cloud/network_libraries.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace zivq::cloud {
namespace {

// The sonames of the ABIs these headers describe: libcurl has kept
// "libcurl.so.4" through versions 7 and 8; OpenSSL names it by its major version.
static_assert(LIBCURL_VERSION_MAJOR == 7 || LIBCURL_VERSION_MAJOR == 8);
static_assert(OPENSSL_VERSION_MAJOR == 3);
constexpr const char* kCurlLibrary = "libcurl.so.4";
constexpr const char* kCryptoLibrary = "libcrypto.so.3";

// dlerror describes the most recent loader failure and returns null when none is recorded; the
// fallback covers that case.
std::string loader_error() {
    const char* text = dlerror();
    return text != nullptr ? text : "unknown error";
}

// Both libraries stay loaded until the process ends.
Result<void*> open_library(const char* name) {
    // RTLD_NOW binds every symbol at load time, so a library with a missing dependency fails here
    // rather than at its first call.
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return fail("could not load " + std::string(name) + ": " + loader_error());
    return library;
}

template <class Function>
Status resolve(void* library, const char* name, Function& into) {
    // The function pointer type comes from the table field passed in. A null result means the
    // symbol was not found.
    into = reinterpret_cast<Function>(dlsym(library, name));
    if (into == nullptr) return fail("could not find " + std::string(name) + ": " + loader_error());
    return success();
}

Result<NetworkLibraries> load() {
    Result<void*> curl = open_library(kCurlLibrary);
    // When libcurl cannot be loaded, libcrypto is not tried.
    if (!curl) return fail(curl.error());
    Result<void*> crypto = open_library(kCryptoLibrary);
    if (!crypto) return fail(crypto.error());
    NetworkLibraries loaded{};
    // Every lookup runs before any is checked. The loop below reports the first failure in this
    // array's order.
    const Status resolved[] = {
        resolve(*curl, "curl_easy_init", loaded.easy_init),
        resolve(*curl, "curl_easy_cleanup", loaded.easy_cleanup),
        resolve(*curl, "curl_easy_setopt", loaded.easy_setopt),
        resolve(*curl, "curl_easy_getinfo", loaded.easy_getinfo),
        resolve(*curl, "curl_easy_strerror", loaded.easy_strerror),
        resolve(*curl, "curl_multi_init", loaded.multi_init),
        resolve(*curl, "curl_multi_cleanup", loaded.multi_cleanup),
        resolve(*curl, "curl_multi_add_handle", loaded.multi_add_handle),
        resolve(*curl, "curl_multi_remove_handle", loaded.multi_remove_handle),
        resolve(*curl, "curl_multi_perform", loaded.multi_perform),
        resolve(*curl, "curl_multi_poll", loaded.multi_poll),
        resolve(*curl, "curl_multi_info_read", loaded.multi_info_read),
        resolve(*curl, "curl_slist_append", loaded.slist_append),
        resolve(*curl, "curl_slist_free_all", loaded.slist_free_all),
        resolve(*curl, "curl_url", loaded.url),
        resolve(*curl, "curl_url_cleanup", loaded.url_cleanup),
        resolve(*curl, "curl_url_set", loaded.url_set),
        resolve(*curl, "curl_url_get", loaded.url_get),
        resolve(*curl, "curl_free", loaded.free),
        resolve(*curl, "curl_version_info", loaded.version_info),
        resolve(*crypto, "EVP_Digest", loaded.evp_digest),
        resolve(*crypto, "EVP_sha256", loaded.evp_sha256),
    };
    for (const Status& status : resolved)
        if (!status) return fail(status.error());
    // Other threads (GTK's, WebKit's) run meanwhile, which libcurl's global
    // set-up allows where it reports CURL_VERSION_THREADSAFE (Debian 12's 7.88
    // does); no other call of it can race this one, made behind the once below.
    decltype(&::curl_global_init) global_init = nullptr;
    // curl_global_init is needed only here, so it is resolved into a local rather than into the
    // table.
    if (Status found = resolve(*curl, "curl_global_init", global_init); !found) return fail(found.error());
    if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("could not set up libcurl");
    return loaded;
}

}  // namespace

Result<const NetworkLibraries*> network_libraries() {
    static std::once_flag once;
    static Result<NetworkLibraries> loaded = fail("not loaded");
    std::call_once(once, [] { loaded = load(); });
    if (!loaded) return fail(loaded.error());
    // The pointer refers to the function-local static, so it stays valid until the process ends.
    // Callers arriving during the first load wait in call_once.
    return &*loaded;
}

}  // namespace zivq::cloud
