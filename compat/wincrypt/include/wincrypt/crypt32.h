// Message and certificate calls (crypt32): CMS signed messages and X.509 certificates.
//
// Behaviour beyond what Windows documents, chosen here:
// - Messages are written in DER. Decoding also takes BER (indefinite lengths, content in segments, as
//   streaming tools write it): such a message is turned into DER, which CMSG_ENCODED_MESSAGE then gives.
//   Parts already in DER (signers, certificates) keep their bytes either way.
// - Bytes that do not decode: CRYPT_E_ASN1_EOD (cut short), CRYPT_E_ASN1_BADTAG (a tag that does not
//   belong there), CRYPT_E_ASN1_CORRUPT (anything else malformed); a ContentInfo of another type than
//   signedData gives CRYPT_E_INVALID_MSG_TYPE.
// - CMSG_CTRL_ADD_SIGNER on a decoded message without content (a detached signature) fails with
//   CRYPT_E_MSG_ERROR: there is nothing to sign.
// - CMSG_CTRL_ADD_CERT skips a certificate whose bytes equal one already in the message.
// - Length queries: a NULL buffer gives the size; a buffer too small gives ERROR_MORE_DATA and the size.
//   CertGetNameStringA writes as much of the name as fits, NUL-terminated, into a short buffer, returns the
//   full size and sets ERROR_MORE_DATA.
// - CRYPT_VERIFY_MESSAGE_PARA.pfnGetSignerCertificate must be NULL (E_INVALIDARG otherwise): the signer's
//   certificate is taken from the message. No chain, trust or revocation check is made.
// - Streaming (CMSG_STREAM_INFO) is not supported: a non-NULL stream gives E_INVALIDARG. Decoding takes
//   flags 0 only (no detached decoding: CryptVerifyDetachedMessageSignature verifies detached messages).
// - CryptMsgGetParam: CMSG_CONTENT_PARAM of an encoded message is the message itself, of a decoded one the
//   content it carries (empty when detached); parameters other than those below give
//   CRYPT_E_INVALID_MSG_TYPE, an index past the end CRYPT_E_INVALID_INDEX, a message not yet final
//   CRYPT_E_STREAM_MSG_NOT_READY. CryptMsgControl takes ADD_SIGNER and ADD_CERT on decoded messages only
//   (CRYPT_E_CONTROL_TYPE otherwise).
// - The signer's private key is taken (and its PIN checked) by CryptMsgCalculateEncodedLength,
//   CryptMsgOpenToEncode and CMSG_CTRL_ADD_SIGNER; their failures carry the provider's code
//   (SCARD_W_WRONG_CHV, SCARD_W_CHV_BLOCKED, NTE_SILENT_CONTEXT...).
// - A signer record with cAuthAttr > 0 gets contentType and messageDigest added to its attributes, as in
//   CryptoAPI; with none, the signature covers the content itself.
#ifndef COMPAT_CRYPT_WINCRYPT_CRYPT32_H
#define COMPAT_CRYPT_WINCRYPT_CRYPT32_H

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

// Object identifiers.
#define szOID_RSA_data "1.2.840.113549.1.7.1"
#define szOID_RSA_signedData "1.2.840.113549.1.7.2"
#define szOID_RSA_emailAddr "1.2.840.113549.1.9.1"
#define szOID_RSA_contentType "1.2.840.113549.1.9.3"
#define szOID_RSA_messageDigest "1.2.840.113549.1.9.4"
#define szOID_RSA_signingTime "1.2.840.113549.1.9.5"
#define szOID_COMMON_NAME "2.5.4.3"
#define szOID_ORGANIZATION_NAME "2.5.4.10"
#define szOID_ORGANIZATIONAL_UNIT_NAME "2.5.4.11"
#define szOID_SUBJECT_ALT_NAME2 "2.5.29.17"

// Codes of the message service not shared with the provider.
#ifndef CRYPT_E_ATTRIBUTES_MISSING
#define CRYPT_E_ATTRIBUTES_MISSING ((HRESULT)0x8009100FL)
#endif
#ifndef CRYPT_E_STREAM_MSG_NOT_READY
#define CRYPT_E_STREAM_MSG_NOT_READY ((HRESULT)0x80091010L)
#endif

typedef struct _CRYPT_ALGORITHM_IDENTIFIER {
    LPSTR pszObjId;
    CRYPT_OBJID_BLOB Parameters;
} CRYPT_ALGORITHM_IDENTIFIER, *PCRYPT_ALGORITHM_IDENTIFIER;

