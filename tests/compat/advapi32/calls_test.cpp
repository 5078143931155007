// The provider calls: hashes, signatures, errors for bad input, many threads at once.
#include "fixture.h"

#include <openssl/evp.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

namespace provider_test {
namespace {

const char kName[] = "\\\\.\\HDIMAGE\\calls";

class CallsTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        create(kName, "1234", {"--paramset", "XA"});
        ASSERT_TRUE(CryptAcquireContextA(&m_prov, kName, nullptr, PROV_GOST_2001_DH, CRYPT_SILENT));
        ASSERT_TRUE(CryptGetUserKey(m_prov, AT_KEYEXCHANGE, &m_key));
        ASSERT_TRUE(CryptCreateHash(m_prov, CALG_GR3411, 0, 0, &m_hash));
    }
    void TearDown() override {
        CryptDestroyHash(m_hash);
        CryptDestroyKey(m_key);
        CryptReleaseContext(m_prov, 0);
        StoreTest::TearDown();
    }
    HCRYPTPROV m_prov = 0;
    HCRYPTKEY m_key = 0;
    HCRYPTHASH m_hash = 0;
};

TEST_F(CallsTest, HashValueIsGost94AndEndsTheHash) {
    const std::string data = "The quick brown fox";
    ASSERT_TRUE(CryptHashData(m_hash, reinterpret_cast<const BYTE*>(data.data()), 5, 0));
    ASSERT_TRUE(CryptHashData(m_hash, reinterpret_cast<const BYTE*>(data.data()) + 5, data.size() - 5, 0));
    DWORD len = 0;
    ASSERT_TRUE(CryptGetHashParam(m_hash, HP_HASHVAL, nullptr, &len, 0));
    ASSERT_EQ(len, 32u);
    Bytes value(len);
    ASSERT_TRUE(CryptGetHashParam(m_hash, HP_HASHVAL, value.data(), &len, 0));
    Bytes expected(32);
    unsigned n = 0;
    ASSERT_EQ(EVP_Digest(data.data(), data.size(), expected.data(), &n, EVP_get_digestbyname("md_gost94"), nullptr), 1);
    EXPECT_EQ(value, expected);
    EXPECT_FALSE(CryptHashData(m_hash, reinterpret_cast<const BYTE*>("x"), 1, 0));
    EXPECT_EQ(GetLastError(), DWORD(NTE_BAD_HASH_STATE));
    DWORD algid = 0, size = sizeof algid;
    ASSERT_TRUE(CryptGetHashParam(m_hash, HP_ALGID, reinterpret_cast<BYTE*>(&algid), &size, 0));
    EXPECT_EQ(algid, DWORD(CALG_GR3411));
}

TEST_F(CallsTest, SignatureBufferRules) {
    ASSERT_TRUE(CryptSetProvParam(m_prov, PP_KEYEXCHANGE_PIN, reinterpret_cast<const BYTE*>("1234"), 0));
    ASSERT_TRUE(CryptHashData(m_hash, reinterpret_cast<const BYTE*>("abc"), 3, 0));
    BYTE sig[64];
    DWORD len = 63;
    EXPECT_FALSE(CryptSignHashA(m_hash, AT_KEYEXCHANGE, nullptr, 0, sig, &len));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MORE_DATA));
    EXPECT_EQ(len, 64u);
    ASSERT_TRUE(CryptSignHashA(m_hash, AT_KEYEXCHANGE, nullptr, 0, sig, &len));
    DWORD certlen = 0;
    ASSERT_TRUE(CryptGetKeyParam(m_key, KP_CERTIFICATE, nullptr, &certlen, 0));
    Bytes cert(certlen);
    DWORD small = certlen - 1;
    EXPECT_FALSE(CryptGetKeyParam(m_key, KP_CERTIFICATE, cert.data(), &small, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MORE_DATA));
    EXPECT_EQ(small, certlen);
    ASSERT_TRUE(CryptGetKeyParam(m_key, KP_CERTIFICATE, cert.data(), &certlen, 0));
    EXPECT_TRUE(verify_signature(cert, Bytes(sig, sig + 64), "abc"));
    // The container has no signature key.
    EXPECT_FALSE(CryptSignHashA(m_hash, AT_SIGNATURE, nullptr, 0, nullptr, &len));
    EXPECT_EQ(GetLastError(), DWORD(NTE_NO_KEY));
}

