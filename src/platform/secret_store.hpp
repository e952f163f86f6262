#pragma once
// Platform interface: the password store.
#include <string>

#include "base/result.hpp"

namespace zivq::platform {

// Generic password items addressed by service and account.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The item's data as stored (raw bytes), or an error (no item included).
    virtual Result<std::string> read(const std::string& service, const std::string& account) = 0;
    // Replaces the item's data, or adds the item; never makes a second item.
    virtual Status write(const std::string& service, const std::string& account,
                         const std::string& value) = 0;
    // Deletes the item; a missing item is an error.
    virtual Status remove(const std::string& service, const std::string& account) = 0;
};

}  // namespace zivq::platform