typedef struct _CRYPT_BIT_BLOB {
    DWORD cbData;
    BYTE* pbData;
    DWORD cUnusedBits;
} CRYPT_BIT_BLOB, *PCRYPT_BIT_BLOB;

typedef struct _CERT_PUBLIC_KEY_INFO {
    CRYPT_ALGORITHM_IDENTIFIER Algorithm;
    CRYPT_BIT_BLOB PublicKey;
} CERT_PUBLIC_KEY_INFO, *PCERT_PUBLIC_KEY_INFO;

typedef struct _CERT_EXTENSION {
    LPSTR pszObjId;
    BOOL fCritical;
    CRYPT_OBJID_BLOB Value;
} CERT_EXTENSION, *PCERT_EXTENSION;

#define CERT_V1 0
#define CERT_V2 1
#define CERT_V3 2

typedef struct _CERT_INFO {
    DWORD dwVersion;
    CRYPT_INTEGER_BLOB SerialNumber;  // little-endian: the INTEGER's bytes in reverse order
    CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
    CERT_NAME_BLOB Issuer;  // DER of the Name
    FILETIME NotBefore;
    FILETIME NotAfter;
    CERT_NAME_BLOB Subject;  // DER of the Name
    CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
    CRYPT_BIT_BLOB IssuerUniqueId;
    CRYPT_BIT_BLOB SubjectUniqueId;
    DWORD cExtension;
    PCERT_EXTENSION rgExtension;
} CERT_INFO, *PCERT_INFO;

typedef struct _CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    PCERT_INFO pCertInfo;
    HCERTSTORE hCertStore;
} CERT_CONTEXT, *PCERT_CONTEXT;
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

typedef struct _CRYPT_ATTRIBUTE {
    LPSTR pszObjId;
    DWORD cValue;
    PCRYPT_ATTR_BLOB rgValue;  // each value DER-encoded
} CRYPT_ATTRIBUTE, *PCRYPT_ATTRIBUTE;

// The signer of a signed message, in its basic form (cbSize = sizeof(CMSG_SIGNER_ENCODE_INFO)).
typedef struct _CMSG_SIGNER_ENCODE_INFO {
    DWORD cbSize;
    PCERT_INFO pCertInfo;  // Issuer and SerialNumber identify the signer
    HCRYPTPROV hCryptProv;
    DWORD dwKeySpec;
    CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
    void* pvHashAuxInfo;
    DWORD cAuthAttr;  // > 0: contentType and messageDigest are added to these
    PCRYPT_ATTRIBUTE rgAuthAttr;
    DWORD cUnauthAttr;
    PCRYPT_ATTRIBUTE rgUnauthAttr;
} CMSG_SIGNER_ENCODE_INFO, *PCMSG_SIGNER_ENCODE_INFO;

typedef struct _CMSG_SIGNED_ENCODE_INFO {
    DWORD cbSize;
    DWORD cSigners;
    PCMSG_SIGNER_ENCODE_INFO rgSigners;
    DWORD cCertEncoded;
    PCERT_BLOB rgCertEncoded;
    DWORD cCrlEncoded;
    PCRL_BLOB rgCrlEncoded;
} CMSG_SIGNED_ENCODE_INFO, *PCMSG_SIGNED_ENCODE_INFO;

typedef BOOL(WINAPI* PFN_CMSG_STREAM_OUTPUT)(const void* pvArg, BYTE* pbData, DWORD cbData, BOOL fFinal);

typedef struct _CMSG_STREAM_INFO {
    DWORD cbContent;
    PFN_CMSG_STREAM_OUTPUT pfnStreamOutput;
    void* pvArg;
} CMSG_STREAM_INFO, *PCMSG_STREAM_INFO;

typedef PCCERT_CONTEXT(WINAPI* PFN_CRYPT_GET_SIGNER_CERTIFICATE)(void* pvGetArg, DWORD dwCertEncodingType,
                                                                 PCERT_INFO pSignerId, HCERTSTORE hMsgCertStore);

typedef struct _CRYPT_VERIFY_MESSAGE_PARA {
    DWORD cbSize;
    DWORD dwMsgAndCertEncodingType;
    HCRYPTPROV_LEGACY hCryptProv;
    PFN_CRYPT_GET_SIGNER_CERTIFICATE pfnGetSignerCertificate;
    void* pvGetArg;
} CRYPT_VERIFY_MESSAGE_PARA, *PCRYPT_VERIFY_MESSAGE_PARA;

