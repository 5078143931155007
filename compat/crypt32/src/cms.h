// CMS SignedData as CryptoAPI writes it, read and built at the level of DER elements: parts that are
// not rebuilt keep their exact bytes, so adding a signer leaves the others (and their order) alone.
#ifndef COMPAT_CRYPT_MESSAGES_CMS_H
#define COMPAT_CRYPT_MESSAGES_CMS_H

#include "der.h"
#include "gostcsp/seam.h"

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

namespace gostcsp {
// Internal to the message service.
namespace msg {

struct SignerView {
    der::Span whole;
    der::Span issuer;  // whole Name, when identified by issuer and serial number
    der::Span serial;  // INTEGER value
    der::Span key_id;  // subjectKeyIdentifier, when identified by it
    der::Span digest_oid;
    der::Span signed_attrs;  // whole [0] element, or empty
    der::Span signature;
};

struct SignedView {
    der::Span message;  // the whole ContentInfo
    der::Span version;  // whole INTEGER
    std::vector<der::Span> digest_algs;  // whole AlgorithmIdentifiers
    der::Span encap;  // whole EncapsulatedContentInfo
    der::Span content_type;  // OID value
    bool has_content = false;
    der::Span content;
    bool has_certs = false;
    std::vector<der::Span> certs;  // whole certificates
    der::Span crls;  // whole [1] element, or empty
    std::vector<SignerView> signers;
};

// Reads a ContentInfo holding SignedData that fills the whole span: 0 or a code.
DWORD parse_signed(der::Span message, SignedView& out);
// The same for DER or BER input: BER is turned into DER in `normalized` (empty for DER input), and the
// view then points into it.
DWORD decode_signed(der::Span message, der::Bytes& normalized, SignedView& out);

struct EvpKeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, EvpKeyFree>;

struct Attribute {
    der::Bytes oid;  // value octets
    std::vector<der::Bytes> values;
};

// A signer record copied out of the caller's structures, with its private key.
struct Signer {
    der::Bytes issuer;  // whole Name
    der::Bytes serial;  // INTEGER value, big-endian
    der::Bytes digest_alg;  // whole AlgorithmIdentifier
    const EVP_MD* md = nullptr;
    KeyPtr key;
    std::vector<Attribute> auth;
    std::vector<Attribute> unauth;
};

// Copies and checks a signer record and takes the private key of its context (the use of the key
// that checks the PIN). 0 or a code.
DWORD load_signer(const CMSG_SIGNER_ENCODE_INFO* info, Signer& out);

// The encoded SignerInfo over the content. 0 or a code.
DWORD sign_content(const Signer& s, const der::Bytes& content_type, der::Span content, der::Bytes& out);
// An upper bound of the SignerInfo's size.
size_t signer_info_bound(const Signer& s, const der::Bytes& content_type);

// The pieces of a SignedData, each a whole element (or empty); content given apart.
struct SignedParts {
    der::Bytes version;
    der::Bytes digest_algs;  // whole SET
    der::Bytes encap;  // whole EncapsulatedContentInfo
    der::Bytes certs;  // whole [0], or empty
    der::Bytes crls;  // whole [1], or empty
    der::Bytes signers;  // whole SET
};
der::Bytes content_info(const SignedParts& parts);

// EncapsulatedContentInfo with the content, or without it (detached).
der::Bytes encap_content(const der::Bytes& content_type, const uint8_t* content, size_t length, bool detached);
size_t encap_size(const der::Bytes& content_type, size_t length, bool detached);
size_t content_info_size(size_t signed_data_value_size);
size_t element_size(size_t value_size);

// Checks signer `index` of a message over the content: 0 or a code. The signer's certificate
// (the bytes in the message) in *cert when asked for.
DWORD verify_signer(const SignedView& m, DWORD index, der::Span content, der::Span* cert);

// Digest named by an OID's value octets, or null.
const EVP_MD* digest_by_oid(der::Span oid);

// Where signers' private keys come from: the provider, unless a test chose another source.
KeySource& key_source();

}  // namespace msg
}  // namespace gostcsp

#endif
