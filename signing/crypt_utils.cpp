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
const DWORD kEnumUniqueNames = 8;          // the provider's flag for enumerating unique names
const char kProbeText[] = "verification string";

// One failing call site: its text (with code, line and function) and its fixed number.
struct site {
    const char* text;
    int line;
};

int last_error() { return static_cast<int>(GetLastError()); }

int fail(const site& s, int rc, const char* func) {
    log_write(LOG_ERROR, s.text, static_cast<unsigned>(rc), s.line, func);
    return rc;
}

int alloc_failed(const char* text, int line, const char* func) {
    log_write(LOG_ERROR, text, line, func);
    return RC_ALLOC_ERROR;
}

void log_release(const char* resource) { log_write(LOG_DEBUG, "            - %s", resource); }

// Releases one resource of the clean-up block when it was obtained, with its line (none for a
// null word).
template <class Handle, class Release>
void release_one(Handle& handle, const char* word, Release how) {
    if (!handle) return;
    if (word) log_release(word);
    how(handle);
    handle = Handle();
}
void release_buffer(BYTE*& p, const char* word) { release_one(p, word, [](BYTE* b) { free(b); }); }
void release_key(HCRYPTKEY& k, const char* word) { release_one(k, word, [](HCRYPTKEY h) { CryptDestroyKey(h); }); }
void release_context(HCRYPTPROV& p, const char* word) {
    release_one(p, word, [](HCRYPTPROV h) { CryptReleaseContext(h, 0); });
}
void release_certificate(PCCERT_CONTEXT& c, const char* word) {
    release_one(c, word, [](PCCERT_CONTEXT h) { CertFreeCertificateContext(h); });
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

// The user key: the exchange key, else the signature key. Only the second failure is reported.
int get_user_key(HCRYPTPROV prov, const site& s, const char* func, HCRYPTKEY& key, DWORD& key_spec) {
    key_spec = AT_KEYEXCHANGE;
    if (CryptGetUserKey(prov, AT_KEYEXCHANGE, &key)) return RC_OK;
    key_spec = AT_SIGNATURE;
    if (CryptGetUserKey(prov, AT_SIGNATURE, &key)) return RC_OK;
    key = 0;
    return fail(s, last_error(), func);
}

// The container's context and its user key: the first two steps of every operation on a key.
int acquire_key(const std::string& container, DWORD flags, const site& acquire_site, const site& key_site,
                const char* func, HCRYPTPROV& prov, HCRYPTKEY& key, DWORD& key_spec) {
    if (!CryptAcquireContextA(&prov, container.c_str(), NULL, kProviderType, flags)) {
        prov = 0;
        return fail(acquire_site, last_error(), func);
    }
    return get_user_key(prov, key_site, func, key, key_spec);
}

struct certificate_sites {
    site length;
    const char* alloc_text;
    int alloc_line;
    site read;
};

// The key's certificate: a length query, a buffer, the bytes.
int read_certificate(HCRYPTKEY key, const certificate_sites& s, const char* func, BYTE*& buffer, DWORD& length) {
    length = 0;
    if (!CryptGetKeyParam(key, KP_CERTIFICATE, NULL, &length, 0)) return fail(s.length, last_error(), func);
    buffer = static_cast<BYTE*>(malloc(length ? length : 1));
    if (!buffer) return alloc_failed(s.alloc_text, s.alloc_line, func);
    if (!CryptGetKeyParam(key, KP_CERTIFICATE, buffer, &length, 0)) return fail(s.read, last_error(), func);
    return RC_OK;
}

DWORD pin_param(DWORD key_spec) { return key_spec == AT_KEYEXCHANGE ? PP_KEYEXCHANGE_PIN : PP_SIGNATURE_PIN; }

CMSG_SIGNER_ENCODE_INFO signer_record(PCCERT_CONTEXT cert_context, HCRYPTPROV prov, DWORD key_spec) {
    CMSG_SIGNER_ENCODE_INFO signer;
    memset(&signer, 0, sizeof signer);
    signer.cbSize = sizeof signer;
    signer.pCertInfo = cert_context->pCertInfo;
    signer.hCryptProv = prov;
    signer.dwKeySpec = key_spec;
    signer.HashAlgorithm.pszObjId = const_cast<LPSTR>(kHashOid);
    return signer;
}

// What sign and add_signature obtain, and their common first steps: the context (silent only
// with a PIN), the key, the certificate, its context and the PIN.
struct signer_call {
    const char* func;
    HCRYPTPROV prov = 0;
    HCRYPTKEY key = 0;
    DWORD key_spec = 0;
    BYTE* cert_data = NULL;
    DWORD cert_length = 0;
    PCCERT_CONTEXT cert_context = NULL;
    HCRYPTMSG msg = NULL;
    BYTE* encoded_blob = NULL;

    explicit signer_call(const char* f) : func(f) {}

    struct lines {
        int context, key, cert_length, cert_buffer, cert, cert_context, pin_exchange, pin_signature;
    };

    int open(const std::string& container, const std::string& pin, const lines& at) {
        int rc = acquire_key(container, pin.empty() ? 0 : CRYPT_SILENT,
                             {" CryptAcquireContext() error, code: 0x%08X, line: %d, func: %s", at.context},
                             {" CryptGetUserKey() error, code: 0x%08X, line: %d, func: %s", at.key}, func, prov, key,
                             key_spec);
        if (rc != RC_OK) return rc;
        const certificate_sites cert_sites = {
            {" CryptGetKeyParam(KP_CERTIFICATE len) error, code: 0x%08X, line: %d, func: %s", at.cert_length},
            " error malloc, line: %d, func: %s", at.cert_buffer,
            {" CryptGetKeyParam(KP_CERTIFICATE) error, code: 0x%08X, line: %d, func: %s", at.cert}};
        rc = read_certificate(key, cert_sites, func, cert_data, cert_length);
        if (rc != RC_OK) return rc;
        cert_context = CertCreateCertificateContext(kEncoding, cert_data, cert_length);
        if (!cert_context) {
            return fail({" CertCreateCertificateContext() error, code: 0x%08X, line: %d, func: %s", at.cert_context},
                        last_error(), func);
        }
        if (!pin.empty()) {
            if (!CryptSetProvParam(prov, pin_param(key_spec), reinterpret_cast<const BYTE*>(pin.c_str()), 0)) {
                if (key_spec == AT_KEYEXCHANGE)
                    return fail({" CryptSetProvParam(PP_KEYEXCHANGE_PIN) error, code: 0x%08X, line: %d, func: %s",
                                 at.pin_exchange},
                                last_error(), func);
                return fail({" CryptSetProvParam(PP_SIGNATURE_PIN) error, code: 0x%08X, line: %d, func: %s",
                             at.pin_signature},
                            last_error(), func);
            }
            log_write(LOG_DEBUG, "pin-code set, signing...");
        }
        return RC_OK;
    }

    // The clean-up block: the key is destroyed without a line of its own, before the context.
    void release() {
        log_write(LOG_DEBUG, "clean up:");
        release_buffer(encoded_blob, "encoded_blob");
        release_one(msg, "msg", [](HCRYPTMSG m) { CryptMsgClose(m); });
        release_certificate(cert_context, "cert_context");
        release_buffer(cert_data, "cert_data");
        release_key(key, NULL);
        release_context(prov, "prov");
    }
};

// Arguments of verify and verify_cosigned: a signature always, the data when detached.
bool bad_arguments(const char* data, int data_length, const char* signature, int signature_length,
                   bool is_detached) {
    return (is_detached && (!data || data_length == 0)) || !signature || signature_length == 0;
}

}  // namespace

