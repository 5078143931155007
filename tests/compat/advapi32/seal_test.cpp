// Sealed keys: bound to their certificate, so a key moved under another certificate is refused
// at open (never a signature that does not verify); containers of the first scheme still open;
// the iteration count is taken only in its range.
#include "fixture.h"

#include "gostcsp/seam.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <fstream>
#include <sstream>

namespace provider_test {
namespace {

const char kA[] = "\\\\.\\HDIMAGE\\A";
const char kB[] = "\\\\.\\HDIMAGE\\B";
const std::string kData = "data to be signed";
const DWORD kEntryBad = 0x8009001A;  // NTE_KEYSET_ENTRY_BAD: a damaged container file

class SealTest : public StoreTest {
protected:
    std::string file(const std::string& name) { return m_root + "/HDIMAGE/" + name + "/container"; }
    std::string read(const std::string& path) {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    // The container file's line that starts with the word.
    std::string line(const std::string& text, const std::string& word) {
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);)
            if (l.compare(0, word.size() + 1, word + " ") == 0) return l;
        return std::string();
    }
    std::string replace_line(std::string text, const std::string& word, const std::string& with) {
        std::string old = line(text, word);
        EXPECT_FALSE(old.empty());
        return text.replace(text.find(old), old.size(), with);
    }
    unsigned tries_used(const std::string& name) {
        return static_cast<unsigned>(std::stoul(read(m_root + "/HDIMAGE/" + name + "/tries")));
    }
    // The private key of a container, as the provider opens it.
    EVP_PKEY* private_key(const char* name, const char* pin) {
        HCRYPTPROV prov = 0;
        EVP_PKEY* key = nullptr;
        if (CryptAcquireContextA(&prov, name, nullptr, PROV_GOST_2001_DH, CRYPT_SILENT) &&
            CryptSetProvParam(prov, PP_KEYEXCHANGE_PIN, reinterpret_cast<const BYTE*>(pin), 0))
            gostcsp::context_private_key(prov, AT_KEYEXCHANGE, &key);
        CryptReleaseContext(prov, 0);
        return key;
    }
};

std::string hex(const unsigned char* p, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kHex[p[i] >> 4];
        s += kHex[p[i] & 15];
    }
    return s;
}

// A seal line of the first scheme (the tag covers the key spec alone), as containers made
// before the binding hold.
std::string first_scheme_seal(EVP_PKEY* key, const std::string& pin) {
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
    unsigned char* der = nullptr;
    int n = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
    PKCS8_PRIV_KEY_INFO_free(p8);
    unsigned char salt[16], nonce[12], k[32], aad = AT_KEYEXCHANGE;
    std::vector<unsigned char> body(static_cast<size_t>(n) + 16);
    RAND_bytes(salt, sizeof salt);
    RAND_bytes(nonce, sizeof nonce);
    PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), salt, sizeof salt, 200000, EVP_sha256(), 32, k);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, k, nonce);
    EVP_EncryptUpdate(c, nullptr, &len, &aad, 1);
    EVP_EncryptUpdate(c, body.data(), &len, der, n);
    EVP_EncryptFinal_ex(c, body.data() + len, &len);
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, body.data() + n);
    EVP_CIPHER_CTX_free(c);
    OPENSSL_free(der);
    return "seal pbkdf2-sha256/aes-256-gcm 200000 " + hex(salt, sizeof salt) + " " + hex(nonce, sizeof nonce) + " " +
           hex(body.data(), body.size());
}

TEST_F(SealTest, AKeyMovedUnderAnotherCertificateIsRefusedAtOpen) {
    create(kA, "1111");
    create(kB, "2222");
    std::string b_seal = line(read(file("B")), "seal");
    write(file("A"), replace_line(read(file("A")), "seal", b_seal));
    for (const char* pin : {"2222", "1111"}) {
        SCOPED_TRACE(pin);
        Signed s = sign_with(kA, CRYPT_SILENT, pin, kData);
        EXPECT_EQ(s.error, DWORD(NTE_BAD_KEY));
        EXPECT_TRUE(s.signature.empty());
    }
    EXPECT_EQ(tries_used("A"), 0u);
    ToolRun r = cspadmin({"set-pin", kA, "--old", "2222", "--new", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("does not belong to the container's certificate"), std::string::npos) << r.output;
}

TEST_F(SealTest, ContainersOfTheFirstSchemeOpenAndAreCheckedAgainstTheirCertificate) {
    create(kA, "1111");
    create(kB, "2222");
    EVP_PKEY* a_key = private_key(kA, "1111");
    EVP_PKEY* b_key = private_key(kB, "2222");
    ASSERT_TRUE(a_key && b_key);
    std::string a_text = read(file("A"));

    // Its own key in the first scheme: opens, signs what its certificate verifies.
    write(file("A"), replace_line(a_text, "seal", first_scheme_seal(a_key, "1111")));
    Signed s = sign_with(kA, CRYPT_SILENT, "1111", kData);
    ASSERT_EQ(s.error, 0u);
    EXPECT_TRUE(verify_signature(s.cert, s.signature, kData));
    // A new PIN seals it again bound to the certificate.
    ToolRun r = cspadmin({"set-pin", kA, "--old", "1111", "--new", "5555"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(line(read(file("A")), "seal").compare(0, 43, "seal pbkdf2-sha256/aes-256-gcm/spki-sha256 "), 0);
    s = sign_with(kA, CRYPT_SILENT, "5555", kData);
    ASSERT_EQ(s.error, 0u);
    EXPECT_TRUE(verify_signature(s.cert, s.signature, kData));

    // Another container's key in the first scheme under A's certificate: refused, no try used.
    write(file("A"), replace_line(a_text, "seal", first_scheme_seal(b_key, "2222")));
    s = sign_with(kA, CRYPT_SILENT, "2222", kData);
    EXPECT_EQ(s.error, DWORD(NTE_BAD_KEY));
    EXPECT_TRUE(s.signature.empty());
    EXPECT_EQ(tries_used("A"), 0u);
    EVP_PKEY_free(a_key);
    EVP_PKEY_free(b_key);
}

TEST_F(SealTest, IterationCountOnlyInItsRange) {
    create(kA, "1111");
    std::string text = read(file("A"));
    std::string seal = line(text, "seal");
    size_t at = seal.find(" 200000 ");
    ASSERT_NE(at, std::string::npos) << "cspadmin writes 200000 iterations";
    struct Case {
        const char* count;
        DWORD error;
    };
    const Case cases[] = {
        {"10000000", kEntryBad}, {"1000001", kEntryBad}, {"99999", kEntryBad}, {"1", kEntryBad}, {"200000", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        std::string edited = seal;
        edited.replace(at, 8, std::string(" ") + c.count + " ");
        write(file("A"), replace_line(text, "seal", edited));
        EXPECT_EQ(sign_with(kA, CRYPT_SILENT, "1111", kData).error, c.error);
    }
    EXPECT_EQ(tries_used("A"), 0u);
}

}  // namespace
}  // namespace provider_test