TEST_F(CallsTest, BadInputGivesCodes) {
    HCRYPTPROV p = 0;
    HCRYPTKEY k = 0;
    HCRYPTHASH h = 0;
    DWORD len = 0;
    BYTE buf[8];
    struct Case {
        const char* what;
        std::function<BOOL()> call;
        HRESULT code;
    };
    const Case cases[] = {
        {"type 1", [&] { return CryptAcquireContextA(&p, kName, nullptr, 1, 0); }, NTE_PROV_TYPE_NOT_DEF},
        {"no handle", [&] { return CryptAcquireContextA(nullptr, kName, nullptr, 75, 0); }, E_INVALIDARG},
        {"bad flags", [&] { return CryptAcquireContextA(&p, kName, nullptr, 75, 0x8); }, NTE_BAD_FLAGS},
        {"other provider", [&] { return CryptAcquireContextA(&p, kName, "Other", 75, 0); }, NTE_KEYSET_NOT_DEF},
        {"no name", [&] { return CryptAcquireContextA(&p, nullptr, nullptr, 75, CRYPT_SILENT); }, NTE_BAD_KEYSET},
        {"verify with name", [&] { return CryptAcquireContextA(&p, kName, nullptr, 75, CRYPT_VERIFYCONTEXT); },
         NTE_BAD_FLAGS},
        {"release twice", [&] { return CryptReleaseContext(12345, 0); }, NTE_BAD_UID},
        {"release flags", [&] { return CryptReleaseContext(m_prov, 1); }, NTE_BAD_FLAGS},
        {"key spec 3", [&] { return CryptGetUserKey(m_prov, 3, &k); }, NTE_BAD_KEY},
        {"no signature key", [&] { return CryptGetUserKey(m_prov, AT_SIGNATURE, &k); }, NTE_NO_KEY},
        {"key of no context", [&] { return CryptGetUserKey(0, AT_KEYEXCHANGE, &k); }, NTE_BAD_UID},
        {"key handle as context", [&] { return CryptGetUserKey(m_key, AT_KEYEXCHANGE, &k); }, NTE_BAD_UID},
        {"destroy bad key", [&] { return CryptDestroyKey(m_prov); }, NTE_BAD_KEY},
        {"key param type", [&] { return CryptGetKeyParam(m_key, 999, buf, &len, 0); }, NTE_BAD_TYPE},
        {"key param no length", [&] { return CryptGetKeyParam(m_key, KP_CERTIFICATE, buf, nullptr, 0); }, E_INVALIDARG},
        {"key param flags", [&] { return CryptGetKeyParam(m_key, KP_CERTIFICATE, nullptr, &len, 1); }, NTE_BAD_FLAGS},
        {"prov param type", [&] { return CryptGetProvParam(m_prov, 999, buf, &len, 0); }, NTE_BAD_TYPE},
        {"enum flags", [&] { return CryptGetProvParam(m_prov, PP_ENUMCONTAINERS, nullptr, &len, 0x100); },
         NTE_BAD_FLAGS},
        {"set param type", [&] { return CryptSetProvParam(m_prov, 999, buf, 0); }, NTE_BAD_TYPE},
        {"null PIN", [&] { return CryptSetProvParam(m_prov, PP_KEYEXCHANGE_PIN, nullptr, 0); }, E_INVALIDARG},
        {"hash algid", [&] { return CryptCreateHash(m_prov, 0x8004, 0, 0, &h); }, NTE_BAD_ALGID},
        {"hash with key", [&] { return CryptCreateHash(m_prov, CALG_GR3411, m_key, 0, &h); }, NTE_BAD_KEY},
        {"hash flags", [&] { return CryptCreateHash(m_prov, CALG_GR3411, 0, 1, &h); }, NTE_BAD_FLAGS},
        {"hash no context", [&] { return CryptCreateHash(7, CALG_GR3411, 0, 0, &h); }, NTE_BAD_UID},
        {"hash data null", [&] { return CryptHashData(m_hash, nullptr, 4, 0); }, E_INVALIDARG},
        {"hash data bad handle", [&] { return CryptHashData(m_prov, buf, 1, 0); }, NTE_BAD_HASH},
        {"hash param type", [&] { return CryptGetHashParam(m_hash, 999, buf, &len, 0); }, NTE_BAD_TYPE},
        {"sign no length", [&] { return CryptSignHashA(m_hash, AT_KEYEXCHANGE, nullptr, 0, buf, nullptr); },
         E_INVALIDARG},
        {"sign flags", [&] { return CryptSignHashA(m_hash, AT_KEYEXCHANGE, nullptr, 4, nullptr, &len); },
         NTE_BAD_FLAGS},
        {"sign spec", [&] { return CryptSignHashA(m_hash, 7, nullptr, 0, nullptr, &len); }, NTE_BAD_KEY},
        {"destroy bad hash", [&] { return CryptDestroyHash(0); }, NTE_BAD_HASH},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(GetLastError(), DWORD(c.code)) << c.what;
    }
    EXPECT_EQ(p, 0u);
}

