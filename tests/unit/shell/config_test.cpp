/*
 * Checks the shell configuration built from the embedded assets: product identity, parsed package
 * version and metadata, the single window, the constant 32×32 RGBA icon, the permission table, and
 * the embedded page files. The permission checks count grants per command family and require every
 * grant to be local and limited to the "main" window. The asset checks look files up by exact
 * path, check their content types and recompute the script's SHA-256 with OpenSSL to compare with
 * the recorded hash.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include <openssl/evp.h>

#include "config/app_config.hpp"
#include "config/embedded_assets.hpp"

namespace zivq::config {
namespace {

TEST(AppConfig, IdentityPackageAndWindow) {
    shell::AppContext context = build_app_config(embedded_assets());
    EXPECT_EQ(context.identity.product_name, "Color ZIVQ");
    EXPECT_EQ(context.identity.version, "0.1.0");
    EXPECT_EQ(context.identity.identifier, "app.zivq.colorzivq");

    EXPECT_EQ(context.package.name, "Color ZIVQ");
    // The version string is split into numeric parts, and nothing is left over as pre-release or
    // build text.
    EXPECT_EQ(context.package.version.major, 0u);
    EXPECT_EQ(context.package.version.minor, 1u);
    EXPECT_EQ(context.package.version.patch, 0u);
    EXPECT_TRUE(context.package.version.pre_release.empty());
    EXPECT_TRUE(context.package.version.build.empty());
    EXPECT_EQ(context.package.authors, "ZIVQ");
    EXPECT_EQ(context.package.package_name, "color-zivq");
    // The size counts UTF-8 bytes, not characters; rfind at position 0 returning 0 is a
    // starts-with test.
    EXPECT_EQ(context.package.description.size(), 57u);
    EXPECT_EQ(context.package.description.rfind("Color ZIVQ \xE2\x80\x93 ", 0), 0u);

    ASSERT_EQ(context.windows.size(), 1u);
    const shell::WindowConfig& window = context.windows[0];
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.page, "index.html");
    EXPECT_EQ(window.title, "Color ZIVQ");
    EXPECT_EQ(window.width, 380);
    EXPECT_EQ(window.height, 560);
    EXPECT_EQ(window.min_width, 340);
    EXPECT_EQ(window.min_height, 420);
    // An unset optional means no upper width limit.
    EXPECT_FALSE(window.max_width.has_value());
    EXPECT_TRUE(window.visible && window.resizable && window.create_at_start);
    EXPECT_FALSE(context.content_security_policy.has_value());
}

TEST(AppConfig, IconIsConstant32By32Rgba) {
    shell::AppContext context = build_app_config(embedded_assets());
    EXPECT_EQ(context.default_icon.width, 32u);
    EXPECT_EQ(context.default_icon.height, 32u);
    ASSERT_NE(context.default_icon.rgba, nullptr);
    // The same constant pixels every time, not a copy.
    EXPECT_EQ(context.default_icon.rgba, default_icon().rgba);
    // Something is drawn, and the corners stay transparent.
    const std::uint8_t* px = context.default_icon.rgba;
    int opaque = 0;
    // The alpha byte sits at offset 3 of each 4-byte pixel, so this counts fully opaque pixels
    // among all 1024.
    for (int i = 0; i < 32 * 32; ++i) opaque += px[i * 4 + 3] == 255;
    EXPECT_GT(opaque, 400);
    // Index 3 is the top-left pixel's alpha and the last index is the bottom-right pixel's alpha.
    EXPECT_EQ(px[3], 0);
    EXPECT_EQ(px[(32 * 32 - 1) * 4 + 3], 0);
}

TEST(PermissionTable, GrantsTheCoreDefaultSetsToMainOnly) {
    shell::PermissionTable table = permission_table();
    EXPECT_EQ(table.resolved.size(), 92u);

    std::map<std::string, int> per_family;
    std::set<std::string> commands;
    for (const shell::Grant& grant : table.resolved) {
        // The family is the text before the first bar; a command without a bar would count as its
        // own family.
        per_family[grant.command.substr(0, grant.command.find('|'))]++;
        commands.insert(grant.command);
        EXPECT_EQ(grant.context, shell::ExecutionContext::Local) << grant.command;
        EXPECT_EQ(grant.windows, std::vector<std::string>{"main"}) << grant.command;
        EXPECT_TRUE(grant.webviews.empty()) << grant.command;
    }
    // 92 distinct commands for 92 grants means no command is granted twice; the family counts
    // below also add up to 92.
    EXPECT_EQ(commands.size(), 92u) << "each command has exactly one grant";
    const std::map<std::string, int> expected = {
        {"app", 8},   {"event", 4}, {"image", 5},    {"menu", 22},   {"path", 8},
        {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 28}};
    EXPECT_EQ(per_family, expected);

    // The service families have manifests but nothing of them is granted.
    for (const char* family : {"clipboard", "global-shortcut", "opener"}) {
        auto manifest = std::find_if(table.manifests.begin(), table.manifests.end(),
                                     [&](const auto& m) { return m.family == family; });
        ASSERT_NE(manifest, table.manifests.end()) << family;
        EXPECT_FALSE(manifest->permissions.empty()) << family;
    }
    // Every manifest permission either allows or denies exactly one command.
    for (const shell::PermissionManifest& manifest : table.manifests)
        for (const shell::Permission& permission : manifest.permissions)
            EXPECT_EQ(permission.allow.size() + permission.deny.size(), 1u) << permission.identifier;
}

struct AssetCase {
    const char* path;
    const char* content_type;
    const char* starts_with;
};

TEST(EmbeddedAssets, ServesTheThreePageFilesWithTheirTypes) {
    shell::AssetTable assets = embedded_assets();
    // An empty prefix always matches at position 0, so for the script and style sheet only their
    // presence, type and non-empty data are really checked.
    const AssetCase cases[] = {
        {"/index.html", "text/html", "<!doctype html>"},
        {"/assets/index-DBiEI7Zm.js", "text/javascript", ""},
        {"/assets/index-CjrN7rOo.css", "text/css", ""},
    };
    // Exactly the three listed files are embedded, with no extras.
    EXPECT_EQ(assets.assets.size(), std::size(cases));
    for (const AssetCase& c : cases) {
        const shell::Asset* asset = assets.find(c.path);
        ASSERT_NE(asset, nullptr) << c.path;
        EXPECT_EQ(asset->content_type, c.content_type) << c.path;
        EXPECT_FALSE(asset->data.empty()) << c.path;
        std::string_view text(reinterpret_cast<const char*>(asset->data.data()), asset->data.size());
        EXPECT_EQ(text.rfind(c.starts_with, 0), 0u) << c.path;
    }
    // The document refers to the script and the style sheet by their paths.
    const shell::Asset* document = assets.find("/index.html");
    std::string_view html(reinterpret_cast<const char*>(document->data.data()), document->data.size());
    EXPECT_NE(html.find("/assets/index-DBiEI7Zm.js"), std::string_view::npos);
    EXPECT_NE(html.find("/assets/index-CjrN7rOo.css"), std::string_view::npos);

    // The recorded hash is the SHA-256 of the embedded script.
    const shell::Asset* script = assets.find("/assets/index-DBiEI7Zm.js");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_Digest returns 1 on success and sets length to 32 for SHA-256.
    ASSERT_EQ(EVP_Digest(script->data.data(), script->data.size(), digest, &length, EVP_sha256(), nullptr), 1);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char pair[3];
        // Two lowercase hex digits per byte; the third char holds the terminator, so script_hash
        // must be lowercase hex.
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    EXPECT_EQ(assets.script_hash, hex);
}

TEST(EmbeddedAssets, UnknownPathsAreNotFound) {
    shell::AssetTable assets = embedded_assets();
    // Lookup is exact: the root, a missing leading slash, a near miss, a directory, a dot-dot
    // path, a different case and an empty path all fail.
    for (const char* path : {"/", "index.html", "/index.htm", "/assets/", "/assets/other.js",
                             "/../index.html", "/INDEX.HTML", ""})
        EXPECT_EQ(assets.find(path), nullptr) << path;
}

}  // namespace
}  // namespace zivq::config
