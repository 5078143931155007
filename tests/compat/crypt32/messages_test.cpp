// Signed messages: what we encode must satisfy openssl cms, what openssl cms makes must verify here,
// co-signing must keep the signers that were there, and bad bytes must give codes.
#include "fake_keys.h"
#include "support.h"

#include <wincrypt.h>

#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <thread>

namespace {

using support::Bytes;

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr DWORD kSignatureKey = 2;
char kGost94[] = "1.2.643.2.2.9";

// A context number with its key and certificate, registered with the key seam.
struct Identity {
    HCRYPTPROV prov;
    std::unique_ptr<EVP_PKEY, support::KeyFree> key;
    Bytes cert;
    PCCERT_CONTEXT ctx = nullptr;

    Identity(HCRYPTPROV p, const char* cn, long serial) : prov(p), key(support::make_gost_key()) {
        cert = support::make_certificate(key.get(), {{"CN", cn}, {"O", "Test"}}, serial);
        ctx = CertCreateCertificateContext(kEncoding, cert.data(), static_cast<DWORD>(cert.size()));
        fake_keys::set_key(prov, key.get());
    }
    ~Identity() {
        CertFreeCertificateContext(ctx);
        fake_keys::clear(prov);
    }
    CMSG_SIGNER_ENCODE_INFO signer() const {
        CMSG_SIGNER_ENCODE_INFO s{};
        s.cbSize = sizeof s;
        s.pCertInfo = ctx->pCertInfo;
        s.hCryptProv = prov;
        s.dwKeySpec = kSignatureKey;
        s.HashAlgorithm.pszObjId = kGost94;
        return s;
    }
};

Bytes param(HCRYPTMSG msg, DWORD type, DWORD index = 0) {
    DWORD n = 0;
    if (!CryptMsgGetParam(msg, type, index, nullptr, &n)) return Bytes();
    Bytes out(n);
    if (!CryptMsgGetParam(msg, type, index, out.data(), &n)) return Bytes();
    out.resize(n);
    return out;
}

DWORD param_dword(HCRYPTMSG msg, DWORD type) {
    DWORD v = 0xFFFFFFFF, n = sizeof v;
    EXPECT_TRUE(CryptMsgGetParam(msg, type, 0, &v, &n));
    return v;
}

struct Signed {
    DWORD error = 0;
    DWORD calculated = 0;
    Bytes message;
};

// The calls of a signing, in the order the signing library makes them.
Signed sign(const Identity& id, const Bytes& data, bool detached, bool with_cert = true,
            CMSG_SIGNER_ENCODE_INFO* custom = nullptr) {
    Signed r;
    CMSG_SIGNER_ENCODE_INFO signer = custom ? *custom : id.signer();
    CERT_BLOB cert{id.ctx->cbCertEncoded, id.ctx->pbCertEncoded};
    CMSG_SIGNED_ENCODE_INFO info{};
    info.cbSize = sizeof info;
    info.cSigners = 1;
    info.rgSigners = &signer;
    info.cCertEncoded = with_cert ? 1 : 0;
    info.rgCertEncoded = with_cert ? &cert : nullptr;
    DWORD flags = detached ? CMSG_DETACHED_FLAG : 0;
    r.calculated =
        CryptMsgCalculateEncodedLength(kEncoding, flags, CMSG_SIGNED, &info, nullptr, static_cast<DWORD>(data.size()));
    if (!r.calculated) {
        r.error = GetLastError();
        return r;
    }
    HCRYPTMSG msg = CryptMsgOpenToEncode(kEncoding, flags, CMSG_SIGNED, &info, nullptr, nullptr);
    if (!msg) {
        r.error = GetLastError();
        return r;
    }
    if (!CryptMsgUpdate(msg, data.data(), static_cast<DWORD>(data.size()), TRUE)) {
        r.error = GetLastError();
    } else {
        Bytes out(r.calculated);
        DWORD n = r.calculated;
        if (CryptMsgGetParam(msg, CMSG_CONTENT_PARAM, 0, out.data(), &n)) {
            out.resize(n);
            r.message = out;
        } else {
            r.error = GetLastError();
        }
    }
    CryptMsgClose(msg);
    return r;
}

// The calls of a co-signing, in the library's order.
DWORD cosign(const Bytes& message, const Identity& id, Bytes& out) {
    HCRYPTMSG msg = CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr);
    if (!msg) return GetLastError();
    DWORD err = 0;
    CMSG_SIGNER_ENCODE_INFO signer = id.signer();
    CERT_BLOB cert{id.ctx->cbCertEncoded, id.ctx->pbCertEncoded};
    if (!CryptMsgUpdate(msg, message.data(), static_cast<DWORD>(message.size()), TRUE) ||
        !CryptMsgControl(msg, 0, CMSG_CTRL_ADD_SIGNER, &signer) ||
        !CryptMsgControl(msg, 0, CMSG_CTRL_ADD_CERT, &cert)) {
        err = GetLastError();
    } else {
        out = param(msg, CMSG_ENCODED_MESSAGE);
        if (out.empty()) err = GetLastError();
    }
    CryptMsgClose(msg);
    return err;
}

