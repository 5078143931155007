// Exhausted memory inside an export gives RC_ALLOC_ERROR, never an exception. This program
// replaces the global operator new (failing_new.h), which the library's allocations reach too,
// and makes it fail from a chosen allocation on.
#include "orvex.h"

#include <gtest/gtest.h>

#include "failing_new.h"
#include "test_support.h"

#include <stdlib.h>
#include <sys/stat.h>

namespace {

using namespace testing_support;

TEST(AllocationFailure, EveryExportReportsIt) {
    TempDir tmp;
    ScopedEnv store("GOSTCSP_STORE", tmp / "store");
    ScopedEnv appdata("APPDATA", tmp / "appdata");
    ScopedEnv runtime("XDG_RUNTIME_DIR", tmp.path());
    ScopedEnv home("HOME", tmp.path());  // where the log goes when even the folder lookup runs out
    mkdir((tmp / "appdata").c_str(), 0700);
    std::string out;
    ASSERT_EQ(0, run_program({CSPADMIN, "create", "\\\\.\\HDIMAGE\\k", "--subject", "CN=K", "--pin", "1"}, {}, &out));
    const std::string name = "HDIMAGE\\\\k", pin = "1", data = "data";
    std::string signature;
    ASSERT_EQ(RC_OK, sign(name, pin, data.data(), 4, 0, signature));
    const int length = static_cast<int>(signature.size());

    // With no memory at all every export with a result gives RC_ALLOC_ERROR.
    allocations_left = 0;
    std::string result;
    int rcs[] = {
        login(name, pin, result),
        sign(name, pin, data.data(), 4, 0, result),
        add_signature(name, pin, signature.data(), length, result),
        get_certificate(name, result),
    };
    container_list list;
    get_containers(list);
    get_container_from_reader("reader", result);
    allocations_left = -1;
    for (int rc : rcs) EXPECT_EQ(RC_ALLOC_ERROR, rc);

    // Failing at each allocation in turn: never an exception, never a crash, and success once
    // there is memory enough.
    bool reached_success = false;
    for (long n = 0; n < 2000 && !reached_success; ++n) {
        allocations_left = n;
        int rc = sign(name, pin, data.data(), 4, 0, result);
        allocations_left = -1;
        if (rc == RC_OK) reached_success = true;
        else EXPECT_TRUE(result.empty());
    }
    EXPECT_TRUE(reached_success);
}

}  // namespace
