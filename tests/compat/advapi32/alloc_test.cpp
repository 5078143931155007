// The provider itself out of memory: every call gives FALSE and NTE_NO_MEMORY, never an
// exception through its C edge, and works once there is memory enough. The program replaces
// the global operator new (failing_new.h), so the provider's own allocations fail.
#include "fixture.h"

#include "failing_new.h"

namespace provider_test {
namespace {

using testing_support::allocations_left;

const char kName[] = "\\\\.\\HDIMAGE\\memory";

// Opens the container, signs, lists: the first call that fails ends it. Its error, 0 for none.
DWORD sign_and_list() {
    HCRYPTPROV prov = 0, verify = 0;
    HCRYPTKEY key = 0;
    HCRYPTHASH hash = 0;
    BYTE buf[4096];
    DWORD len = sizeof buf;
    bool ok = CryptAcquireContextA(&prov, kName, nullptr, PROV_GOST_2001_DH, CRYPT_SILENT) &&
              CryptSetProvParam(prov, PP_KEYEXCHANGE_PIN, reinterpret_cast<const BYTE*>("1"), 0) &&
              CryptGetUserKey(prov, AT_KEYEXCHANGE, &key) && CryptGetKeyParam(key, KP_CERTIFICATE, buf, &len, 0) &&
              CryptCreateHash(prov, CALG_GR3411, 0, 0, &hash) &&
              CryptHashData(hash, reinterpret_cast<const BYTE*>("data"), 4, 0) &&
              (len = sizeof buf, CryptSignHashA(hash, AT_KEYEXCHANGE, nullptr, 0, buf, &len)) &&
              CryptAcquireContextA(&verify, nullptr, nullptr, PROV_GOST_2001_DH, CRYPT_VERIFYCONTEXT) &&
              (len = sizeof buf, CryptGetProvParam(verify, PP_ENUMCONTAINERS, buf, &len, CRYPT_FIRST));
    DWORD error = ok ? 0 : GetLastError();
    allocations_left = -1;
    if (hash) CryptDestroyHash(hash);
    if (key) CryptDestroyKey(key);
    if (prov) CryptReleaseContext(prov, 0);
    if (verify) CryptReleaseContext(verify, 0);
    return error;
}

class AllocTest : public StoreTest {};

TEST_F(AllocTest, EveryCallReportsNoMemoryAndNoneThrows) {
    create(kName, "1");
    ASSERT_EQ(sign_and_list(), 0u);
    bool reached_success = false;
    for (long n = 0; n < 5000 && !reached_success; ++n) {
        allocations_left = n;
        DWORD error = 1;
        EXPECT_NO_THROW(error = sign_and_list()) << "allocation " << n;
        if (error == 0) reached_success = true;
        else EXPECT_EQ(error, DWORD(NTE_NO_MEMORY)) << "allocation " << n;
    }
    EXPECT_TRUE(reached_success);
}

}  // namespace
}  // namespace provider_test