CRYPT_VERIFY_MESSAGE_PARA verify_para() {
    CRYPT_VERIFY_MESSAGE_PARA p{};
    p.cbSize = sizeof p;
    p.dwMsgAndCertEncodingType = kEncoding;
    return p;
}

// 0 when signer `index` verifies, else the last error.
DWORD verify(const Bytes& message, DWORD index, const Bytes* detached = nullptr) {
    CRYPT_VERIFY_MESSAGE_PARA p = verify_para();
    BOOL ok;
    if (detached) {
        const BYTE* parts[] = {detached->data()};
        DWORD sizes[] = {static_cast<DWORD>(detached->size())};
        ok = CryptVerifyDetachedMessageSignature(&p, index, message.data(), static_cast<DWORD>(message.size()), 1,
                                                 parts, sizes, nullptr);
    } else {
        ok = CryptVerifyMessageSignature(&p, index, message.data(), static_cast<DWORD>(message.size()), nullptr,
                                         nullptr, nullptr);
    }
    return ok ? 0 : GetLastError();
}

struct Decoded {
    HCRYPTMSG msg = nullptr;
    explicit Decoded(const Bytes& m) {
        msg = CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr);
        EXPECT_TRUE(CryptMsgUpdate(msg, m.data(), static_cast<DWORD>(m.size()), TRUE)) << std::hex << GetLastError();
    }
    ~Decoded() { CryptMsgClose(msg); }
};

// openssl cms -verify as a peer: signatures only, no chain.
testing::AssertionResult openssl_verifies(const Bytes& message, const Bytes& data, bool detached) {
    support::TempDir dir;
    support::write_bytes(dir / "m.der", message);
    support::write_bytes(dir / "d.bin", data);
    std::vector<std::string> args{"cms", "-verify",     "-engine",   "gost",    "-inform", "DER",
                                  "-in", dir / "m.der", "-noverify", "-binary", "-out",    dir / "out.bin"};
    if (detached) {
        args.push_back("-content");
        args.push_back(dir / "d.bin");
    }
    support::Run r = support::openssl(dir, args);
    if (r.status != 0) return testing::AssertionFailure() << "openssl: " << r.output;
    if (support::read_bytes(dir / "out.bin") != data)
        return testing::AssertionFailure() << "openssl gave other content";
    return testing::AssertionSuccess();
}

std::string oid_text(const X509_ALGOR* alg, int* ptype) {
    const ASN1_OBJECT* obj = nullptr;
    const void* pval = nullptr;
    X509_ALGOR_get0(&obj, ptype, &pval, alg);
    char buf[80];
    OBJ_obj2txt(buf, sizeof buf, obj, 1);
    return buf;
}

class Messages : public testing::Test {
protected:
    Identity m_alice{1001, "Alice", 0x1111};
    Identity m_bob{1002, "Bob", 0x2222};
    Bytes m_data = Bytes{'s', 'i', 'g', 'n', ' ', 'm', 'e', 0, 0xFF, '\n'};
};

