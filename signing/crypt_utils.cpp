#include "crypt_utils.h"

#include "encoding.h"
#include "log.h"

#include <windows.h>
#include <wincrypt.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

namespace {

const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
const DWORD kProviderType = 75;
const ALG_ID kHashAlgorithm = 0x801E;
const char kHashOid[] = "1.2.643.2.2.9";  // GOST R 34.11-94
const DWORD kEnumUniqueNames = 8;  // the provider's flag for enumerating unique names
const char kProbeText[] = "verification string";

// One failing call site: its text, filled with the code, the line and the function, and its
// fixed number.
struct site {
    const char* text;
    int line;
};

// One allocation that failed: its text is filled with the line and the function only.
struct alloc_site {
    const char* text;
    int line;
};

// The first use of the key, where the provider checks the PIN: a wrong or blocked PIN writes a
// text of its own in place of the step's error line.
struct pin_check_site {
    site error;
    const char* blocked;
};

// The steps that open a container's key, as each operation numbers them.
struct key_sites {
    site acquire;
    site user_key;
    site pin_exchange;  // the PIN of an exchange key refused when it is set
    site pin_signature;  // the PIN of a signature key refused when it is set
    site cert_length;
    alloc_site cert_buffer;
    site cert;
    site cert_context;
};

// The words of the clean-up lines that differ between the operations; null writes no line.
struct resource_words {
    const char* cert_buffer;
    const char* key;
    const char* prov;
};

// The call sites of each operation, by step. Each table is filled field by field, so that every
// number stands beside the name of its step; a step the operation does not take stays empty.

struct login_sites {
    key_sites key;
    site create_hash;
    site hash_data;
    pin_check_site sign_hash;
};

const login_sites kLogin = [] {
    login_sites s{};
    s.key.acquire = {"CryptAcquireContext() error, code: 0x%08X, line: %d, func: %s", 37};
    s.key.user_key = {" CryptGetUserKey error, code: 0x%08X, line: %d, func: %s", 44};
    s.key.pin_exchange = {" CryptSetProvParam() error, code: 0x%08X, line: %d, func: %s", 63};
    s.key.pin_signature = {" CryptSetProvParam() error, code: 0x%08X, line: %d, func: %s", 53};
    s.key.cert_length = {" CryptGetKeyParam(KP_CERTIFICATE, NULL) error, code: 0x%08X, line: %d, func: %s", 74};
    s.key.cert_buffer = {" error malloc, line: %d, func: %s", 80};
    s.key.cert = {" CryptGetKeyParam(pbCert) error, code: 0x%08X, line: %d, func: %s", 91};
    s.create_hash = {" CryptCreateHash() error, code: 0x%08X, line: %d, func: %s", 115};
    s.hash_data = {" CryptHashData() error, code: 0x%08X, line: %d, func: %s", 124};
    s.sign_hash = {{"CryptSignHash() error, code: 0x%08X, line: %d, func: %s", 140}, "CARD WAS BLOCKED!"};
    return s;
}();

// sign and add_signature open the key with the same texts; each gives its own numbers.
key_sites signer_key_texts() {
    key_sites k{};
    k.acquire.text = " CryptAcquireContext() error, code: 0x%08X, line: %d, func: %s";
    k.user_key.text = " CryptGetUserKey() error, code: 0x%08X, line: %d, func: %s";
    k.pin_exchange.text = " CryptSetProvParam(PP_KEYEXCHANGE_PIN) error, code: 0x%08X, line: %d, func: %s";
    k.pin_signature.text = " CryptSetProvParam(PP_SIGNATURE_PIN) error, code: 0x%08X, line: %d, func: %s";
    k.cert_length.text = " CryptGetKeyParam(KP_CERTIFICATE len) error, code: 0x%08X, line: %d, func: %s";
    k.cert_buffer.text = " error malloc, line: %d, func: %s";
    k.cert.text = " CryptGetKeyParam(KP_CERTIFICATE) error, code: 0x%08X, line: %d, func: %s";
    k.cert_context.text = " CertCreateCertificateContext() error, code: 0x%08X, line: %d, func: %s";
    return k;
}

const char kOutputAlloc[] = " error alloc, line: %d, func: %s";

struct sign_sites {
    site arguments;
    key_sites key;
    pin_check_site encoded_length;
    alloc_site output;
    site open_to_encode;
    site update;
    site content;
};

const sign_sites kSign = [] {
    sign_sites s{};
    s.arguments = {" sign() error, code: 0x%08X, line: %d, func: %s", 205};
    s.key = signer_key_texts();
    s.key.acquire.line = 215;
    s.key.user_key.line = 222;
    s.key.cert_length.line = 237;
    s.key.cert_buffer.line = 242;
    s.key.cert.line = 253;
    s.key.cert_context.line = 261;
    s.key.pin_exchange.line = 272;
    s.key.pin_signature.line = 285;
    s.encoded_length = {{" CryptMsgCalculateEncodedLength() error, code: 0x%08X, line: %d, func: %s", 334},
                        " CARD WAS BLOCKED!"};
    s.output = {kOutputAlloc, 341};
    s.open_to_encode = {" CryptMsgOpenToEncode(CMSG_SIGNED) error, code: 0x%08X, line: %d, func: %s", 355};
    s.update = {" CryptMsgUpdate(DATA) error, code: 0x%08X, line: %d, func: %s", 364};
    s.content = {" CryptMsgGetParam(CMSG_CONTENT_PARAM) error, code: 0x%08X, line: %d, func: %s", 374};
    return s;
}();

struct add_signature_sites {
    site arguments;
    key_sites key;
    site open_to_decode;
    site update;
    site add_signer;
    site add_cert;
    site encoded_length;
    alloc_site output;
    site encoded_message;
};

const add_signature_sites kAddSignature = [] {
    add_signature_sites s{};
    s.arguments = {" add_signature() error, code: 0x%08X, line: %d, func: %s", 450};
    s.key = signer_key_texts();
    s.key.acquire.line = 459;
    s.key.user_key.line = 466;
    s.key.cert_length.line = 481;
    s.key.cert_buffer.line = 486;
    s.key.cert.line = 497;
    s.key.cert_context.line = 505;
    s.key.pin_exchange.line = 516;
    s.key.pin_signature.line = 529;
    s.open_to_decode = {" CryptMsgOpenToDecode(CMSG_CTRL_ADD_SIGNER) error, code: 0x%08X, line: %d, func: %s", 547};
    s.update = {" CryptMsgUpdate(PREVIOUS_SIGNATURE_BLOB) error, code: 0x%08X, line: %d, func: %s", 558};
    s.add_signer = {" CryptMsgControl(CMSG_CTRL_ADD_SIGNER) error, code: 0x%08X, line: %d, func: %s", 583};
    s.add_cert = {" CryptMsgControl(CMSG_CTRL_ADD_CERT) error, code: 0x%08X, line: %d, func: %s", 598};
    s.encoded_length = {
        " CryptMsgGetParam(CMSG_ENCODED_MESSAGE, cosign length) error, code: 0x%08X, line: %d, func: %s", 610};
    s.output = {kOutputAlloc, 616};
    s.encoded_message = {" CryptMsgGetParam(CMSG_ENCODED_MESSAGE) error, code: 0x%08X, line: %d, func: %s", 629};
    return s;
}();

struct verify_sites {
    site arguments;
    int verification;  // its text names the call that was made
};

const verify_sites kVerify = [] {
    verify_sites s{};
    s.arguments = {" verify() error, code: 0x%08X, line: %d, func: %s", 691};
    s.verification = 717;
    return s;
}();

struct verify_cosigned_sites {
    site arguments;
    site signer_count;
};

const verify_cosigned_sites kVerifyCosigned = [] {
    verify_cosigned_sites s{};
    s.arguments = {" verify() error, code: 0x%08X, line: %d, func: %s", 745};
    s.signer_count = {" CryptGetMessageSignerCount() error, code: 0x%08X, line: %d, func: %s", 755};
    return s;
}();

const key_sites kSubjectName = [] {
    key_sites s{};
    s.acquire = {" CryptAcquireContext error, code: 0x%08X, line: %d, func: %s", 835};
    s.user_key = {" CryptGetUserKey() error, code: 0x%08X, line: %d, func: %s", 842};
    s.cert_length = {" CryptGetKeyParam error, code: 0x%08X, line: %d, func: %s", 853};
    s.cert_buffer = {" error alloc, line: %d, func: %s", 859};
    s.cert = {" CryptGetKeyParam() error, code: 0x%08X, line: %d, func: %s", 870};
    s.cert_context = {" CertCreateCertificateContext() error, code: 0x%08X, line: %d, func: %s", 878};
    return s;
}();

struct certificate_sites {
    key_sites key;
    alloc_site text;
};

const certificate_sites kCertificate = [] {
    certificate_sites s{};
    s.key.acquire = {" CryptAcquireContext() error, code: 0x%08X, line: %d, func: %s", 943};
    s.key.user_key = {" CryptGetUserKey() error, code: 0x%08X, line: %d, func: %s", 950};
    s.key.cert_length = {" CryptGetKeyParam(KP_CERTIFICATE, NULL) error, code: 0x%08X, line: %d, func: %s", 961};
    s.key.cert_buffer = {" error alloc, line: %d, func: %s", 967};
    s.key.cert = {" CryptGetKeyParam() error, code: 0x%08X, line: %d, func: %s", 978};
    s.text = {" error alloc, line: %d, func: %s", 984};
    return s;
}();

struct enum_containers_sites {
    site acquire;
    site size;
};

const enum_containers_sites kEnumContainers = [] {
    enum_containers_sites s{};
    s.acquire = {"CryptAcquireContext(NULL) error, code: 0x%08X, line: %d, func: %s", 1029};
    s.size = {"CryptGetProvParam(PP_ENUMCONTAINERS) error, code: 0x%08X, line: %d, func: %s", 1051};
    return s;
}();

struct reader_sites {
    site acquire;
    site name_length;
    site name;
};

const reader_sites kReader = [] {
    reader_sites s{};
    s.acquire = {"CryptAcquireContext() error, code: 0x%08X, line: %d, func: %s", 1086};
    s.name_length = {"CryptGetProvParam(PP_UNIQUE_CONTAINER, NULL) error, code: 0x%08X, line: %d, func: %s", 1092};
    s.name = {"CryptGetProvParam(PP_UNIQUE_CONTAINER) error, code: 0x%08X, line: %d, func: %s", 1100};
    return s;
}();

int last_error() { return static_cast<int>(GetLastError()); }

int fail(const site& s, int rc, const char* func) {
    log_write(LOG_ERROR, s.text, static_cast<unsigned>(rc), s.line, func);
    return rc;
}

int fail(const alloc_site& s, const char* func) {
    log_write(LOG_ERROR, s.text, s.line, func);
    return RC_ALLOC_ERROR;
}

// The code of a failed first use of the key, with the line that says why.
int key_use_failed(const pin_check_site& s, const char* func) {
    int rc = last_error();
    if (static_cast<DWORD>(rc) == static_cast<DWORD>(SCARD_W_WRONG_CHV)) log_write(LOG_ERROR, "INCORRECT PASSWORD!");
    else if (static_cast<DWORD>(rc) == static_cast<DWORD>(SCARD_W_CHV_BLOCKED)) log_write(LOG_ERROR, "%s", s.blocked);
    else fail(s.error, rc, func);
    return rc;
}

// Releases one resource of the clean-up block when it was obtained, with its line (none for a
// null word).
template <class Handle, class Release>
void release_one(Handle& handle, const char* word, Release how) {
    if (!handle) return;
    if (word) log_write(LOG_DEBUG, "            - %s", word);
    how(handle);
    handle = Handle();
}

bool assign(std::string& out, const void* bytes, size_t length) {
    try {
        out.assign(static_cast<const char*>(bytes), length);
        return true;
    } catch (...) {
        out.clear();
        return false;
    }
}

// What one operation on a container's key obtains, from the context to its output buffer, and
// the one clean-up block that releases it when the session ends: "clean up:", then a line for
// each resource that was obtained, in the one order every operation logs.
class key_session {
public:
    key_session(const char* name, const key_sites& sites, const resource_words& words)
        : func(name), m_sites(sites), m_words(words) {}
    ~key_session() { release(); }
    key_session(const key_session&) = delete;
    key_session& operator=(const key_session&) = delete;