int crypt_utils::login(const std::string& container, const std::string& pin, std::string& certificate) {
    const char* func = "crypt_utils::login";
    int rc = RC_OK;
    HCRYPTPROV prov = 0;
    HCRYPTKEY key = 0;
    DWORD key_spec = 0;
    HCRYPTHASH hash = 0;
    BYTE* cert_blob = NULL;
    DWORD cert_length = 0;

    log_write(LOG_DEBUG, "---> calling login(container=%s)", container.c_str());
    certificate.clear();
    do {
        rc = acquire_key(container, CRYPT_SILENT, {"CryptAcquireContext() error, code: 0x%08X, line: %d, func: %s", 37},
                         {" CryptGetUserKey error, code: 0x%08X, line: %d, func: %s", 44}, func, prov, key, key_spec);
        if (rc != RC_OK) break;
        if (!CryptSetProvParam(prov, pin_param(key_spec), reinterpret_cast<const BYTE*>(pin.c_str()), 0)) {
            rc = fail({" CryptSetProvParam() error, code: 0x%08X, line: %d, func: %s",
                       key_spec == AT_KEYEXCHANGE ? 63 : 53},
                      last_error(), func);
            break;
        }
        const certificate_sites cert_sites = {
            {" CryptGetKeyParam(KP_CERTIFICATE, NULL) error, code: 0x%08X, line: %d, func: %s", 74},
            " error malloc, line: %d, func: %s", 80,
            {" CryptGetKeyParam(pbCert) error, code: 0x%08X, line: %d, func: %s", 91}};
        rc = read_certificate(key, cert_sites, func, cert_blob, cert_length);
        if (rc != RC_OK) break;
        if (!assign(certificate, cert_blob, cert_length)) {
            rc = RC_ALLOC_ERROR;
            break;
        }
        if (!CryptCreateHash(prov, kHashAlgorithm, 0, 0, &hash)) {
            hash = 0;
            rc = fail({" CryptCreateHash() error, code: 0x%08X, line: %d, func: %s", 115}, last_error(), func);
            break;
        }
        // The probe text with its terminating zero.
        if (!CryptHashData(hash, reinterpret_cast<const BYTE*>(kProbeText), sizeof kProbeText, 0)) {
            rc = fail({" CryptHashData() error, code: 0x%08X, line: %d, func: %s", 124}, last_error(), func);
            break;
        }
        // Only the signature's length is asked for: the provider checks the PIN for it.
        SetLastError(0);
        DWORD signature_length = 0;
        if (CryptSignHashA(hash, key_spec, NULL, 0, NULL, &signature_length)) {
            log_write(LOG_INFO, "verification success, pin-code correct");
            rc = RC_OK;
            break;
        }
        rc = last_error();
        if (static_cast<DWORD>(rc) == static_cast<DWORD>(SCARD_W_WRONG_CHV))
            log_write(LOG_ERROR, "INCORRECT PASSWORD!");
        else if (static_cast<DWORD>(rc) == static_cast<DWORD>(SCARD_W_CHV_BLOCKED))
            log_write(LOG_ERROR, "CARD WAS BLOCKED!");
        else
            fail({"CryptSignHash() error, code: 0x%08X, line: %d, func: %s", 140}, rc, func);
    } while (false);

    log_write(LOG_DEBUG, "clean up:");
    release_buffer(cert_blob, "cert_blob");
    release_one(hash, "hash", [](HCRYPTHASH h) { CryptDestroyHash(h); });
    release_key(key, "key");
    release_context(prov, "prov");
    log_write(LOG_DEBUG, "<--- closing login(). rc=%d|0x%08X", rc, static_cast<unsigned>(rc));
    return rc;
}

