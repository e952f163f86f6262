#include "cloud/network_libraries.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zivq::cloud {
namespace {

// Requests of several workers may be the first at the same moment: all of
// them wait for the one load and get the same functions.
TEST(NetworkLibraries, FirstUseFromManyThreadsLoadsOnce) {
    constexpr int kThreads = 8;
    std::vector<const NetworkLibraries*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&seen, i] {
            Result<const NetworkLibraries*> libraries = network_libraries();
            if (libraries) seen[static_cast<std::size_t>(i)] = *libraries;
        });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_NE(seen[0], nullptr) << network_libraries().error();
    for (const NetworkLibraries* libraries : seen) EXPECT_EQ(libraries, seen[0]);

    // The functions work: libcurl's global state is set up, the digest is SHA-256.
    const NetworkLibraries& loaded = *seen[0];
    CURL* handle = loaded.easy_init();
    ASSERT_NE(handle, nullptr);
    loaded.easy_cleanup(handle);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    ASSERT_EQ(loaded.evp_digest("abc", 3, digest, &size, loaded.evp_sha256(), nullptr), 1);
    ASSERT_EQ(size, 32u);
    EXPECT_EQ(digest[0], 0xba);
    EXPECT_EQ(digest[31], 0xad);
}

}  // namespace
}  // namespace zivq::cloud