    // The container's context and its user key: the exchange key, else the signature key. Only
    // the second failure is reported.
    int open(const std::string& container, DWORD flags) {
        if (!CryptAcquireContextA(&prov, container.c_str(), NULL, kProviderType, flags)) {
            prov = 0;
            return failed(m_sites.acquire);
        }
        key_spec = AT_KEYEXCHANGE;
        if (CryptGetUserKey(prov, AT_KEYEXCHANGE, &key)) return RC_OK;
        key_spec = AT_SIGNATURE;
        if (CryptGetUserKey(prov, AT_SIGNATURE, &key)) return RC_OK;
        key = 0;
        return failed(m_sites.user_key);
    }

    // The PIN parameter of the key found.
    int set_pin(const std::string& pin) {
        DWORD param = key_spec == AT_KEYEXCHANGE ? PP_KEYEXCHANGE_PIN : PP_SIGNATURE_PIN;
        if (CryptSetProvParam(prov, param, reinterpret_cast<const BYTE*>(pin.c_str()), 0)) return RC_OK;
        return failed(key_spec == AT_KEYEXCHANGE ? m_sites.pin_exchange : m_sites.pin_signature);
    }

    // The key's certificate: a length query, a buffer, the bytes.
    int read_certificate() {
        cert_length = 0;
        if (!CryptGetKeyParam(key, KP_CERTIFICATE, NULL, &cert_length, 0)) return failed(m_sites.cert_length);
        cert_data = static_cast<BYTE*>(malloc(cert_length ? cert_length : 1));
        if (!cert_data) return fail(m_sites.cert_buffer, func);
        if (!CryptGetKeyParam(key, KP_CERTIFICATE, cert_data, &cert_length, 0)) return failed(m_sites.cert);
        return RC_OK;
    }

