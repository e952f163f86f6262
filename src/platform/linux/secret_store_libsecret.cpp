// The password store on the Secret Service (gnome-keyring, KWallet, ...)
// through libsecret.
#include <libsecret/secret.h>

#include <string>

#include "platform/linux/linux_services.hpp"

namespace zivq::platform {
namespace {

// Items are matched by schema name too, so only this program's items count.
const SecretSchema kSchema = {
    "app.zivq.colorzivq.Session",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

constexpr const char* kItemLabel = "Color ZIVQ session";
constexpr const char* kNoItem = "no such item in the password store";

// Whether the error means that no Secret Service could be reached: no
// session bus, or nobody owns (or can be started for) the service's name.
bool is_unreachable(const GError* error) {
    if (error->domain == G_IO_ERROR) return true;
    if (error->domain != G_DBUS_ERROR) return false;
    switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            return true;
        default:
            return false;
    }
}

// Takes the error and makes it a text that tells its kind.
Error take_error(GError* error) {
    std::string text;
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) {
        text = std::string("the password store's collection is locked: ") + error->message;
    } else if (is_unreachable(error)) {
        text = std::string("no Secret Service: ") + error->message;
    } else {
        text = error->message;
    }
    g_error_free(error);
    return fail(std::move(text));
}

class LibsecretStore final : public SecretStore {
public:
    Result<std::string> read(const std::string& service, const std::string& account) override {
        // Reading a secret opens an encrypted session with the service (a
        // key exchange through libgcrypt, about 0.6 MiB of its code touched);
        // a search does not. Signed out, the search finds nothing and that
        // is all the start-up and every pick ask of the store.
        GError* error = nullptr;
        GList* found = secret_password_search_sync(&kSchema, SECRET_SEARCH_NONE, nullptr, &error, "service",
                                                   service.c_str(), "account", account.c_str(), nullptr);
        if (error) return take_error(error);
        if (!found) return fail(kNoItem);
        g_list_free_full(found, g_object_unref);
        SecretValue* value = secret_password_lookup_binary_sync(
            &kSchema, nullptr, &error, "service", service.c_str(), "account", account.c_str(),
            nullptr);
        if (error) return take_error(error);
        if (!value) return fail(kNoItem);
        gsize length = 0;
        const gchar* data = secret_value_get(value, &length);
        std::string bytes(data, length);
        secret_value_unref(value);
        return bytes;
    }

    Status write(const std::string& service, const std::string& account,
                 const std::string& value) override {
        // Binary form: the data is kept byte for byte, NUL bytes included.
        SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()),
                                               "text/plain");
        GError* error = nullptr;
        // Storing with the same attributes replaces the existing item.
        const gboolean stored = secret_password_store_binary_sync(
            &kSchema, SECRET_COLLECTION_DEFAULT, kItemLabel, secret, nullptr, &error, "service",
            service.c_str(), "account", account.c_str(), nullptr);
        secret_value_unref(secret);
        if (error) return take_error(error);
        if (!stored) return fail("the password store did not keep the item");
        return success();
    }

    Status remove(const std::string& service, const std::string& account) override {
        GError* error = nullptr;
        const gboolean cleared = secret_password_clear_sync(
            &kSchema, nullptr, &error, "service", service.c_str(), "account", account.c_str(),
            nullptr);
        if (error) return take_error(error);
        if (!cleared) return fail(kNoItem);
        return success();
    }
};

}  // namespace

std::shared_ptr<SecretStore> make_secret_store() { return std::make_shared<LibsecretStore>(); }

}  // namespace zivq::platform
