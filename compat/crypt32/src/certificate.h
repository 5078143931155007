// X.509 certificates as the message service reads them: the spans of the parts a CERT_INFO shows.
#ifndef COMPAT_CRYPT_MESSAGES_CERTIFICATE_H
#define COMPAT_CRYPT_MESSAGES_CERTIFICATE_H

#include "der.h"

namespace gostcsp {
// Internal to the message service.
namespace msg {

struct CertFields {
    struct Extension {
        der::Span oid;
        bool critical = false;
        der::Span value;
    };
    der::Span whole;
    DWORD version = CERT_V1;
    der::Span serial;  // INTEGER value, big-endian
    der::Span sig_alg_oid;
    der::Span sig_alg_params;  // whole element, or empty
    der::Span issuer;  // whole Name
    FILETIME not_before{};
    FILETIME not_after{};
    der::Span subject;  // whole Name
    der::Span key_alg_oid;
    der::Span key_alg_params;
    der::Span key_bits;  // BIT STRING value: unused-bits octet first
    der::Span issuer_uid;
    der::Span subject_uid;
    std::vector<Extension> extensions;
};

// Parses the DER of a certificate that fills the whole span. Returns 0 or a CRYPT_E_ASN1_* code.
DWORD parse_certificate(der::Span bytes, CertFields& out);

// Parses an AlgorithmIdentifier: its OID value and its parameters element (empty when absent).
bool parse_algorithm(const der::Tlv& seq, der::Span& oid, der::Span& params, DWORD& error);

// A new certificate context over a private copy of the bytes: 0, or a CRYPT_E_ASN1_* code.
DWORD create_certificate_context(const BYTE* bytes, DWORD length, PCCERT_CONTEXT& out);

// The parsed parts of a context made here, or null for anything else.
const CertFields* certificate_fields(PCCERT_CONTEXT context);

}  // namespace msg
}  // namespace gostcsp

#endif