int crypt_utils::sign(const std::string& container, const std::string& pin, const char* data, int data_length,
                      bool is_detached, std::string& signature) {
    signer_call call("crypt_utils::sign");
    const DWORD flags = is_detached ? CMSG_DETACHED_FLAG : 0;
    int rc = RC_OK;

    log_write(LOG_DEBUG, "---> calling sign(container=%s)", container.c_str());
    log_write(LOG_DEBUG, "is_detached=%d", is_detached ? 1 : 0);
    log_write(LOG_DEBUG, "data_length=%d [bytes]", data_length);
    signature.clear();
    do {
        rc = call.open(container, pin, {215, 222, 237, 242, 253, 261, 272, 285});
        if (rc != RC_OK) break;

        CMSG_SIGNER_ENCODE_INFO signer = signer_record(call.cert_context, call.prov, call.key_spec);
        CERT_BLOB certificate = {call.cert_context->cbCertEncoded, call.cert_context->pbCertEncoded};
        CMSG_SIGNED_ENCODE_INFO signed_info;
        memset(&signed_info, 0, sizeof signed_info);
        signed_info.cbSize = sizeof signed_info;
        signed_info.cSigners = 1;
        signed_info.rgSigners = &signer;
        signed_info.cCertEncoded = 1;
        signed_info.rgCertEncoded = &certificate;

        DWORD length = CryptMsgCalculateEncodedLength(kEncoding, flags, CMSG_SIGNED, &signed_info, NULL,
                                                      static_cast<DWORD>(data_length));
        if (length == 0) {
            rc = last_error();
            if (static_cast<DWORD>(rc) == static_cast<DWORD>(SCARD_W_WRONG_CHV))
                log_write(LOG_ERROR, "INCORRECT PASSWORD!");
            else if (static_cast<DWORD>(rc) == static_cast<DWORD>(SCARD_W_CHV_BLOCKED))
                log_write(LOG_ERROR, " CARD WAS BLOCKED!");
            else
                fail({" CryptMsgCalculateEncodedLength() error, code: 0x%08X, line: %d, func: %s", 334}, rc,
                     call.func);
            break;
        }
        log_write(LOG_DEBUG, "signature length: %d [bytes]", static_cast<int>(length));
        call.encoded_blob = static_cast<BYTE*>(malloc(length));
        if (!call.encoded_blob) {
            rc = alloc_failed(" error alloc, line: %d, func: %s", 341, call.func);
            break;
        }
        call.msg = CryptMsgOpenToEncode(kEncoding, flags, CMSG_SIGNED, &signed_info, NULL, NULL);
        if (!call.msg) {
            rc = fail({" CryptMsgOpenToEncode(CMSG_SIGNED) error, code: 0x%08X, line: %d, func: %s", 355},
                      last_error(), call.func);
            break;
        }
        if (!CryptMsgUpdate(call.msg, reinterpret_cast<const BYTE*>(data), static_cast<DWORD>(data_length), TRUE)) {
            rc = fail({" CryptMsgUpdate(DATA) error, code: 0x%08X, line: %d, func: %s", 364}, last_error(),
                      call.func);
            break;
        }
        if (!CryptMsgGetParam(call.msg, CMSG_CONTENT_PARAM, 0, call.encoded_blob, &length)) {
            rc = fail({" CryptMsgGetParam(CMSG_CONTENT_PARAM) error, code: 0x%08X, line: %d, func: %s", 374},
                      last_error(), call.func);
            break;
        }
        log_write(LOG_DEBUG, "signature created successfully!");
        rc = assign(signature, call.encoded_blob, length) ? RC_OK : RC_ALLOC_ERROR;
    } while (false);

    call.release();
    log_write(LOG_DEBUG, "<--- closing sign(), ret_code=%d|0x%08X", rc, static_cast<unsigned>(rc));
    return rc;
}