TEST_F(Messages, SignedMessageHasCryptoApiShapeAndVerifiesWithOpenssl) {
    for (bool detached : {false, true}) {
        SCOPED_TRACE(detached ? "detached" : "attached");
        Signed s = sign(m_alice, m_data, detached);
        ASSERT_EQ(s.error, 0u) << std::hex << s.error;
        EXPECT_GE(s.calculated, s.message.size());
        EXPECT_TRUE(openssl_verifies(s.message, m_data, detached));
        EXPECT_EQ(verify(s.message, 0, detached ? &m_data : nullptr), 0u);

        // Read back by OpenSSL's own CMS decoder.
        const unsigned char* p = s.message.data();
        CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(s.message.size()));
        ASSERT_NE(cms, nullptr);
        ASSERT_EQ(OBJ_obj2nid(CMS_get0_type(cms)), NID_pkcs7_signed);
        ASN1_OCTET_STRING** content = CMS_get0_content(cms);
        EXPECT_EQ(content && *content, !detached);
        STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
        ASSERT_EQ(sk_CMS_SignerInfo_num(infos), 1);
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, 0);
        EXPECT_LT(CMS_signed_get_attr_count(si), 1);
        X509_ALGOR *dig = nullptr, *sig = nullptr;
        CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &dig, &sig);
        int dig_type = 0, sig_type = 0;
        EXPECT_EQ(oid_text(dig, &dig_type), "1.2.643.2.2.9");
        EXPECT_EQ(dig_type, V_ASN1_NULL);
        EXPECT_EQ(oid_text(sig, &sig_type), "1.2.643.2.2.19");
        ASN1_OCTET_STRING* keyid = nullptr;
        X509_NAME* issuer = nullptr;
        ASN1_INTEGER* serial = nullptr;
        ASSERT_EQ(CMS_SignerInfo_get0_signer_id(si, &keyid, &issuer, &serial), 1);
        EXPECT_EQ(keyid, nullptr);
        EXPECT_EQ(ASN1_INTEGER_get(serial), 0x1111);
        STACK_OF(X509)* certs = CMS_get1_certs(cms);
        EXPECT_EQ(sk_X509_num(certs), 1);
        sk_X509_pop_free(certs, X509_free);
        CMS_ContentInfo_free(cms);

        Decoded d(s.message);
        EXPECT_EQ(param(d.msg, CMSG_CONTENT_PARAM), detached ? Bytes() : m_data);
        EXPECT_EQ(param_dword(d.msg, CMSG_SIGNER_COUNT_PARAM), 1u);
    }
}

TEST_F(Messages, CalculatedLengthCoversEveryLengthForm) {
    // Content lengths around the one-, two- and three-octet DER length forms.
    for (size_t n : {0, 1, 100, 127, 128, 255, 256, 700, 65535, 65536, 200000}) {
        for (bool detached : {false, true}) {
            SCOPED_TRACE(std::to_string(n) + (detached ? " detached" : " attached"));
            Bytes content(n, static_cast<uint8_t>(n));
            Signed s = sign(m_alice, content, detached);
            ASSERT_EQ(s.error, 0u);
            EXPECT_GE(s.calculated, s.message.size());
            EXPECT_LT(s.calculated - s.message.size(), 16u);
            EXPECT_EQ(verify(s.message, 0, detached ? &content : nullptr), 0u);
        }
    }
}

TEST_F(Messages, EmptyContentIsSigned) {
    Signed s = sign(m_alice, Bytes(), false);
    ASSERT_EQ(s.error, 0u);
    EXPECT_TRUE(openssl_verifies(s.message, Bytes(), false));
    EXPECT_EQ(verify(s.message, 0), 0u);
}