    int decode_certificate() {
        cert_context = CertCreateCertificateContext(kEncoding, cert_data, cert_length);
        if (!cert_context) return failed(m_sites.cert_context);
        return RC_OK;
    }

    // A failed call of this session's operation: its code, read before anything is logged.
    int failed(const site& s) const { return fail(s, last_error(), func); }

    const char* const func;
    HCRYPTPROV prov = 0;
    HCRYPTKEY key = 0;
    DWORD key_spec = 0;
    BYTE* cert_data = NULL;
    DWORD cert_length = 0;
    PCCERT_CONTEXT cert_context = NULL;
    HCRYPTHASH hash = 0;
    HCRYPTMSG msg = NULL;
    BYTE* output = NULL;

private:
    void release() {
        log_write(LOG_DEBUG, "clean up:");
        release_one(output, "encoded_blob", [](BYTE* p) { free(p); });
        release_one(msg, "msg", [](HCRYPTMSG m) { CryptMsgClose(m); });
        release_one(cert_context, "cert_context", [](PCCERT_CONTEXT c) { CertFreeCertificateContext(c); });
        release_one(cert_data, m_words.cert_buffer, [](BYTE* p) { free(p); });
        release_one(hash, "hash", [](HCRYPTHASH h) { CryptDestroyHash(h); });
        release_one(key, m_words.key, [](HCRYPTKEY k) { CryptDestroyKey(k); });
        release_one(prov, m_words.prov, [](HCRYPTPROV p) { CryptReleaseContext(p, 0); });
    }

