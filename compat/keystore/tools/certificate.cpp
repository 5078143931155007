#include "certificate.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include "engine.h"

#include <memory>
#include <vector>

namespace cspadmin {

namespace {

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// "CN=a, O=b\, c" into pairs; false when a part has no "=".
bool split_subject(const std::string& text, std::vector<std::pair<std::string, std::string>>& out) {
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            parts.back() += text[++i];
        } else if (text[i] == ',') {
            parts.emplace_back();
        } else {
            parts.back() += text[i];
        }
    }
    for (const std::string& p : parts) {
        size_t eq = p.find('=');
        if (eq == std::string::npos) return false;
        out.emplace_back(trim(p.substr(0, eq)), trim(p.substr(eq + 1)));
        if (out.back().first.empty() || out.back().second.empty()) return false;
    }
    return true;
}

bool add_ext(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    int ok = X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    return ok == 1;
}

bool read_all(const std::string& path, std::string& out, std::string& error) {
    BIO* b = BIO_new_file(path.c_str(), "rb");
    if (!b) {
        error = "cannot read " + path;
        return false;
    }
    char buf[4096];
    int n;
    out.clear();
    while ((n = BIO_read(b, buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > (1u << 20)) break;
    }
    BIO_free(b);
    if (out.size() > (1u << 20)) {
        error = path + " is too large";
        return false;
    }
    return true;
}

}  // namespace

EVP_PKEY* generate_key(const std::string& paramset, std::string& error) {
    static const char* kSets[] = {"A", "B", "C", "XA", "XB"};
    bool known = false;
    for (const char* s : kSets) known = known || paramset == s;
    if (!known) {
        error = "unknown parameter set \"" + paramset + "\" (A, B, C, XA or XB)";
        return nullptr;
    }
    if (!gostcsp::gost_engine()) {
        error = "the GOST engine of OpenSSL is not available";
        return nullptr;
    }
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(NID_id_GostR3410_2001, nullptr);
    if (!c || EVP_PKEY_keygen_init(c) != 1 || EVP_PKEY_CTX_ctrl_str(c, "paramset", paramset.c_str()) <= 0 ||
        EVP_PKEY_keygen(c, &key) != 1) {
        error = "key generation failed";
        key = nullptr;
    }
    EVP_PKEY_CTX_free(c);
    return key;
}

X509* self_signed(EVP_PKEY* key, const std::string& subject, bool exchange, int days, std::string& error) {
    std::vector<std::pair<std::string, std::string>> parts;
    if (subject.find('=') == std::string::npos) {
        parts.emplace_back("CN", trim(subject));
        if (parts.back().second.empty()) {
            error = "the subject is empty";
            return nullptr;
        }
    } else if (!split_subject(subject, parts)) {
        error = "the subject must be \"CN=..., O=...\" or plain text";
        return nullptr;
    }
    X509* cert = X509_new();
    X509_NAME* name = X509_NAME_new();
    bool ok = cert && name;
    for (const auto& p : parts) {
        if (!ok) break;
        if (OBJ_txt2nid(p.first.c_str()) == NID_undef) {
            error = "unknown subject attribute \"" + p.first + "\"";
            ok = false;
        } else if (X509_NAME_add_entry_by_txt(name, p.first.c_str(), MBSTRING_UTF8,
                                              reinterpret_cast<const unsigned char*>(p.second.c_str()), -1, -1,
                                              0) != 1) {
            error = "subject attribute \"" + p.first + "\" does not take \"" + p.second + "\"";
            ok = false;
        }
    }
    unsigned char serial[16];
    if (ok) {
        ok = RAND_bytes(serial, sizeof serial) == 1;
        serial[0] &= 0x7F;
        serial[0] |= 0x01;  // positive, full length
    }
    if (ok) {
        BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
        ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) && X509_set_version(cert, 2) == 1 &&
             X509_set_subject_name(cert, name) == 1 && X509_set_issuer_name(cert, name) == 1 &&
             X509_gmtime_adj(X509_getm_notBefore(cert), 0) &&
             X509_time_adj_ex(X509_getm_notAfter(cert), days, 0, nullptr) && X509_set_pubkey(cert, key) == 1 &&
             add_ext(cert, NID_basic_constraints, "critical,CA:FALSE") &&
             add_ext(cert, NID_key_usage,
                     exchange ? "critical,digitalSignature,nonRepudiation,keyEncipherment,keyAgreement"
                              : "critical,digitalSignature,nonRepudiation") &&
             add_ext(cert, NID_subject_key_identifier, "hash");
        BN_free(bn);
        if (!ok && error.empty()) error = "the certificate could not be built";
    }
    if (ok && X509_sign(cert, key, gostcsp::gost94_digest()) <= 0) {
        error = "the certificate could not be signed";
        ok = false;
    }
    X509_NAME_free(name);
    ERR_clear_error();
    if (!ok) {
        X509_free(cert);
        return nullptr;
    }
    return cert;
}

EVP_PKEY* read_private_key(const std::string& path, std::string& error) {
    // GOST keys decode only once the engine is in.
    if (!gostcsp::gost_engine()) {
        error = "the GOST engine of OpenSSL is not available";
        return nullptr;
    }
    std::string bytes;
    if (!read_all(path, bytes, error)) return nullptr;
    EVP_PKEY* key = nullptr;
    if (bytes.find("-----BEGIN") != std::string::npos) {
        if (bytes.find("ENCRYPTED PRIVATE KEY") != std::string::npos) {
            error = path + ": encrypted keys are not taken; give the PKCS#8 key unencrypted";
            return nullptr;
        }
        BIO* b = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
        PKCS8_PRIV_KEY_INFO* p8 = b ? PEM_read_bio_PKCS8_PRIV_KEY_INFO(b, nullptr, nullptr, nullptr) : nullptr;
        if (p8) key = EVP_PKCS82PKEY(p8);
        PKCS8_PRIV_KEY_INFO_free(p8);
        BIO_free(b);
    } else {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
        PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(bytes.size()));
        if (p8) key = EVP_PKCS82PKEY(p8);
        PKCS8_PRIV_KEY_INFO_free(p8);
    }
    if (!bytes.empty()) OPENSSL_cleanse(&bytes[0], bytes.size());
    ERR_clear_error();
    if (!key) {
        error = path + ": not a PKCS#8 private key (PEM or DER)";
        return nullptr;
    }
    if (EVP_PKEY_get_base_id(key) != NID_id_GostR3410_2001) {
        EVP_PKEY_free(key);
        error = path + ": not a GOST R 34.10-2001 key";
        return nullptr;
    }
    return key;
}

X509* read_certificate(const std::string& path, std::string& error) {
    std::string bytes;
    if (!read_all(path, bytes, error)) return nullptr;
    X509* cert = nullptr;
    if (bytes.find("-----BEGIN") != std::string::npos) {
        BIO* b = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
        if (b) cert = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
        BIO_free(b);
    } else {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
        cert = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()));
    }
    ERR_clear_error();
    if (!cert) error = path + ": not an X.509 certificate (PEM or DER)";
    return cert;
}

std::string subject_line(X509* cert) {
    BIO* b = BIO_new(BIO_s_mem());
    if (!b) return std::string();
    X509_NAME_print_ex(b, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    std::string s(data ? data : "", n > 0 ? static_cast<size_t>(n) : 0);
    BIO_free(b);
    return s;
}

}  // namespace cspadmin