TEST_F(Messages, CosignAppendsBehindAndKeepsSignerZero) {
    Signed s = sign(m_alice, m_data, false);
    ASSERT_EQ(s.error, 0u);
    Bytes signer0;
    {
        Decoded d(s.message);
        signer0 = param(d.msg, CMSG_ENCODED_SIGNER, 0);
    }
    Bytes two;
    ASSERT_EQ(cosign(s.message, m_bob, two), 0u);
    EXPECT_TRUE(openssl_verifies(two, m_data, false));
    EXPECT_EQ(CryptGetMessageSignerCount(kEncoding, two.data(), static_cast<DWORD>(two.size())), 2);
    EXPECT_EQ(verify(two, 0), 0u);
    EXPECT_EQ(verify(two, 1), 0u);
    EXPECT_EQ(verify(two, 2), static_cast<DWORD>(CRYPT_E_NO_SIGNER));
    {
        Decoded d(two);
        EXPECT_EQ(param(d.msg, CMSG_ENCODED_SIGNER, 0), signer0);
        EXPECT_EQ(param_dword(d.msg, CMSG_CERT_COUNT_PARAM), 2u);
        EXPECT_EQ(param(d.msg, CMSG_CONTENT_PARAM), m_data);
    }
    // A second signature by Alice: one more signer, her certificate not repeated.
    Bytes three;
    ASSERT_EQ(cosign(two, m_alice, three), 0u);
    Decoded d(three);
    EXPECT_EQ(param_dword(d.msg, CMSG_SIGNER_COUNT_PARAM), 3u);
    EXPECT_EQ(param_dword(d.msg, CMSG_CERT_COUNT_PARAM), 2u);
    EXPECT_EQ(param(d.msg, CMSG_ENCODED_SIGNER, 0), signer0);
    EXPECT_TRUE(openssl_verifies(three, m_data, false));
}

TEST_F(Messages, DetachedMessageIsNotCosigned) {
    Signed s = sign(m_alice, m_data, true);
    ASSERT_EQ(s.error, 0u);
    int before = fake_keys::uses(m_bob.prov);
    Bytes out;
    EXPECT_EQ(cosign(s.message, m_bob, out), static_cast<DWORD>(CRYPT_E_MSG_ERROR));
    EXPECT_EQ(fake_keys::uses(m_bob.prov), before);  // no key was used: nothing was signed
}

TEST_F(Messages, KeyErrorsShowAtEveryUseOfTheKey) {
    for (DWORD code : {static_cast<DWORD>(SCARD_W_WRONG_CHV), static_cast<DWORD>(SCARD_W_CHV_BLOCKED),
                       static_cast<DWORD>(NTE_SILENT_CONTEXT)}) {
        SCOPED_TRACE(code);
        Signed good = sign(m_alice, m_data, false);
        ASSERT_EQ(good.error, 0u);
        fake_keys::set_error(m_bob.prov, code);
        Signed s = sign(m_bob, m_data, false);
        EXPECT_EQ(s.calculated, 0u);  // the length calculation already uses the key
        EXPECT_EQ(s.error, code);

        CMSG_SIGNER_ENCODE_INFO signer = m_bob.signer();
        CMSG_SIGNED_ENCODE_INFO info{};
        info.cbSize = sizeof info;
        info.cSigners = 1;
        info.rgSigners = &signer;
        EXPECT_EQ(CryptMsgOpenToEncode(kEncoding, 0, CMSG_SIGNED, &info, nullptr, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), code);

        Bytes out;
        EXPECT_EQ(cosign(good.message, m_bob, out), code);
        fake_keys::set_key(m_bob.prov, m_bob.key.get());
    }
}

TEST_F(Messages, SignedAttributesOfTheSignerRecordAreSigned) {
    // UTCTime 2026-01-02 03:04:05Z as a signingTime value.
    const char t[] = "260102030405Z";
    Bytes time{0x17, 13};
    time.insert(time.end(), t, t + 13);
    CRYPT_ATTR_BLOB value{static_cast<DWORD>(time.size()), time.data()};
    char oid[] = szOID_RSA_signingTime;
    CRYPT_ATTRIBUTE attr{oid, 1, &value};
    CMSG_SIGNER_ENCODE_INFO signer = m_alice.signer();
    signer.cAuthAttr = 1;
    signer.rgAuthAttr = &attr;
    for (bool detached : {false, true}) {
        Signed s = sign(m_alice, m_data, detached, true, &signer);
        ASSERT_EQ(s.error, 0u);
        EXPECT_GE(s.calculated, s.message.size());
        EXPECT_TRUE(openssl_verifies(s.message, m_data, detached));
        EXPECT_EQ(verify(s.message, 0, detached ? &m_data : nullptr), 0u);
        Bytes other = m_data;
        other[0] ^= 1;
        EXPECT_EQ(verify(s.message, 0, &other), static_cast<DWORD>(CRYPT_E_HASH_VALUE));
    }
}