    const key_sites& m_sites;
    const resource_words m_words;
};

// The key of sign and add_signature is destroyed without a line of its own.
const resource_words kSignerWords = {"cert_data", NULL, "prov"};

// The bytes that sign and add_signature are given: a length that is negative, or that counts
// bytes where there are none, would have the provider read outside the caller's buffer.
bool bad_bytes(const char* bytes, int length) { return length < 0 || (!bytes && length > 0); }

// The first steps of sign and add_signature: the context (silent only with a PIN), the key, the
// certificate, its context and the PIN when one is given.
int open_signer(key_session& s, const std::string& container, const std::string& pin) {
    int rc = s.open(container, pin.empty() ? 0 : CRYPT_SILENT);
    if (rc == RC_OK) rc = s.read_certificate();
    if (rc == RC_OK) rc = s.decode_certificate();
    if (rc != RC_OK || pin.empty()) return rc;
    rc = s.set_pin(pin);
    if (rc == RC_OK) log_write(LOG_DEBUG, "pin-code set, signing...");
    return rc;
}

CMSG_SIGNER_ENCODE_INFO signer_record(const key_session& s) {
    CMSG_SIGNER_ENCODE_INFO signer;
    memset(&signer, 0, sizeof signer);
    signer.cbSize = sizeof signer;
    signer.pCertInfo = s.cert_context->pCertInfo;
    signer.hCryptProv = s.prov;
    signer.dwKeySpec = s.key_spec;
    signer.HashAlgorithm.pszObjId = const_cast<LPSTR>(kHashOid);
    return signer;
}

int login_steps(key_session& s, const std::string& container, const std::string& pin, std::string& certificate) {
    int rc = s.open(container, CRYPT_SILENT);
    if (rc == RC_OK) rc = s.set_pin(pin);
    if (rc == RC_OK) rc = s.read_certificate();
    if (rc != RC_OK) return rc;
    if (!assign(certificate, s.cert_data, s.cert_length)) return RC_ALLOC_ERROR;
    if (!CryptCreateHash(s.prov, kHashAlgorithm, 0, 0, &s.hash)) {
        s.hash = 0;
        return s.failed(kLogin.create_hash);
    }
    // The probe text with its terminating zero.
    if (!CryptHashData(s.hash, reinterpret_cast<const BYTE*>(kProbeText), sizeof kProbeText, 0))
        return s.failed(kLogin.hash_data);
    // Only the signature's length is asked for: the provider checks the PIN for it.
    SetLastError(0);
    DWORD signature_length = 0;
    if (!CryptSignHashA(s.hash, s.key_spec, NULL, 0, NULL, &signature_length))
        return key_use_failed(kLogin.sign_hash, s.func);
    log_write(LOG_INFO, "verification success, pin-code correct");
    return RC_OK;
}

int sign_steps(key_session& s, const std::string& container, const std::string& pin, const char* data, int data_length,
               bool is_detached, std::string& signature) {
    const DWORD flags = is_detached ? CMSG_DETACHED_FLAG : 0;
    if (bad_bytes(data, data_length)) return fail(kSign.arguments, RC_BAD_ARGUMENTS, s.func);
    int rc = open_signer(s, container, pin);
    if (rc != RC_OK) return rc;

    CMSG_SIGNER_ENCODE_INFO signer = signer_record(s);
    CERT_BLOB certificate = {s.cert_context->cbCertEncoded, s.cert_context->pbCertEncoded};
    CMSG_SIGNED_ENCODE_INFO signed_info;
    memset(&signed_info, 0, sizeof signed_info);
    signed_info.cbSize = sizeof signed_info;
    signed_info.cSigners = 1;
    signed_info.rgSigners = &signer;
    signed_info.cCertEncoded = 1;
    signed_info.rgCertEncoded = &certificate;

    DWORD length = CryptMsgCalculateEncodedLength(kEncoding, flags, CMSG_SIGNED, &signed_info, NULL,
                                                  static_cast<DWORD>(data_length));
    if (length == 0) return key_use_failed(kSign.encoded_length, s.func);
    log_write(LOG_DEBUG, "signature length: %d [bytes]", static_cast<int>(length));
    s.output = static_cast<BYTE*>(malloc(length));
    if (!s.output) return fail(kSign.output, s.func);
    s.msg = CryptMsgOpenToEncode(kEncoding, flags, CMSG_SIGNED, &signed_info, NULL, NULL);
    if (!s.msg) return s.failed(kSign.open_to_encode);
    if (!CryptMsgUpdate(s.msg, reinterpret_cast<const BYTE*>(data), static_cast<DWORD>(data_length), TRUE))
        return s.failed(kSign.update);
    if (!CryptMsgGetParam(s.msg, CMSG_CONTENT_PARAM, 0, s.output, &length)) return s.failed(kSign.content);
    log_write(LOG_DEBUG, "signature created successfully!");
    return assign(signature, s.output, length) ? RC_OK : RC_ALLOC_ERROR;
}

int add_signature_steps(key_session& s, const std::string& container, const std::string& pin, const char* message,
                        int message_length, std::string& cosigned) {
    if (bad_bytes(message, message_length)) return fail(kAddSignature.arguments, RC_BAD_ARGUMENTS, s.func);
    int rc = open_signer(s, container, pin);
    if (rc != RC_OK) return rc;

    s.msg = CryptMsgOpenToDecode(kEncoding, 0, 0, 0, NULL, NULL);
    if (!s.msg) return s.failed(kAddSignature.open_to_decode);
    if (!CryptMsgUpdate(s.msg, reinterpret_cast<const BYTE*>(message), static_cast<DWORD>(message_length), TRUE))
        return s.failed(kAddSignature.update);
    CMSG_SIGNER_ENCODE_INFO signer = signer_record(s);
    if (!CryptMsgControl(s.msg, 0, CMSG_CTRL_ADD_SIGNER, &signer)) return s.failed(kAddSignature.add_signer);
    CERT_BLOB certificate = {s.cert_length, s.cert_data};
    if (!CryptMsgControl(s.msg, 0, CMSG_CTRL_ADD_CERT, &certificate)) return s.failed(kAddSignature.add_cert);
    DWORD length = 0;
    if (!CryptMsgGetParam(s.msg, CMSG_ENCODED_MESSAGE, 0, NULL, &length)) return s.failed(kAddSignature.encoded_length);
    s.output = static_cast<BYTE*>(malloc(length ? length : 1));
    if (!s.output) return fail(kAddSignature.output, s.func);
    if (!CryptMsgGetParam(s.msg, CMSG_ENCODED_MESSAGE, 0, s.output, &length))
        return s.failed(kAddSignature.encoded_message);
    log_write(LOG_DEBUG, "signature added successfully!");
    return assign(cosigned, s.output, length) ? RC_OK : RC_ALLOC_ERROR;
}

int subject_name_steps(key_session& s, const std::string& container, std::string& subject) {
    char name[256];
    memset(name, 0, sizeof name);
    int rc = s.open(container, CRYPT_SILENT);
    if (rc == RC_OK) rc = s.read_certificate();
    if (rc == RC_OK) rc = s.decode_certificate();
    if (rc != RC_OK) return rc;
    CertGetNameStringA(s.cert_context, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, NULL, name, sizeof name);
    name[sizeof name - 1] = '\0';
    try {
        subject = name;
        if (is_utf8(subject.c_str())) subject = utf8_to_ansi(subject);
    } catch (...) {
        subject.clear();
        return RC_ALLOC_ERROR;
    }
    log_write(LOG_DEBUG, "Subject name: %s", subject.c_str());
    return RC_OK;
}

int certificate_steps(key_session& s, const std::string& container, std::string& certificate_hex) {
    int rc = s.open(container, CRYPT_SILENT);
    if (rc == RC_OK) rc = s.read_certificate();
    if (rc != RC_OK) return rc;
    const size_t length = s.cert_length;
    char* text = static_cast<char*>(malloc(length * 2 + 1));
    if (!text) return fail(kCertificate.text, s.func);
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < length; ++i) {
        text[2 * i] = digits[s.cert_data[i] >> 4];
        text[2 * i + 1] = digits[s.cert_data[i] & 0x0F];
    }
    text[length * 2] = '\0';
    rc = assign(certificate_hex, text, length * 2) ? RC_OK : RC_ALLOC_ERROR;
    free(text);  // the text buffer has no clean-up line
    return rc;
}

