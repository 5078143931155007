// The store takes only what its owner made: folders and files of another user, or that others
// may write, and symbolic links inside the store are refused; the root may be a link.
#include "fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;

namespace provider_test {
namespace {

class TrustTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(create("\\\\.\\HDIMAGE\\Bank", "1"));
        m_store = m_root + "/HDIMAGE";
        m_container = m_store + "/Bank";
        ASSERT_TRUE(fs::exists(m_container + "/container"));
    }
    std::string m_store, m_container;
};

TEST_F(TrustTest, EntriesNotOursAreRefusedEverywhere) {
    const std::string outside = m_root + "-outside";
    struct Case {
        const char* what;
        std::function<void()> spoil;
    };
    std::vector<Case> cases = {
        {"store folder writable by others", [&] { chmod(m_store.c_str(), 0777); }},
        {"container folder writable by the group", [&] { chmod(m_container.c_str(), 0770); }},
        {"container file writable by others", [&] { chmod((m_container + "/container").c_str(), 0606); }},
        {"root writable by others", [&] { chmod(m_root.c_str(), 0777); }},
        {"container folder a link out of the store",
         [&] {
             fs::rename(m_container, outside);
             fs::create_directory_symlink(outside, m_container);
         }},
        {"container file a link",
         [&] {
             fs::rename(m_container + "/container", outside);
             fs::create_symlink(outside, m_container + "/container");
         }},
        {"store folder a link",
         [&] {
             fs::rename(m_store, outside);
             fs::create_directory_symlink(outside, m_store);
         }},
    };
    // Another owner can only be made by root.
    if (geteuid() == 0) {
        cases.push_back(
            {"container folder of another user", [&] { ASSERT_EQ(chown(m_container.c_str(), 65534, 65534), 0); }});
        cases.push_back({"store folder of another user", [&] { ASSERT_EQ(chown(m_store.c_str(), 65534, 65534), 0); }});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(m_root, ec);
        fs::remove_all(outside, ec);
        fs::create_directory(m_root);
        chmod(m_root.c_str(), 0700);
        ASSERT_NO_FATAL_FAILURE(create("\\\\.\\HDIMAGE\\Bank", "1"));
        c.spoil();

        Signed s = sign_with("\\\\.\\HDIMAGE\\Bank", CRYPT_SILENT, "1", "data");
        EXPECT_EQ(s.error, DWORD(NTE_PERM));
        EXPECT_TRUE(s.signature.empty());
        HCRYPTPROV prov = 0;
        ASSERT_TRUE(CryptAcquireContextA(&prov, nullptr, nullptr, PROV_GOST_2001_DH, CRYPT_VERIFYCONTEXT));
        DWORD size = 0;
        BOOL listed = CryptGetProvParam(prov, PP_ENUMCONTAINERS, nullptr, &size, CRYPT_FIRST);
        if (listed) {
            std::vector<BYTE> buf(size);
            DWORD len = size;
            EXPECT_FALSE(CryptGetProvParam(prov, PP_ENUMCONTAINERS, buf.data(), &len, CRYPT_FIRST))
                << "listed " << reinterpret_cast<char*>(buf.data());
        }
        CryptReleaseContext(prov, 0);

        ToolRun r = cspadmin({"set-pin", "\\\\.\\HDIMAGE\\Bank", "--old", "1", "--new", "2"});
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("refused " + m_root), std::string::npos) << r.output;
        // A wrong PIN is counted nowhere: above all not through a link out of the store.
        EXPECT_EQ(sign_with("\\\\.\\HDIMAGE\\Bank", CRYPT_SILENT, "9", "data").error, DWORD(NTE_PERM));
        for (const std::string& tries : {outside + "/tries", outside + "/Bank/tries"}) {
            if (!fs::exists(tries)) continue;
            std::ifstream in(tries);
            std::string count((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(count, "0\n");
        }
        chmod(m_root.c_str(), 0700);
    }
    std::error_code ec;
    fs::remove_all(outside, ec);
}

// Cards: a card folder others may write, or the folder of all cards, hides the card's containers.
TEST_F(TrustTest, CardFoldersNotOursAreRefused) {
    for (std::string spoiled : {"CARDS", "CARDS/0042", "CARDS/0042/key"}) {
        SCOPED_TRACE(spoiled);
        cspadmin({"card-delete", "0042"});
        ASSERT_EQ(cspadmin({"card-make", "0042"}).status, 0);
        ToolRun r = cspadmin({"create", "--card", "0042", "key", "--subject", "CN=Card", "--pin", "1"});
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_NE(cspadmin({"list"}).output.find("  key  tries"), std::string::npos);
        chmod((m_root + "/" + spoiled).c_str(), 0777);
        EXPECT_EQ(cspadmin({"list"}).output.find("  key  tries"), std::string::npos) << spoiled;
        r = cspadmin({"set-pin", "--card", "0042", "key", "--old", "1", "--new", "2"});
        EXPECT_EQ(r.status, 1) << r.output;
        chmod((m_root + "/" + spoiled).c_str(), 0700);
    }
}

TEST_F(TrustTest, TheRootMayBeALink) {
    std::string link = m_root + "-link";
    fs::create_directory_symlink(m_root, link);
    setenv("GOSTCSP_STORE", link.c_str(), 1);
    Signed s = sign_with("\\\\.\\HDIMAGE\\Bank", CRYPT_SILENT, "1", "data");
    EXPECT_EQ(s.error, 0u);
    EXPECT_TRUE(verify_signature(s.cert, s.signature, "data"));
    EXPECT_EQ(enumerate(0), std::vector<std::string>{"Bank"});
    fs::remove(link);
}

}  // namespace
}  // namespace provider_test