TEST_F(Messages, VerificationFailures) {
    Signed detached = sign(m_alice, m_data, true);
    ASSERT_EQ(detached.error, 0u);
    Bytes other = m_data;
    other.back() ^= 1;
    EXPECT_EQ(verify(detached.message, 0, &other), static_cast<DWORD>(NTE_BAD_SIGNATURE));
    EXPECT_EQ(verify(detached.message, 1, &m_data), static_cast<DWORD>(CRYPT_E_NO_SIGNER));

    Signed attached = sign(m_alice, m_data, false);
    ASSERT_EQ(attached.error, 0u);
    Bytes broken = attached.message;
    broken[broken.size() - 5] ^= 0x40;  // inside the signature value, at the end
    EXPECT_EQ(verify(broken, 0), static_cast<DWORD>(NTE_BAD_SIGNATURE));
    EXPECT_FALSE(openssl_verifies(broken, m_data, false));  // the peer check does catch a bad signature

    Signed no_cert = sign(m_alice, m_data, false, false);
    ASSERT_EQ(no_cert.error, 0u);
    EXPECT_EQ(verify(no_cert.message, 0), static_cast<DWORD>(CRYPT_E_NOT_FOUND));

    // Only signer 0 decides; a broken second signer is still counted.
    Bytes two;
    ASSERT_EQ(cosign(attached.message, m_bob, two), 0u);
    two[two.size() - 3] ^= 0x01;
    EXPECT_EQ(verify(two, 0), 0u);
    EXPECT_EQ(verify(two, 1), static_cast<DWORD>(NTE_BAD_SIGNATURE));
    EXPECT_EQ(CryptGetMessageSignerCount(kEncoding, two.data(), static_cast<DWORD>(two.size())), 2);
}

TEST_F(Messages, LengthQueriesFollowTheWindowsRule) {
    Signed s = sign(m_alice, m_data, false);
    ASSERT_EQ(s.error, 0u);
    Decoded d(s.message);
    for (DWORD type : {static_cast<DWORD>(CMSG_ENCODED_MESSAGE), static_cast<DWORD>(CMSG_CONTENT_PARAM)}) {
        SCOPED_TRACE(type);
        DWORD size = 0;
        ASSERT_TRUE(CryptMsgGetParam(d.msg, type, 0, nullptr, &size));
        Bytes buf(size + 1, 0xAA);
        DWORD n = size - 1;
        SetLastError(0);
        EXPECT_FALSE(CryptMsgGetParam(d.msg, type, 0, buf.data(), &n));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
        EXPECT_EQ(n, size);
        n = size + 1;
        EXPECT_TRUE(CryptMsgGetParam(d.msg, type, 0, buf.data(), &n));
        EXPECT_EQ(n, size);
    }
    EXPECT_FALSE(CryptMsgGetParam(d.msg, CMSG_CERT_PARAM, 5, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));

    // The decoded content handed back by the verification.
    CRYPT_VERIFY_MESSAGE_PARA p = verify_para();
    DWORD size = 0;
    ASSERT_TRUE(CryptVerifyMessageSignature(&p, 0, s.message.data(), static_cast<DWORD>(s.message.size()), nullptr,
                                            &size, nullptr));
    EXPECT_EQ(size, m_data.size());
    Bytes out(size);
    DWORD small = size - 1;
    EXPECT_FALSE(CryptVerifyMessageSignature(&p, 0, s.message.data(), static_cast<DWORD>(s.message.size()), out.data(),
                                             &small, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(small, size);
    PCCERT_CONTEXT signer = nullptr;
    ASSERT_TRUE(CryptVerifyMessageSignature(&p, 0, s.message.data(), static_cast<DWORD>(s.message.size()), out.data(),
                                            &size, &signer));
    EXPECT_EQ(out, m_data);
    ASSERT_NE(signer, nullptr);
    EXPECT_EQ(Bytes(signer->pbCertEncoded, signer->pbCertEncoded + signer->cbCertEncoded), m_alice.cert);
    CertFreeCertificateContext(signer);
}

TEST_F(Messages, ThreadsSignAtOnce) {
    std::vector<std::thread> threads;
    std::vector<DWORD> results(8, 1);
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            DWORD r = 0;
            for (int k = 0; k < 5 && !r; ++k) {
                bool detached = k % 2 == 0;
                Signed s = sign(i % 2 ? m_alice : m_bob, m_data, detached);
                r = s.error ? s.error : verify(s.message, 0, detached ? &m_data : nullptr);
            }
            results[i] = r;
        });
    for (auto& t : threads) t.join();
    for (DWORD r : results) EXPECT_EQ(r, 0u);
}