// Arguments of verify and verify_cosigned: a signature always, the data when detached. A
// negative length is as bad as none.
bool bad_arguments(const char* data, int data_length, const char* signature, int signature_length, bool is_detached) {
    return (is_detached && (!data || data_length <= 0)) || !signature || signature_length <= 0;
}

}  // namespace

int crypt_utils::login(const std::string& container, const std::string& pin, std::string& certificate) {
    log_write(LOG_DEBUG, "---> calling login(container=%s)", container.c_str());
    certificate.clear();
    int rc;
    {
        key_session session("crypt_utils::login", kLogin.key, {"cert_blob", "key", "prov"});
        rc = login_steps(session, container, pin, certificate);
    }
    log_write(LOG_DEBUG, "<--- closing login(). rc=%d|0x%08X", rc, static_cast<unsigned>(rc));
    return rc;
}

int crypt_utils::sign(const std::string& container, const std::string& pin, const char* data, int data_length,
                      bool is_detached, std::string& signature) {
    log_write(LOG_DEBUG, "---> calling sign(container=%s)", container.c_str());
    log_write(LOG_DEBUG, "is_detached=%d", is_detached ? 1 : 0);
    log_write(LOG_DEBUG, "data_length=%d [bytes]", data_length);
    signature.clear();
    int rc;
    {
        key_session session("crypt_utils::sign", kSign.key, kSignerWords);
        rc = sign_steps(session, container, pin, data, data_length, is_detached, signature);
    }
    log_write(LOG_DEBUG, "<--- closing sign(), ret_code=%d|0x%08X", rc, static_cast<unsigned>(rc));
    return rc;
}

