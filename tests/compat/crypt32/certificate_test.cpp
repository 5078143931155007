// Certificate contexts: the fields of CERT_INFO, and the simple display name in the ANSI code page.
#include "support.h"

#include <wincrypt.h>

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using support::Bytes;

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

struct Context {
    PCCERT_CONTEXT ctx;
    explicit Context(const Bytes& der)
        : ctx(CertCreateCertificateContext(kEncoding, der.data(), static_cast<DWORD>(der.size()))) {}
    ~Context() { CertFreeCertificateContext(ctx); }
};

Bytes blob(const CRYPT_INTEGER_BLOB& b) { return Bytes(b.pbData, b.pbData + b.cbData); }

Bytes name_der(const X509_NAME* name) {
    unsigned char* p = nullptr;
    int n = i2d_X509_NAME(const_cast<X509_NAME*>(name), &p);
    Bytes out(p, p + n);
    OPENSSL_free(p);
    return out;
}

// FILETIME (100 ns since 1601) as seconds since 1970.
int64_t unix_time(const FILETIME& ft) {
    uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;
}

int64_t unix_time(const ASN1_TIME* t) {
    struct tm tm {};
    ASN1_TIME_to_tm(t, &tm);
    return timegm(&tm);
}

class Certificates : public testing::Test {
protected:
    testing_support::ScopedEnv m_codepage{"WIN32_ANSI_CODEPAGE", "1251"};
    std::unique_ptr<EVP_PKEY, support::KeyFree> key{support::make_gost_key("XA")};

    std::string simple_name(const Bytes& cert) {
        Context c(cert);
        EXPECT_NE(c.ctx, nullptr);
        char buf[256];
        memset(buf, 'x', sizeof buf);
        DWORD n = CertGetNameStringA(c.ctx, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, buf, sizeof buf);
        std::string text(buf);
        EXPECT_EQ(n, text.size() + 1);
        EXPECT_EQ(CertGetNameStringA(c.ctx, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0), n);
        return text;
    }
};

TEST_F(Certificates, InfoShowsTheCertificate) {
    Bytes der = support::make_certificate(key.get(), {{"CN", "Signer"}, {"O", "Org"}}, 0x0102030405L);
    Context c(der);
    ASSERT_NE(c.ctx, nullptr);
    EXPECT_EQ(Bytes(c.ctx->pbCertEncoded, c.ctx->pbCertEncoded + c.ctx->cbCertEncoded), der);
    EXPECT_NE(c.ctx->pbCertEncoded, der.data());  // a copy of its own
    const CERT_INFO* info = c.ctx->pCertInfo;
    EXPECT_EQ(info->dwVersion, static_cast<DWORD>(CERT_V3));
    EXPECT_EQ(blob(info->SerialNumber), (Bytes{0x05, 0x04, 0x03, 0x02, 0x01}));  // little-endian

    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(blob(info->Issuer), name_der(X509_get_issuer_name(x)));
    EXPECT_EQ(blob(info->Subject), name_der(X509_get_subject_name(x)));
    EXPECT_EQ(unix_time(info->NotBefore), unix_time(X509_get0_notBefore(x)));
    EXPECT_EQ(unix_time(info->NotAfter), unix_time(X509_get0_notAfter(x)));
    EXPECT_STREQ(info->SubjectPublicKeyInfo.Algorithm.pszObjId, "1.2.643.2.2.19");
    EXPECT_STREQ(info->SignatureAlgorithm.pszObjId, "1.2.643.2.2.3");
    const ASN1_BIT_STRING* key_bits = X509_get0_pubkey_bitstr(x);
    EXPECT_EQ(Bytes(info->SubjectPublicKeyInfo.PublicKey.pbData,
                    info->SubjectPublicKeyInfo.PublicKey.pbData + info->SubjectPublicKeyInfo.PublicKey.cbData),
              Bytes(key_bits->data, key_bits->data + key_bits->length));
    ASSERT_EQ(info->cExtension, 2u);
    EXPECT_STREQ(info->rgExtension[0].pszObjId, "2.5.29.14");
    EXPECT_STREQ(info->rgExtension[1].pszObjId, "2.5.29.19");
    EXPECT_TRUE(info->rgExtension[1].fCritical);
    X509_free(x);

    // A duplicate keeps the context alive after the first free.
    PCCERT_CONTEXT dup = CertDuplicateCertificateContext(c.ctx);
    EXPECT_EQ(dup, c.ctx);
    EXPECT_TRUE(CertFreeCertificateContext(dup));
    EXPECT_EQ(c.ctx->cbCertEncoded, der.size());
}

