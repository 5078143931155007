#include "log.h"

#include <gtest/gtest.h>

#include "test_support.h"

#include <sys/stat.h>
#include <time.h>

extern "C" bool version_probe_module_version(std::string& version);
extern "C" bool version_probe_bare_module_version(std::string& version);

using namespace testing_support;

namespace {

// The test program carries the library's own version block.
TEST(ModuleVersion, ReadsTheProductVersionOfItsOwnFile) {
    std::string version;
    EXPECT_TRUE(module_version(version));
    EXPECT_EQ("1.0.0.23", version);
    std::string replaced = "old text";
    EXPECT_TRUE(module_version(replaced));
    EXPECT_EQ("1.0.0.23", replaced);
}

TEST(ModuleVersion, ProductVersionNotFileVersion) {
    // The probe module's block has file version 2.5.7.9 and product version 1.4.2.0.
    std::string version;
    EXPECT_TRUE(version_probe_module_version(version));
    EXPECT_EQ("1.4.2.0", version);
}

TEST(ModuleVersion, FailingStepLeavesTheArgumentAndLogsTheStep) {
    TempDir tmp;
    ScopedEnv env("APPDATA", tmp.path());
    std::string version = "unchanged";
    EXPECT_FALSE(version_probe_bare_module_version(version));
    EXPECT_EQ("unchanged", version);
    std::vector<std::string> files = list_dir(tmp / "vesk");
    ASSERT_EQ(1u, files.size());
    std::string log = read_file(tmp / "vesk/" + files[0]);
    // ERROR_RESOURCE_TYPE_NOT_FOUND: the module carries no version block.
    EXPECT_EQ("[  DEBUG  ]: GetFileVersionInfoSize() failed with error: 0x00000715\n", log.substr(11));
}

}  // namespace