int crypt_utils::add_signature(const std::string& container, const std::string& pin, const char* message,
                               int message_length, std::string& cosigned) {
    signer_call call("crypt_utils::add_signature");
    int rc = RC_OK;

    log_write(LOG_DEBUG, "---> calling add_signature()");
    log_write(LOG_DEBUG, "message_length=%d [bytes]", message_length);
    cosigned.clear();
    do {
        rc = call.open(container, pin, {459, 466, 481, 486, 497, 505, 516, 529});
        if (rc != RC_OK) break;

        call.msg = CryptMsgOpenToDecode(kEncoding, 0, 0, 0, NULL, NULL);
        if (!call.msg) {
            rc = fail({" CryptMsgOpenToDecode(CMSG_CTRL_ADD_SIGNER) error, code: 0x%08X, line: %d, func: %s", 547},
                      last_error(), call.func);
            break;
        }
        if (!CryptMsgUpdate(call.msg, reinterpret_cast<const BYTE*>(message), static_cast<DWORD>(message_length),
                            TRUE)) {
            rc = fail({" CryptMsgUpdate(PREVIOUS_SIGNATURE_BLOB) error, code: 0x%08X, line: %d, func: %s", 558},
                      last_error(), call.func);
            break;
        }
        CMSG_SIGNER_ENCODE_INFO signer = signer_record(call.cert_context, call.prov, call.key_spec);
        if (!CryptMsgControl(call.msg, 0, CMSG_CTRL_ADD_SIGNER, &signer)) {
            rc = fail({" CryptMsgControl(CMSG_CTRL_ADD_SIGNER) error, code: 0x%08X, line: %d, func: %s", 583},
                      last_error(), call.func);
            break;
        }
        CERT_BLOB certificate = {call.cert_length, call.cert_data};
        if (!CryptMsgControl(call.msg, 0, CMSG_CTRL_ADD_CERT, &certificate)) {
            rc = fail({" CryptMsgControl(CMSG_CTRL_ADD_CERT) error, code: 0x%08X, line: %d, func: %s", 598},
                      last_error(), call.func);
            break;
        }
        DWORD length = 0;
        if (!CryptMsgGetParam(call.msg, CMSG_ENCODED_MESSAGE, 0, NULL, &length)) {
            rc = fail({" CryptMsgGetParam(CMSG_ENCODED_MESSAGE, cosign length) error, code: 0x%08X, line: %d, "
                       "func: %s",
                       610},
                      last_error(), call.func);
            break;
        }
        call.encoded_blob = static_cast<BYTE*>(malloc(length ? length : 1));
        if (!call.encoded_blob) {
            rc = alloc_failed(" error alloc, line: %d, func: %s", 616, call.func);
            break;
        }
        if (!CryptMsgGetParam(call.msg, CMSG_ENCODED_MESSAGE, 0, call.encoded_blob, &length)) {
            rc = fail({" CryptMsgGetParam(CMSG_ENCODED_MESSAGE) error, code: 0x%08X, line: %d, func: %s", 629},
                      last_error(), call.func);
            break;
        }
        log_write(LOG_DEBUG, "signature added successfully!");
        rc = assign(cosigned, call.encoded_blob, length) ? RC_OK : RC_ALLOC_ERROR;
    } while (false);

    call.release();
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
        rc = fail({" verify() error, code: 0x%08X, line: %d, func: %s", 691}, RC_BAD_ARGUMENTS, func);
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
            ok = CryptVerifyDetachedMessageSignature(&para, 0, reinterpret_cast<const BYTE*>(signature),
                                                     static_cast<DWORD>(signature_length), 1, parts, part_lengths,
                                                     NULL);
        } else {
            call = "CryptVerifyMessageSignature";
            ok = CryptVerifyMessageSignature(&para, 0, reinterpret_cast<const BYTE*>(signature),
                                             static_cast<DWORD>(signature_length), NULL, NULL, NULL);
        }
        if (ok) {
            log_write(LOG_DEBUG, "SIGNATURE IS VALID");
        } else {
            rc = last_error();
            log_write(LOG_ERROR, " %s() error, code: 0x%08X, line: %d, func: %s", call, static_cast<unsigned>(rc), 717,
                      func);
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
        rc = fail({" verify() error, code: 0x%08X, line: %d, func: %s", 745}, RC_BAD_ARGUMENTS, func);
    } else {
        LONG count = CryptGetMessageSignerCount(kEncoding, reinterpret_cast<const BYTE*>(signature),
                                                static_cast<DWORD>(signature_length));
        if (count == -1) {
            rc = fail({" CryptGetMessageSignerCount() error, code: 0x%08X, line: %d, func: %s", 755}, last_error(),
                      func);
        } else {
            log_write(LOG_DEBUG, "signature count = %d", static_cast<int>(count));
        }
    }
    log_write(LOG_DEBUG, "<--- closing verify_cosigned(), rc=%d|0x%08X", rc, static_cast<unsigned>(rc));
    return rc;
}