// Message types, flags, parameters and controls.
#define CMSG_DATA 1
#define CMSG_SIGNED 2

#define CMSG_DETACHED_FLAG 0x00000004

#define CMSG_TYPE_PARAM 1
#define CMSG_CONTENT_PARAM 2
#define CMSG_INNER_CONTENT_TYPE_PARAM 4
#define CMSG_SIGNER_COUNT_PARAM 5
#define CMSG_CERT_COUNT_PARAM 11
#define CMSG_CERT_PARAM 12
#define CMSG_ENCODED_SIGNER 28
#define CMSG_ENCODED_MESSAGE 29

#define CMSG_CTRL_ADD_SIGNER 6
#define CMSG_CTRL_ADD_CERT 10

// Certificate names.
#define CERT_NAME_EMAIL_TYPE 1
#define CERT_NAME_ATTR_TYPE 3
#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4
#define CERT_NAME_ISSUER_FLAG 0x1

WINCRYPT32API PCCERT_CONTEXT WINAPI CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                                                 DWORD cbCertEncoded) COMPAT_NOEXCEPT;
WINCRYPT32API PCCERT_CONTEXT WINAPI CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext) COMPAT_NOEXCEPT;
WINCRYPT32API BOOL WINAPI CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) COMPAT_NOEXCEPT;
WINCRYPT32API DWORD WINAPI CertGetNameStringA(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags,
                                              void* pvTypePara, LPSTR pszNameString,
                                              DWORD cchNameString) COMPAT_NOEXCEPT;

WINCRYPT32API DWORD WINAPI CryptMsgCalculateEncodedLength(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                                                          const void* pvMsgEncodeInfo, LPSTR pszInnerContentObjID,
                                                          DWORD cbData) COMPAT_NOEXCEPT;
WINCRYPT32API HCRYPTMSG WINAPI CryptMsgOpenToEncode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                                                    const void* pvMsgEncodeInfo, LPSTR pszInnerContentObjID,
                                                    PCMSG_STREAM_INFO pStreamInfo) COMPAT_NOEXCEPT;
WINCRYPT32API HCRYPTMSG WINAPI CryptMsgOpenToDecode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                                                    HCRYPTPROV_LEGACY hCryptProv, PCERT_INFO pRecipientInfo,
                                                    PCMSG_STREAM_INFO pStreamInfo) COMPAT_NOEXCEPT;
WINCRYPT32API BOOL WINAPI CryptMsgUpdate(HCRYPTMSG hCryptMsg, const BYTE* pbData, DWORD cbData,
                                         BOOL fFinal) COMPAT_NOEXCEPT;
WINCRYPT32API BOOL WINAPI CryptMsgGetParam(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex, void* pvData,
                                           DWORD* pcbData) COMPAT_NOEXCEPT;
WINCRYPT32API BOOL WINAPI CryptMsgControl(HCRYPTMSG hCryptMsg, DWORD dwFlags, DWORD dwCtrlType,
                                          const void* pvCtrlPara) COMPAT_NOEXCEPT;
WINCRYPT32API BOOL WINAPI CryptMsgClose(HCRYPTMSG hCryptMsg) COMPAT_NOEXCEPT;

WINCRYPT32API BOOL WINAPI CryptVerifyMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA pVerifyPara, DWORD dwSignerIndex,
                                                      const BYTE* pbSignedBlob, DWORD cbSignedBlob, BYTE* pbDecoded,
                                                      DWORD* pcbDecoded, PCCERT_CONTEXT* ppSignerCert) COMPAT_NOEXCEPT;
WINCRYPT32API BOOL WINAPI CryptVerifyDetachedMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA pVerifyPara,
                                                              DWORD dwSignerIndex, const BYTE* pbDetachedSignBlob,
                                                              DWORD cbDetachedSignBlob, DWORD cToBeSigned,
                                                              const BYTE* rgpbToBeSigned[], DWORD rgcbToBeSigned[],
                                                              PCCERT_CONTEXT* ppSignerCert) COMPAT_NOEXCEPT;
WINCRYPT32API LONG WINAPI CryptGetMessageSignerCount(DWORD dwMsgEncodingType, const BYTE* pbSignedBlob,
                                                     DWORD cbSignedBlob) COMPAT_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