// Messages from openssl cms -sign carry signed attributes; key and certificate are openssl's too.
class OpensslMessages : public Messages {
protected:
    support::TempDir m_dir;
    Bytes m_peer_cert;
    void SetUp() override {
        support::write_bytes(m_dir / "data.bin", m_data);
        support::Run r = support::openssl(m_dir, {"genpkey", "-engine", "gost", "-algorithm", "gost2001", "-pkeyopt",
                                                  "paramset:XA", "-out", m_dir / "key.pem"});
        ASSERT_EQ(r.status, 0) << r.output;
        r = support::openssl(m_dir, {"req", "-engine", "gost", "-new", "-x509", "-key", m_dir / "key.pem", "-subj",
                                     "/CN=Peer/O=Test", "-md_gost94", "-days", "10", "-out", m_dir / "cert.pem"});
        ASSERT_EQ(r.status, 0) << r.output;
        r = support::openssl(m_dir, {"x509", "-in", m_dir / "cert.pem", "-outform", "DER", "-out", m_dir / "cert.der"});
        ASSERT_EQ(r.status, 0) << r.output;
        m_peer_cert = support::read_bytes(m_dir / "cert.der");
    }
    Bytes openssl_sign(bool detached) {
        std::vector<std::string> args{"cms",
                                      "-sign",
                                      "-engine",
                                      "gost",
                                      "-binary",
                                      "-md",
                                      "md_gost94",
                                      "-in",
                                      m_dir / "data.bin",
                                      "-signer",
                                      m_dir / "cert.pem",
                                      "-inkey",
                                      m_dir / "key.pem",
                                      "-outform",
                                      "DER",
                                      "-out",
                                      m_dir / "sig.der"};
        if (!detached) args.push_back("-nodetach");
        support::Run r = support::openssl(m_dir, args);
        EXPECT_EQ(r.status, 0) << r.output;
        return support::read_bytes(m_dir / "sig.der");
    }
};

TEST_F(OpensslMessages, VerifyHereWithSignedAttributes) {
    for (bool detached : {false, true}) {
        SCOPED_TRACE(detached ? "detached" : "attached");
        Bytes m = openssl_sign(detached);
        ASSERT_FALSE(m.empty());
        EXPECT_EQ(verify(m, 0, detached ? &m_data : nullptr), 0u);
        CRYPT_VERIFY_MESSAGE_PARA p = verify_para();
        PCCERT_CONTEXT signer = nullptr;
        const BYTE* parts[] = {m_data.data()};
        DWORD sizes[] = {static_cast<DWORD>(m_data.size())};
        ASSERT_TRUE(CryptVerifyDetachedMessageSignature(&p, 0, m.data(), static_cast<DWORD>(m.size()), 1, parts, sizes,
                                                        &signer));
        EXPECT_EQ(Bytes(signer->pbCertEncoded, signer->pbCertEncoded + signer->cbCertEncoded), m_peer_cert);
        char name[32];
        CertGetNameStringA(signer, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, sizeof name);
        EXPECT_STREQ(name, "Peer");
        CertFreeCertificateContext(signer);
        EXPECT_EQ(CryptGetMessageSignerCount(kEncoding, m.data(), static_cast<DWORD>(m.size())), 1);
        Bytes other = m_data;
        other[1] ^= 0x20;
        EXPECT_EQ(verify(m, 0, &other), static_cast<DWORD>(CRYPT_E_HASH_VALUE));
    }
}