TEST_F(CallsTest, ReleasedContextKeepsItsKeysUsable) {
    HCRYPTPROV prov = 0;
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptAcquireContextA(&prov, kName, nullptr, PROV_GOST_2001_DH, CRYPT_SILENT));
    ASSERT_TRUE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &key));
    ASSERT_TRUE(CryptReleaseContext(prov, 0));
    DWORD len = 0;
    EXPECT_TRUE(CryptGetKeyParam(key, KP_CERTIFICATE, nullptr, &len, 0));
    EXPECT_TRUE(CryptDestroyKey(key));
    EXPECT_FALSE(CryptDestroyKey(key));
}

// A container file that was read before is read again once it is another file or has changed.
TEST_F(CallsTest, ContainerFileIsReadAgainOnceItChanges) {
    const std::string file = m_root + "/HDIMAGE/calls/container", tmp = m_root + "/HDIMAGE/calls/.test";
    const DWORD kDamaged = 0x8009001A;  // NTE_KEYSET_ENTRY_BAD
    auto opens = [] {
        HCRYPTPROV p = 0;
        if (!CryptAcquireContextA(&p, kName, nullptr, PROV_GOST_2001_DH, CRYPT_SILENT)) return GetLastError();
        CryptReleaseContext(p, 0);
        return DWORD(0);
    };
    auto replace = [&](const std::string& text) {
        std::ofstream(tmp, std::ios::binary) << text;
        ASSERT_EQ(rename(tmp.c_str(), file.c_str()), 0);
    };
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(opens(), 0u);
    replace("gostcsp-container 1\n");
    EXPECT_EQ(opens(), kDamaged);
    replace(text);
    EXPECT_EQ(opens(), 0u);
    ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(text.size() / 2)), 0);
    EXPECT_EQ(opens(), kDamaged);
}

// Worker threads sign at once, each with its own handles, and every signature verifies.
TEST_F(CallsTest, ThreadsSignAtOnce) {
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    const int kThreads = 8, kEach = 5;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                std::string data = "thread " + std::to_string(t) + " item " + std::to_string(i);
                Signed s = sign_with(kName, CRYPT_SILENT, "1234", data);
                if (s.error == 0 && verify_signature(s.cert, s.signature, data)) ++good;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), kThreads * kEach);
}

}  // namespace
}  // namespace provider_test