int crypt_utils::add_signature(const std::string& container, const std::string& pin, const char* message,
                               int message_length, std::string& cosigned) {
    log_write(LOG_DEBUG, "---> calling add_signature()");
    log_write(LOG_DEBUG, "message_length=%d [bytes]", message_length);
    cosigned.clear();
    int rc;
    {
        key_session session("crypt_utils::add_signature", kAddSignature.key, kSignerWords);
        rc = add_signature_steps(session, container, pin, message, message_length, cosigned);
    }
    log_write(LOG_DEBUG, "<--- closing add_signature(), ret_code=%d|0x%08X", rc, static_cast<unsigned>(rc));
    return rc;
}

int crypt_utils::verify(const char* data, int data_length, const char* signature, int signature_length,
                        bool is_detached) {
    const char* func = "crypt_utils::verify";
    int rc = RC_OK;
    log_write(LOG_DEBUG, "---> calling verify()");
    log_write(LOG_DEBUG, "is_detached=%d", is_detached ? 1 : 0);
    if (bad_arguments(data, data_length, signature, signature_length, is_detached)) {
        rc = fail(kVerify.arguments, RC_BAD_ARGUMENTS, func);
    } else {
        CRYPT_VERIFY_MESSAGE_PARA para;
        memset(&para, 0, sizeof para);
        para.cbSize = sizeof para;
        para.dwMsgAndCertEncodingType = kEncoding;
        BOOL ok;
        const char* call;
        if (is_detached) {
            const BYTE* parts[1] = {reinterpret_cast<const BYTE*>(data)};
            DWORD part_lengths[1] = {static_cast<DWORD>(data_length)};
            call = "CryptVerifyDetachedMessageSignature";
            ok =
                CryptVerifyDetachedMessageSignature(&para, 0, reinterpret_cast<const BYTE*>(signature),
                                                    static_cast<DWORD>(signature_length), 1, parts, part_lengths, NULL);
        } else {
            call = "CryptVerifyMessageSignature";
            ok = CryptVerifyMessageSignature(&para, 0, reinterpret_cast<const BYTE*>(signature),
                                             static_cast<DWORD>(signature_length), NULL, NULL, NULL);
        }
        if (ok) {
            log_write(LOG_DEBUG, "SIGNATURE IS VALID");
        } else {
            rc = last_error();
            log_write(LOG_ERROR, " %s() error, code: 0x%08X, line: %d, func: %s", call, static_cast<unsigned>(rc),
                      kVerify.verification, func);
        }
    }
    log_write(LOG_DEBUG, "<--- closing verify(), rc=%d|0x%08X", rc, static_cast<unsigned>(rc));
    return rc;
}