TEST_F(OpensslMessages, CosignedOpensslMessageStillVerifiesWithOpenssl) {
    Bytes m = openssl_sign(false);
    ASSERT_FALSE(m.empty());
    Bytes signer0;
    {
        Decoded d(m);
        signer0 = param(d.msg, CMSG_ENCODED_SIGNER, 0);
    }
    Bytes two;
    ASSERT_EQ(cosign(m, m_bob, two), 0u);
    EXPECT_TRUE(openssl_verifies(two, m_data, false));
    EXPECT_EQ(verify(two, 0), 0u);
    EXPECT_EQ(verify(two, 1), 0u);
    Decoded d(two);
    EXPECT_EQ(param(d.msg, CMSG_ENCODED_SIGNER, 0), signer0);
}

TEST_F(OpensslMessages, StreamedMessagesInBerDecode) {
    for (bool detached : {false, true}) {
        SCOPED_TRACE(detached ? "detached" : "attached");
        std::vector<std::string> args{"cms",      "-sign",
                                      "-stream",  "-engine",
                                      "gost",     "-binary",
                                      "-md",      "md_gost94",
                                      "-in",      m_dir / "data.bin",
                                      "-signer",  m_dir / "cert.pem",
                                      "-inkey",   m_dir / "key.pem",
                                      "-outform", "DER",
                                      "-out",     m_dir / "ber.der"};
        if (!detached) args.push_back("-nodetach");
        support::Run r = support::openssl(m_dir, args);
        ASSERT_EQ(r.status, 0) << r.output;
        Bytes ber = support::read_bytes(m_dir / "ber.der");
        ASSERT_EQ(ber[1], 0x80);  // indefinite length: really BER
        EXPECT_EQ(CryptGetMessageSignerCount(kEncoding, ber.data(), static_cast<DWORD>(ber.size())), 1);
        EXPECT_EQ(verify(ber, 0, detached ? &m_data : nullptr), 0u);
        if (detached) continue;
        Decoded d(ber);
        EXPECT_EQ(param(d.msg, CMSG_CONTENT_PARAM), m_data);  // the segments joined
        Bytes two;
        ASSERT_EQ(cosign(ber, m_bob, two), 0u);
        EXPECT_NE(two[1], 0x80);
        EXPECT_TRUE(openssl_verifies(two, m_data, false));
        EXPECT_EQ(verify(two, 0), 0u);
        EXPECT_EQ(verify(two, 1), 0u);
    }
}