TEST_F(Certificates, SimpleDisplayNameFallsBackInWindowsOrder) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> subject;
        std::string name;
    } cases[] = {
        {{{"C", "RU"}, {"O", "Org"}, {"OU", "Unit"}, {"CN", "Common"}, {"emailAddress", "a@b.c"}}, "Common"},
        {{{"O", "Org"}, {"OU", "Unit"}, {"emailAddress", "a@b.c"}}, "Unit"},
        {{{"emailAddress", "a@b.c"}, {"O", "Org"}}, "Org"},
        {{{"C", "RU"}, {"emailAddress", "a@b.c"}}, "a@b.c"},
        {{{"C", "RU"}, {"L", "Moscow"}}, ""},
        {{{"CN", "First"}, {"CN", "Second"}}, "First"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(simple_name(support::make_certificate(key.get(), c.subject)), c.name);
    }
}

TEST_F(Certificates, CyrillicNameInCp1251AndShortBuffers) {
    Bytes der = support::make_certificate(key.get(), {{"CN", "Иван Петров"}});
    EXPECT_EQ(simple_name(der), "\xC8\xE2\xE0\xED \xCF\xE5\xF2\xF0\xEE\xE2");
    Context c(der);
    char buf[5];
    memset(buf, 'x', sizeof buf);
    SetLastError(0);
    DWORD n = CertGetNameStringA(c.ctx, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, buf, sizeof buf);
    EXPECT_EQ(n, 12u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(std::string(buf), "\xC8\xE2\xE0\xED");  // cut, and NUL-terminated within the buffer
    char one[1] = {'x'};
    CertGetNameStringA(c.ctx, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, one, 1);
    EXPECT_EQ(one[0], '\0');
    char issuer[64];
    CertGetNameStringA(c.ctx, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr, issuer, sizeof issuer);
    EXPECT_EQ(std::string(issuer), "\xC8\xE2\xE0\xED \xCF\xE5\xF2\xF0\xEE\xE2");
    char oid[] = szOID_COMMON_NAME;
    EXPECT_EQ(CertGetNameStringA(c.ctx, CERT_NAME_ATTR_TYPE, 0, oid, nullptr, 0), 12u);
}

TEST_F(Certificates, BadInputGivesCodes) {
    char buf[8] = "x";
    EXPECT_EQ(CertGetNameStringA(nullptr, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, buf, sizeof buf), 1u);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(CertCreateCertificateContext(kEncoding, nullptr, 10), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
    EXPECT_TRUE(CertFreeCertificateContext(nullptr));

    Bytes der = support::make_certificate(key.get(), {{"CN", "Cut"}}, 7, false);
    Context v1(der);
    ASSERT_NE(v1.ctx, nullptr);
    EXPECT_EQ(v1.ctx->pCertInfo->dwVersion, static_cast<DWORD>(CERT_V1));
    EXPECT_EQ(v1.ctx->pCertInfo->cExtension, 0u);
    for (size_t n = 0; n < der.size(); ++n) {
        std::unique_ptr<BYTE[]> cut(new BYTE[n ? n : 1]);
        std::copy(der.begin(), der.begin() + static_cast<long>(n), cut.get());
        SetLastError(0);
        ASSERT_EQ(CertCreateCertificateContext(kEncoding, cut.get(), static_cast<DWORD>(n)), nullptr) << n;
        DWORD code = GetLastError();
        EXPECT_TRUE(code == static_cast<DWORD>(CRYPT_E_ASN1_EOD) || code == static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT) ||
                    code == static_cast<DWORD>(CRYPT_E_ASN1_BADTAG) || code == static_cast<DWORD>(E_INVALIDARG))
            << n;
    }
}

}  // namespace