int crypt_utils::get_subject_name(const std::string& container, std::string& subject) {
    const char* func = "crypt_utils::get_subject_name";
    int rc = RC_OK;
    HCRYPTPROV prov = 0;
    HCRYPTKEY key = 0;
    DWORD key_spec = 0;
    BYTE* cert_blob = NULL;
    DWORD cert_length = 0;
    PCCERT_CONTEXT cert_context = NULL;
    char name[256];

    log_write(LOG_DEBUG, "---> calling get_subject_name(container=%s)", container.c_str());
    subject.clear();
    memset(name, 0, sizeof name);
    do {
        rc = acquire_key(container, CRYPT_SILENT, {" CryptAcquireContext error, code: 0x%08X, line: %d, func: %s", 835},
                         {" CryptGetUserKey() error, code: 0x%08X, line: %d, func: %s", 842}, func, prov, key,
                         key_spec);
        if (rc != RC_OK) break;
        const certificate_sites cert_sites = {
            {" CryptGetKeyParam error, code: 0x%08X, line: %d, func: %s", 853},
            " error alloc, line: %d, func: %s", 859,
            {" CryptGetKeyParam() error, code: 0x%08X, line: %d, func: %s", 870}};
        rc = read_certificate(key, cert_sites, func, cert_blob, cert_length);
        if (rc != RC_OK) break;
        cert_context = CertCreateCertificateContext(kEncoding, cert_blob, cert_length);
        if (!cert_context) {
            rc = fail({" CertCreateCertificateContext() error, code: 0x%08X, line: %d, func: %s", 878}, last_error(),
                      func);
            break;
        }
        CertGetNameStringA(cert_context, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, NULL, name, sizeof name);
        name[sizeof name - 1] = '\0';
        try {
            subject = name;
            if (is_utf8(subject.c_str())) subject = utf8_to_ansi(subject);
        } catch (...) {
            subject.clear();
            rc = RC_ALLOC_ERROR;
            break;
        }
        log_write(LOG_DEBUG, "Subject name: %s", subject.c_str());
        rc = RC_OK;
    } while (false);

    log_write(LOG_DEBUG, "clean up:");
    release_certificate(cert_context, "cert_context");
    release_buffer(cert_blob, "cert_blob");
    release_key(key, "key");
    release_context(prov, "prov");
    log_write(LOG_DEBUG, "<--- closing get_subject_name(), rc=%d|0x%08X", rc, static_cast<unsigned>(rc));
    return rc;
}