// Bytes that are not a signed message give a code from every decoding call, never a crash.
TEST(BadMessages, GiveCodes) {
    const Bytes data_oid{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
    Bytes data_info{0x30, static_cast<uint8_t>(data_oid.size())};
    data_info.insert(data_info.end(), data_oid.begin(), data_oid.end());
    Bytes deep;
    for (int i = 0; i < 5000; ++i) deep.insert(deep.end(), {0x30, 0x80});
    struct Case {
        const char* what;
        Bytes bytes;
        DWORD code;
    } cases[] = {
        {"one byte", {0x30}, static_cast<DWORD>(CRYPT_E_ASN1_EOD)},
        {"cut short", {0x30, 0x10, 0x06, 0x09}, static_cast<DWORD>(CRYPT_E_ASN1_EOD)},
        {"length past the end", {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xF0, 0x00}, static_cast<DWORD>(CRYPT_E_ASN1_EOD)},
        {"not a sequence", {0x04, 0x02, 0x30, 0x00}, static_cast<DWORD>(CRYPT_E_ASN1_BADTAG)},
        {"text", {'h', 'e', 'l', 'l', 'o'}, static_cast<DWORD>(CRYPT_E_ASN1_BADTAG)},
        {"empty, indefinite length", {0x30, 0x80, 0x00, 0x00}, static_cast<DWORD>(CRYPT_E_ASN1_EOD)},
        {"indefinite length without its end", {0x30, 0x80, 0x06, 0x01, 0x2A}, static_cast<DWORD>(CRYPT_E_ASN1_EOD)},
        {"nested deeper than any message", deep, static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT)},
        {"five length octets", {0x30, 0x85, 1, 0, 0, 0, 0}, static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT)},
        {"trailing bytes", {0x30, 0x00, 0x00}, static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT)},
        {"empty sequence", {0x30, 0x00}, static_cast<DWORD>(CRYPT_E_ASN1_EOD)},
        {"data, not signed data", data_info, static_cast<DWORD>(CRYPT_E_INVALID_MSG_TYPE)},
    };
    CRYPT_VERIFY_MESSAGE_PARA p = verify_para();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DWORD n = static_cast<DWORD>(c.bytes.size());
        SetLastError(0);
        EXPECT_EQ(CryptGetMessageSignerCount(kEncoding, c.bytes.data(), n), -1);
        EXPECT_EQ(GetLastError(), c.code);
        HCRYPTMSG msg = CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr);
        EXPECT_FALSE(CryptMsgUpdate(msg, c.bytes.data(), n, TRUE));
        EXPECT_EQ(GetLastError(), c.code);
        CMSG_SIGNER_ENCODE_INFO none{};
        EXPECT_FALSE(CryptMsgControl(msg, 0, CMSG_CTRL_ADD_SIGNER, &none));
        EXPECT_EQ(GetLastError(), c.code);
        CryptMsgClose(msg);
        EXPECT_FALSE(CryptVerifyMessageSignature(&p, 0, c.bytes.data(), n, nullptr, nullptr, nullptr));
        EXPECT_EQ(GetLastError(), c.code);
        EXPECT_EQ(CertCreateCertificateContext(kEncoding, c.bytes.data(), n), nullptr);
    }
    // Null pointers and empty input.
    EXPECT_EQ(CryptGetMessageSignerCount(kEncoding, nullptr, 10), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
    EXPECT_EQ(CryptGetMessageSignerCount(kEncoding, data_oid.data(), 0), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_ASN1_EOD));
    EXPECT_FALSE(CryptVerifyMessageSignature(nullptr, 0, data_oid.data(), 3, nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
    EXPECT_FALSE(CryptMsgUpdate(nullptr, data_oid.data(), 3, TRUE));
    EXPECT_EQ(CryptMsgCalculateEncodedLength(kEncoding, 0, CMSG_SIGNED, nullptr, nullptr, 3), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
}

TEST_F(Messages, EveryCutOfAMessageGivesACode) {
    Signed s = sign(m_alice, m_data, false);
    ASSERT_EQ(s.error, 0u);
    for (size_t n = 0; n < s.message.size(); ++n) {
        // A copy of exactly n bytes, so that a read past it shows under the address sanitizer.
        std::unique_ptr<BYTE[]> cut(new BYTE[n ? n : 1]);
        std::copy(s.message.begin(), s.message.begin() + static_cast<long>(n), cut.get());
        ASSERT_EQ(CryptGetMessageSignerCount(kEncoding, cut.get(), static_cast<DWORD>(n)), -1) << n;
        DWORD code = GetLastError();
        EXPECT_TRUE(code == static_cast<DWORD>(CRYPT_E_ASN1_EOD) || code == static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT) ||
                    code == static_cast<DWORD>(CRYPT_E_ASN1_BADTAG))
            << n << " " << std::hex << code;
        CRYPT_VERIFY_MESSAGE_PARA p = verify_para();
        EXPECT_FALSE(CryptVerifyMessageSignature(&p, 0, cut.get(), static_cast<DWORD>(n), nullptr, nullptr, nullptr));
    }
}

}  // namespace
