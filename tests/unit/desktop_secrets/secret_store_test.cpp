// The password store against a real Secret Service (gnome-keyring), run
// inside scripts/desktop-session.sh.
#include <libsecret/secret.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/linux_services.hpp"

namespace zivq::platform {
namespace {

// Any item with a service and an account, whatever its schema.
const SecretSchema kAnySchema = {
    "org.example.Any",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

struct ItemInfo {
    std::string label;
    std::string schema_name;
};

// Every item in the Secret Service addressed by service and account.
std::vector<ItemInfo> items_for(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    GList* found = secret_password_search_sync(&kAnySchema, SECRET_SEARCH_ALL, nullptr, &error,
                                               "service", service.c_str(), "account",
                                               account.c_str(), nullptr);
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    if (error) g_error_free(error);
    std::vector<ItemInfo> items;
    for (GList* node = found; node; node = node->next) {
        auto* item = SECRET_ITEM(node->data);
        gchar* label = secret_item_get_label(item);
        gchar* schema = secret_item_get_schema_name(item);
        items.push_back({label ? label : "", schema ? schema : ""});
        g_free(label);
        g_free(schema);
    }
    g_list_free_full(found, g_object_unref);
    return items;
}

// A service name of its own per test, so tests never see each other's items.
std::string unique_service(const char* test) {
    return std::string("app.zivq.colorzivq.test.") + test + "." + std::to_string(getpid());
}

class SecretStoreTest : public ::testing::Test {
protected:
    void TearDown() override { (void)store->remove(service, "session"); }

    std::shared_ptr<SecretStore> store = make_secret_store();
    std::string service =
        unique_service(::testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(SecretStoreTest, WriteReplacesTheOneItem) {
    ASSERT_TRUE(store->write(service, "session", "first").ok());
    ASSERT_TRUE(store->write(service, "session", "second").ok());

    const auto read = store->read(service, "session");
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, "second");
    const auto items = items_for(service, "session");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].label, "Color ZIVQ session");
    EXPECT_EQ(items[0].schema_name, "app.zivq.colorzivq.Session");
    // Another account of the same service is another item.
    EXPECT_FALSE(store->read(service, "other").ok());
}

TEST_F(SecretStoreTest, ValuesComeBackByteForByte) {
    const std::string values[] = {
        "",
        "rt-\xC3\xA4-token",
        std::string("\xFF\xFE\x00raw", 6),
    };
    for (const auto& value : values) {
        ASSERT_TRUE(store->write(service, "session", value).ok());
        const auto read = store->read(service, "session");
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_EQ(*read, value);
    }
}

TEST_F(SecretStoreTest, RemoveDeletesAndAMissingItemIsAnError) {
    ASSERT_TRUE(store->write(service, "session", "token").ok());
    const auto removed = store->remove(service, "session");
    EXPECT_TRUE(removed.ok()) << removed.error();
    EXPECT_TRUE(items_for(service, "session").empty());
    EXPECT_FALSE(store->read(service, "session").ok());
    EXPECT_FALSE(store->remove(service, "session").ok());
}

TEST_F(SecretStoreTest, ItemsOfAnotherProgramAreNotOurs) {
    const SecretSchema other = {
        "org.example.OtherProgram",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    GError* error = nullptr;
    ASSERT_TRUE(secret_password_store_sync(&other, SECRET_COLLECTION_DEFAULT, "other", "theirs",
                                           nullptr, &error, "service", service.c_str(),
                                           "account", "session", nullptr));

    EXPECT_FALSE(store->read(service, "session").ok());
    EXPECT_FALSE(store->remove(service, "session").ok());
    ASSERT_TRUE(store->write(service, "session", "ours").ok());
    EXPECT_EQ(items_for(service, "session").size(), 2u);
    EXPECT_EQ(*store->read(service, "session"), "ours");

    EXPECT_TRUE(secret_password_clear_sync(&other, nullptr, &error, "service", service.c_str(),
                                           "account", "session", nullptr));
}

TEST(SecretStoreUnreachable, NoSecretServiceIsItsOwnError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process: the bus address is read when libsecret first connects.
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zivq-bus", 1);
            auto store = make_secret_store();
            const auto read = store->read("app.zivq.colorzivq", "session");
            const auto write = store->write("app.zivq.colorzivq", "session", "token");
            const auto removed = store->remove("app.zivq.colorzivq", "session");
            std::fprintf(stderr, "read: %s\nwrite: %s\nremove: %s\n", read.error().c_str(),
                         write.error().c_str(), removed.error().c_str());
            std::exit(read.ok() || write.ok() || removed.ok() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0),
        "read: no Secret Service: .*\nwrite: no Secret Service: .*\nremove: no Secret Service: ");
}

// Locking the default collection would lock it for every other test of the
// session, so this runs in a desktop session of its own (see below).
TEST(SecretStoreLocked, InOwnSession) {
    if (!std::getenv("ZIVQ_LOCKED_COLLECTION_SESSION")) {
        GTEST_SKIP() << "started by SecretStoreLocked.CollectionLockedIsItsOwnError";
    }
    auto store = make_secret_store();
    ASSERT_TRUE(store->write("app.zivq.colorzivq", "session", "before").ok());

    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_TRUE(service) << error->message;
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_TRUE(collection) << error->message;
    GList* objects = g_list_append(nullptr, collection);
    ASSERT_EQ(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1);
    g_list_free(objects);

    // The keyring cannot show an unlock prompt here, so it stays locked.
    const auto write = store->write("app.zivq.colorzivq", "session", "after");
    ASSERT_FALSE(write.ok());
    EXPECT_EQ(write.error().rfind("the password store's collection is locked: ", 0), 0u)
        << write.error();
    EXPECT_FALSE(store->read("app.zivq.colorzivq", "session").ok());
    g_object_unref(collection);
    g_object_unref(service);
}

TEST(SecretStoreLocked, CollectionLockedIsItsOwnError) {
    if (std::getenv("ZIVQ_LOCKED_COLLECTION_SESSION")) GTEST_SKIP() << "already inside";
    // Without the outer session's markers the script starts a bus and a
    // keyring daemon of its own instead of reusing this session's. Without a
    // display on that bus the keyring's unlock prompt fails at once instead
    // of waiting for a password; the time limit turns any wait into a failure.
    const std::string command =
        std::string("env -u ZIVQ_IN_DBUS_SESSION -u GNOME_KEYRING_CONTROL -u DISPLAY -u WAYLAND_DISPLAY "
                    "ZIVQ_LOCKED_COLLECTION_SESSION=1 timeout 60 " ZIVQ_SOURCE_DIR
                    "/scripts/desktop-session.sh ") +
        std::filesystem::read_symlink("/proc/self/exe").string() +
        " --gtest_filter=SecretStoreLocked.InOwnSession";
    // desktop-session.sh exits with the test program's status.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;

    // This session's keyring is still open.
    auto store = make_secret_store();
    const std::string service = unique_service("after-locked-session");
    const auto written = store->write(service, "session", "still open");
    EXPECT_TRUE(written.ok()) << written.error();
    EXPECT_TRUE(store->remove(service, "session").ok());
}

}  // namespace
}  // namespace zivq::platform