int crypt_utils::verify_cosigned(const char* data, int data_length, const char* signature, int signature_length,
                                 bool is_detached) {
    const char* func = "crypt_utils::verify_cosigned";
    int rc = RC_OK;
    log_write(LOG_DEBUG, "---> calling verify_cosigned()");
    log_write(LOG_DEBUG, "is_detached=%d", is_detached ? 1 : 0);
    if (bad_arguments(data, data_length, signature, signature_length, is_detached)) {
        rc = fail(kVerifyCosigned.arguments, RC_BAD_ARGUMENTS, func);
    } else {
        LONG count = CryptGetMessageSignerCount(kEncoding, reinterpret_cast<const BYTE*>(signature),
                                                static_cast<DWORD>(signature_length));
        if (count == -1) {
            rc = fail(kVerifyCosigned.signer_count, last_error(), func);
        } else {
            log_write(LOG_DEBUG, "signature count = %d", static_cast<int>(count));
        }
    }
    log_write(LOG_DEBUG, "<--- closing verify_cosigned(), rc=%d|0x%08X", rc, static_cast<unsigned>(rc));
    return rc;
}

int crypt_utils::get_subject_name(const std::string& container, std::string& subject) {
    log_write(LOG_DEBUG, "---> calling get_subject_name(container=%s)", container.c_str());
    subject.clear();
    int rc;
    {
        key_session session("crypt_utils::get_subject_name", kSubjectName, {"cert_blob", "key", "prov"});
        rc = subject_name_steps(session, container, subject);
    }
    log_write(LOG_DEBUG, "<--- closing get_subject_name(), rc=%d|0x%08X", rc, static_cast<unsigned>(rc));
    return rc;
}

