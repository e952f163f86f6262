/*
 * Resolves the application data directory from XDG_DATA_HOME, HOME or the account database,
 * without touching the file system.
 */
#include "shell/data_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/system_error.hpp"

namespace zivq::shell {
namespace {

Result<std::filesystem::path> account_home() {
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no size to suggest. The buffer then starts at 16384 bytes, and
    // each ERANGE doubles it until the record fits.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd record{};
    passwd* found = nullptr;
    int error = 0;
    while ((error = getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (error != 0) return fail("could not read the user's account record: " + system_error_text(error));
    // A record without a home directory is an error rather than a relative path.
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0')
        return fail("no home directory found for the current user");
    return std::filesystem::path(found->pw_dir);
}

}  // namespace

Result<std::filesystem::path> resolve_app_data_dir(const std::string& identifier) {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as the base-directory rules require.
    if (data_home != nullptr && data_home[0] == '/')
        return std::filesystem::path(data_home) / identifier;
    const char* home = std::getenv("HOME");
    std::filesystem::path home_dir;
    if (home != nullptr && home[0] != '\0') {
        home_dir = home;
    } else {
        Result<std::filesystem::path> from_account = account_home();
        if (!from_account) return from_account;
        home_dir = std::move(from_account.value());
    }
    // HOME=/home/u with identifier com.example gives /home/u/.local/share/com.example.
    return home_dir / ".local" / "share" / identifier;
}

}  // namespace zivq::shell
