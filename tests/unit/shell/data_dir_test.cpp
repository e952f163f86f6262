#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include "shell/data_dir.hpp"

namespace zivq::shell {
namespace {

// Sets or unsets an environment variable for one test and puts it back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

std::string account_home() {
    passwd* record = getpwuid(getuid());
    return record == nullptr ? "" : record->pw_dir;
}

struct DataDirCase {
    const char* name;
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;
    std::string expected;  // "~" stands for the account record's home
    friend void PrintTo(const DataDirCase& c, std::ostream* out) { *out << c.name; }
};

class DataDir : public ::testing::TestWithParam<DataDirCase> {};

TEST_P(DataDir, FollowsTheEnvironment) {
    const DataDirCase& c = GetParam();
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg_data_home);
    ScopedEnv home("HOME", c.home);
    std::string expected = c.expected;
    if (expected.rfind("~", 0) == 0) expected = account_home() + expected.substr(1);
    Result<std::filesystem::path> dir = resolve_app_data_dir("app.zivq.colorzivq");
    ASSERT_TRUE(dir.ok()) << dir.error();
    EXPECT_EQ(dir.value(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DataDir,
    ::testing::Values(
        DataDirCase{"xdg_absolute", "/srv/data", "/home/ann", "/srv/data/app.zivq.colorzivq"},
        DataDirCase{"xdg_relative_ignored", "data", "/home/ann", "/home/ann/.local/share/app.zivq.colorzivq"},
        DataDirCase{"xdg_empty_ignored", "", "/home/ann", "/home/ann/.local/share/app.zivq.colorzivq"},
        DataDirCase{"home_only", std::nullopt, "/home/ann", "/home/ann/.local/share/app.zivq.colorzivq"},
        DataDirCase{"home_empty_uses_account", std::nullopt, "", "~/.local/share/app.zivq.colorzivq"},
        DataDirCase{"home_unset_uses_account", std::nullopt, std::nullopt, "~/.local/share/app.zivq.colorzivq"}),
    [](const ::testing::TestParamInfo<DataDirCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zivq::shell