int crypt_utils::get_certificate(const std::string& container, std::string& certificate_hex) {
    const char* func = "crypt_utils::get_certificate";
    int rc = RC_OK;
    HCRYPTPROV prov = 0;
    HCRYPTKEY key = 0;
    DWORD key_spec = 0;
    BYTE* cert_blob = NULL;
    DWORD cert_length = 0;
    char* text = NULL;

    log_write(LOG_DEBUG, "---> calling get_certificate(container=%s)", container.c_str());
    certificate_hex.clear();
    do {
        rc = acquire_key(container, CRYPT_SILENT,
                         {" CryptAcquireContext() error, code: 0x%08X, line: %d, func: %s", 943},
                         {" CryptGetUserKey() error, code: 0x%08X, line: %d, func: %s", 950}, func, prov, key,
                         key_spec);
        if (rc != RC_OK) break;
        const certificate_sites cert_sites = {
            {" CryptGetKeyParam(KP_CERTIFICATE, NULL) error, code: 0x%08X, line: %d, func: %s", 961},
            " error alloc, line: %d, func: %s", 967,
            {" CryptGetKeyParam() error, code: 0x%08X, line: %d, func: %s", 978}};
        rc = read_certificate(key, cert_sites, func, cert_blob, cert_length);
        if (rc != RC_OK) break;
        text = static_cast<char*>(malloc(size_t{cert_length} * 2 + 1));
        if (!text) {
            rc = alloc_failed(" error alloc, line: %d, func: %s", 984, func);
            break;
        }
        static const char digits[] = "0123456789ABCDEF";
        for (DWORD i = 0; i < cert_length; ++i) {
            text[2 * i] = digits[cert_blob[i] >> 4];
            text[2 * i + 1] = digits[cert_blob[i] & 0x0F];
        }
        text[size_t{cert_length} * 2] = '\0';
        rc = assign(certificate_hex, text, size_t{cert_length} * 2) ? RC_OK : RC_ALLOC_ERROR;
    } while (false);

    log_write(LOG_DEBUG, "clean up:");
    release_buffer(cert_blob, NULL);
    free(text);
    release_key(key, "hKey");
    release_context(prov, "hProv");
    log_write(LOG_DEBUG, "<--- closing get_certificate(), rc=%d|0x%08X", rc, static_cast<unsigned>(rc));
    return rc;
}

void crypt_utils::enum_containers(container_list& containers) {
    const char* func = "crypt_utils::enum_containers";
    HCRYPTPROV prov = 0;
    log_write(LOG_DEBUG, "---> calling enum_containers()");
    if (!CryptAcquireContextA(&prov, NULL, NULL, kProviderType, CRYPT_VERIFYCONTEXT)) {
        fail({"CryptAcquireContext(NULL) error, code: 0x%08X, line: %d, func: %s", 1029}, last_error(), func);
    } else {
        DWORD size = 0;
        if (!CryptGetProvParam(prov, PP_ENUMCONTAINERS, NULL, &size, CRYPT_FIRST | kEnumUniqueNames)) {
            fail({"CryptGetProvParam(PP_ENUMCONTAINERS) error, code: 0x%08X, line: %d, func: %s", 1051}, last_error(),
                 func);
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
            fail({"CryptGetProvParam(PP_UNIQUE_CONTAINER, NULL) error, code: 0x%08X, line: %d, func: %s", 1092},
                 last_error(), func);
        } else if (BYTE* buffer = static_cast<BYTE*>(malloc(length ? length : 1))) {
            if (CryptGetProvParam(prov, PP_UNIQUE_CONTAINER, buffer, &length, 0)) {
                assign(container, buffer, strnlen(reinterpret_cast<const char*>(buffer), length));
            } else {
                fail({"CryptGetProvParam(PP_UNIQUE_CONTAINER) error, code: 0x%08X, line: %d, func: %s", 1100},
                     last_error(), func);
            }
            free(buffer);
        }
        CryptReleaseContext(prov, 0);
    } else {
        fail({"CryptAcquireContext() error, code: 0x%08X, line: %d, func: %s", 1086}, last_error(), func);
    }
    log_write(LOG_DEBUG, "---> closing get_container_from_reader()");
}
