/*
 * Assembles the context the shell builds the app from: fixed product name, version text and
 * identifier, package details with the version split into numbers, one window, the icon and
 * permission table from their own functions, and the assets as given. The version text is checked
 * while the context is built, and text that does not parse aborts the process instead of returning
 * a context.
 */
#include "config/app_config.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace zivq::config {
namespace {

constexpr const char* kProductName = "Color ZIVQ";
constexpr const char* kVersion = "0.1.0";
constexpr const char* kIdentifier = "app.zivq.colorzivq";

// Parses "major.minor.patch" (the version text is a build-time constant).
shell::SemanticVersion parse_version(std::string_view text) {
    shell::SemanticVersion version;
    // Pointers to the three fields let one loop fill major, minor and patch in order.
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    const char* cursor = text.data();
    const char* end = text.data() + text.size();
    for (std::size_t i = 0; i < 3; ++i) {
        auto [next, error] = std::from_chars(cursor, end, *parts[i]);
        // For "0.1.0" the first two numbers must stop at a '.', and the last must stop exactly at
        // the end, so "0.1.0-rc" or "0.1" aborts.
        bool separator_ok = i < 2 ? (next != end && *next == '.') : next == end;
        if (error != std::errc() || !separator_ok) {
            std::fprintf(stderr, "the built-in version text \"%.*s\" is not a semantic version\n",
                         static_cast<int>(text.size()), text.data());
            std::abort();
        }
        // Skips the separator; after the third part this points one past the end but is never
        // read.
        cursor = next + 1;
    }
    return version;
}

}  // namespace

shell::AppContext build_app_config(shell::AssetTable assets) {
    shell::AppContext context;
    context.identity = {kProductName, kVersion, kIdentifier};
    context.package = {kProductName, parse_version(kVersion), "ZIVQ",
                       "Color ZIVQ \u2013 Pick a colour on screen and copy its code.",
                       "color-zivq"};

    shell::WindowConfig window;
    window.title = kProductName;
    window.width = 380;
    window.height = 560;
    window.min_width = 340;
    window.min_height = 420;
    context.windows.push_back(std::move(window));

    // The context carries no content security policy.
    context.content_security_policy.reset();
    context.default_icon = default_icon();
    context.permissions = permission_table();
    context.assets = assets;
    return context;
}

}  // namespace zivq::config