int crypt_utils::get_certificate(const std::string& container, std::string& certificate_hex) {
    log_write(LOG_DEBUG, "---> calling get_certificate(container=%s)", container.c_str());
    certificate_hex.clear();
    int rc;
    {
        // The certificate buffer is released without a line.
        key_session session("crypt_utils::get_certificate", kCertificate.key, {NULL, "hKey", "hProv"});
        rc = certificate_steps(session, container, certificate_hex);
    }
    log_write(LOG_DEBUG, "<--- closing get_certificate(), rc=%d|0x%08X", rc, static_cast<unsigned>(rc));
    return rc;
}

void crypt_utils::enum_containers(container_list& containers) {
    const char* func = "crypt_utils::enum_containers";
    HCRYPTPROV prov = 0;
    log_write(LOG_DEBUG, "---> calling enum_containers()");
    if (!CryptAcquireContextA(&prov, NULL, NULL, kProviderType, CRYPT_VERIFYCONTEXT)) {
        fail(kEnumContainers.acquire, last_error(), func);
    } else {
        DWORD size = 0;
        if (!CryptGetProvParam(prov, PP_ENUMCONTAINERS, NULL, &size, CRYPT_FIRST | kEnumUniqueNames)) {
            fail(kEnumContainers.size, last_error(), func);
        } else if (BYTE* names = static_cast<BYTE*>(calloc(size ? size : 1, 1))) {
            try {
                std::string subject;
                DWORD length = size;
                DWORD flags = CRYPT_FIRST | kEnumUniqueNames;
                while (CryptGetProvParam(prov, PP_ENUMCONTAINERS, names, &length, flags)) {
                    std::string name(reinterpret_cast<const char*>(names),
                                     strnlen(reinterpret_cast<const char*>(names), size));
                    if (get_subject_name(name, subject) == RC_OK) containers.push_back(container_entry(name, subject));
                    // Every query is offered the whole buffer, whatever the last name's length.
                    length = size;
                    flags = kEnumUniqueNames;
                }
            } catch (...) {
                // Memory ran out: the entries appended so far stay.
            }
            free(names);
        }
        CryptReleaseContext(prov, 0);
    }
    log_write(LOG_DEBUG, "<--- closing enum_containers()");
}

void crypt_utils::get_container_from_reader(const std::string& reader, std::string& container) {
    const char* func = "crypt_utils::get_container_from_reader";
    HCRYPTPROV prov = 0;
    log_write(LOG_DEBUG, "---> calling get_container_from_reader(reader=%s)", reader.c_str());
    container.clear();
    std::string name;
    try {
        name = "\\\\.\\" + reader;
    } catch (...) {
        log_write(LOG_DEBUG, "---> closing get_container_from_reader()");
        return;
    }
    if (CryptAcquireContextA(&prov, name.c_str(), NULL, kProviderType, CRYPT_SILENT)) {
        DWORD length = 0;
        if (!CryptGetProvParam(prov, PP_UNIQUE_CONTAINER, NULL, &length, 0)) {
            fail(kReader.name_length, last_error(), func);
        } else if (BYTE* buffer = static_cast<BYTE*>(malloc(length ? length : 1))) {
            if (CryptGetProvParam(prov, PP_UNIQUE_CONTAINER, buffer, &length, 0)) {
                assign(container, buffer, strnlen(reinterpret_cast<const char*>(buffer), length));
            } else {
                fail(kReader.name, last_error(), func);
            }
            free(buffer);
        }
        CryptReleaseContext(prov, 0);
    } else {
        fail(kReader.acquire, last_error(), func);
    }
    log_write(LOG_DEBUG, "---> closing get_container_from_reader()");
}
