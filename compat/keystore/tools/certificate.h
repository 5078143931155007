// Keys and self-signed certificates for cspadmin.
#ifndef COMPAT_CRYPT_TOOLS_CERTIFICATE_H
#define COMPAT_CRYPT_TOOLS_CERTIFICATE_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

namespace cspadmin {

// A fresh GOST R 34.10-2001 key with the parameter set ("A", "B", "C", "XA", "XB").
EVP_PKEY* generate_key(const std::string& paramset, std::string& error);

// A self-signed certificate signed with GOST R 34.11-94. The subject is UTF-8: "CN=..., O=..."
// (a comma inside a value written "\,"), or plain text taken as the common name.
X509* self_signed(EVP_PKEY* key, const std::string& subject, bool exchange, int days, std::string& error);

// A private key from a PKCS#8 file (PEM or DER, not encrypted) and a certificate (PEM or DER).
EVP_PKEY* read_private_key(const std::string& path, std::string& error);
X509* read_certificate(const std::string& path, std::string& error);

// The subject as one UTF-8 line.
std::string subject_line(X509* cert);

}  // namespace cspadmin

#endif
