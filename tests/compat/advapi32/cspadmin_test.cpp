// cspadmin: its commands, its errors, and a store left whole after a failure.
#include "fixture.h"

#include <openssl/engine.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>

namespace provider_test {
namespace {

class CspadminTest : public StoreTest {
protected:
    // Every file and folder of the store, relative to its root.
    std::vector<std::string> store_files() {
        std::vector<std::string> out;
        for (auto& e : std::filesystem::recursive_directory_iterator(m_root))
            out.push_back(std::filesystem::relative(e.path(), m_root).string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(CspadminTest, BadInputFailsClearlyAndWritesNothing) {
    create("\\\\.\\HDIMAGE\\exists", "1");
    std::vector<std::string> before = store_files();
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {{}, 2, "usage"},
        {{"frobnicate"}, 2, "unknown command"},
        {{"create", "\\\\.\\HDIMAGE\\new"}, 2, "--subject"},
        {{"create", "new", "--subject", "x"}, 2, "\\\\.\\HDIMAGE\\name"},
        {{"create", "\\\\.\\Reader 0\\new", "--subject", "x"}, 2, "\\\\.\\HDIMAGE\\name"},
        {{"create", "\\\\.\\HDIMAGE\\a\\b", "--subject", "x"}, 2, "\\\\.\\HDIMAGE\\name"},
        {{"create", "\\\\.\\HDIMAGE\\漢字", "--subject", "x"}, 2, "ANSI code page"},
        {{"create", "\\\\.\\HDIMAGE\\new", "--subject", "ZZ=x"}, 2, "unknown subject attribute"},
        {{"create", "\\\\.\\HDIMAGE\\new", "--subject", "C=Russia"}, 2, "does not take"},
        {{"create", "\\\\.\\HDIMAGE\\new", "--subject", "x", "--tries", "0"}, 2, "--tries"},
        {{"create", "\\\\.\\HDIMAGE\\new", "--subject", "x", "--key", "both"}, 2, "exchange or signature"},
        {{"create", "\\\\.\\HDIMAGE\\new", "--subject", "x", "--paramset", "Q"}, 2, "parameter set"},
        {{"create", "\\\\.\\HDIMAGE\\new", "--subject", "x", "--colour", "red"}, 2, "unknown option"},
        {{"create", "\\\\.\\HDIMAGE\\new", "--subject"}, 2, "needs a value"},
        {{"create", "\\\\.\\HDIMAGE\\exists", "--subject", "x"}, 1, "exchange key already"},
        {{"create", "\\\\.\\HDIMAGE\\exists", "--subject", "x", "--key", "signature", "--pin", "2"}, 1, "wrong PIN"},
        {{"import", "\\\\.\\HDIMAGE\\new", "--key", "nofile", "--cert", "nofile"}, 2, "cannot read"},
        {{"import", "\\\\.\\HDIMAGE\\new", "--cert", "x"}, 2, "--key FILE"},
        {{"delete", "\\\\.\\HDIMAGE\\missing"}, 1, "no such container"},
        {{"set-pin", "\\\\.\\HDIMAGE\\exists", "--old", "1"}, 2, "--new"},
        {{"unblock", "\\\\.\\HDIMAGE\\exists", "--pin", "5"}, 2, "--old"},
        {{"list", "extra"}, 2, "no arguments"},
    };
    for (const Case& c : cases) {
        ToolRun r = cspadmin(c.args);
        std::string cmd = c.args.empty() ? "" : c.args[0];
        EXPECT_EQ(r.status, c.status) << cmd << ": " << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << cmd << ": " << r.output;
    }
    // The wrong PIN used one try; otherwise the store is as it was, no temporary file left.
    std::vector<std::string> after = store_files();
    EXPECT_EQ(after, before);
}

TEST_F(CspadminTest, SetPinUnblockAndDelete) {
    const char name[] = "\\\\.\\REGISTRY\\Сменный";
    create(name, "old", {"--tries", "2"});
    ToolRun r = cspadmin({"set-pin", name, "--old", "old", "--new", "new"});
    ASSERT_EQ(r.status, 0) << r.output;
    std::string ansi = cp1251(name);
    EXPECT_EQ(sign_with(ansi, CRYPT_SILENT, "old", "x").error, DWORD(SCARD_W_WRONG_CHV));
    EXPECT_EQ(sign_with(ansi, CRYPT_SILENT, "new", "x").error, 0u);

    // Blocked: the new PIN can be set only with the old one, and that unblocks too.
    EXPECT_EQ(sign_with(ansi, CRYPT_SILENT, "bad", "x").error, DWORD(SCARD_W_WRONG_CHV));
    EXPECT_EQ(sign_with(ansi, CRYPT_SILENT, "bad", "x").error, DWORD(SCARD_W_WRONG_CHV));
    EXPECT_EQ(sign_with(ansi, CRYPT_SILENT, "new", "x").error, DWORD(SCARD_W_CHV_BLOCKED));
    r = cspadmin({"set-pin", name, "--old", "new", "--new", "newer"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("blocked"), std::string::npos) << r.output;
    r = cspadmin({"unblock", name, "--pin", "newer", "--old", "wrong"});
    EXPECT_EQ(r.status, 1) << r.output;
    r = cspadmin({"unblock", name, "--pin", "newer", "--old", "new"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(sign_with(ansi, CRYPT_SILENT, "newer", "x").error, 0u);

    r = cspadmin({"delete", name});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(sign_with(ansi, CRYPT_SILENT, "newer", "x").error, DWORD(NTE_BAD_KEYSET));
    EXPECT_EQ(cspadmin({"list"}).output, "");
}

// Cards: made with a serial, their ATR, containers put on them and taken off, listed, removed.
TEST_F(CspadminTest, CardCommands) {
    ToolRun r = cspadmin({"card-atr", "0042"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "3B 07 47 43 01 30 30 34 32\n");
    r = cspadmin({"card-make", "0042"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("3B 07 47 43 01 30 30 34 32"), std::string::npos) << r.output;
    create("Ключ на карте", "7", {"--card", "0042"});
    create("second", "", {"--card", "0042", "--key", "signature"});
    r = cspadmin({"list"});
    EXPECT_NE(r.output.find("card 0042  ATR 3B 07"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("  Ключ на карте  tries 0/10"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("  second  tries 0/10"), std::string::npos) << r.output;
    EXPECT_TRUE(std::filesystem::exists(m_root + "/CARDS/0042/second/container"));

    std::vector<std::string> before = store_files();
    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"card-make", "0042"}, 1, "exists already"},
        {{"card-make", "bad serial"}, 2, "card serial"},
        {{"card-make", "0123456789ABC"}, 2, "card serial"},
        {{"card-atr"}, 2, "one SERIAL"},
        {{"card-delete", "0999"}, 1, "no card 0999"},
        {{"create", "x", "--card", "0999", "--subject", "x"}, 1, "no card 0999"},
        {{"create", "a\\b", "--card", "0042", "--subject", "x"}, 2, "without a backslash"},
        {{"create", "REGISTRY", "--card", "0042", "--subject", "x"}, 2, "neither REGISTRY nor HDIMAGE"},
        {{"create", "second", "--card", "0042", "--subject", "x", "--key", "signature"}, 1, "signature key already"},
        {{"delete", "missing", "--card", "0042"}, 1, "no such container"},
    };
    for (const auto& c : cases) {
        r = cspadmin(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args[0] << ": " << r.output;
    }
    EXPECT_EQ(store_files(), before);

    r = cspadmin({"set-pin", "Ключ на карте", "--card", "0042", "--old", "7", "--new", "8"});
    EXPECT_EQ(r.status, 0) << r.output;
    r = cspadmin({"delete", "second", "--card", "0042"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(std::filesystem::exists(m_root + "/CARDS/0042/second"));
    r = cspadmin({"card-delete", "0042"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(std::filesystem::exists(m_root + "/CARDS/0042"));
    EXPECT_EQ(cspadmin({"list"}).output, "");
}

// A key and certificate made elsewhere (here with OpenSSL) go into a container and sign.
TEST_F(CspadminTest, ImportPkcs8AndCertificate) {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(NID_id_GostR3410_2001, nullptr);
    EVP_PKEY* key = nullptr;
    ASSERT_TRUE(c && EVP_PKEY_keygen_init(c) == 1 && EVP_PKEY_CTX_ctrl_str(c, "paramset", "A") > 0 &&
                EVP_PKEY_keygen(c, &key) == 1);
    EVP_PKEY_CTX_free(c);
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 42);
    X509_NAME* n = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Импорт"), -1, -1, 0);
    X509_set_issuer_name(cert, n);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    ASSERT_GT(X509_sign(cert, key, EVP_get_digestbyname("md_gost94")), 0);
    std::string key_pem = m_root + "/key.pem", cert_der = m_root + "/cert.der";
    FILE* f = fopen(key_pem.c_str(), "w");
    PEM_write_PKCS8PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(f);
    f = fopen(cert_der.c_str(), "wb");
    i2d_X509_fp(f, cert);
    fclose(f);
    EVP_PKEY_free(key);

    ToolRun r = cspadmin({"import", "\\\\.\\HDIMAGE\\imported", "--key", key_pem, "--cert", cert_der, "--pin", "9",
                          "--key", "signature"});
    ASSERT_EQ(r.status, 0) << r.output;
    Signed s = sign_with("\\\\.\\HDIMAGE\\imported", CRYPT_SILENT, "9", "data", AT_SIGNATURE);
    ASSERT_EQ(s.error, 0u);
    int len = i2d_X509(cert, nullptr);
    Bytes der(static_cast<size_t>(len));
    unsigned char* p = der.data();
    i2d_X509(cert, &p);
    EXPECT_EQ(s.cert, der);
    EXPECT_TRUE(verify_signature(s.cert, s.signature, "data"));
    X509_free(cert);

    // A certificate is no key.
    r = cspadmin({"import", "\\\\.\\HDIMAGE\\imported2", "--key", cert_der, "--cert", cert_der});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("not a PKCS#8"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace provider_test
