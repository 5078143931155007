// Test helpers: GOST keys and certificates made in-process, files in the private temporary folder, and the
// openssl command line (with the GOST engine) run as a child process.
#ifndef TESTS_CRYPT_MESSAGES_SUPPORT_H
#define TESTS_CRYPT_MESSAGES_SUPPORT_H

#include <wincrypt.h>

#include <openssl/evp.h>

#include "test_support.h"

#include <string>
#include <utility>
#include <vector>

namespace support {

using Bytes = std::vector<uint8_t>;

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// A fresh GOST R 34.10-2001 key with the paramset ("A", "XA"...).
EVP_PKEY* make_gost_key(const char* paramset = "A");

// A self-signed certificate (md_gost94) for the key. Subject entries are (field, UTF-8 value), e.g.
// {"CN", "Иван"}; serial as a number.
Bytes make_certificate(EVP_PKEY* key, const std::vector<std::pair<std::string, std::string>>& subject,
                       long serial = 0x1234, bool with_extensions = true);

// The tests' private folder (tests/support), and whole files as bytes.
using TempDir = testing_support::TempDir;
void write_bytes(const std::string& path, const Bytes& bytes);
Bytes read_bytes(const std::string& path);

void write_pem_key(const std::string& path, EVP_PKEY* key);
void write_pem_cert(const std::string& path, const Bytes& der);

struct Run {
    int status = -1;  // exit code, -1 when it did not run or was killed
    std::string output;  // stdout and stderr
};
// openssl with these arguments (no shell), stdin from /dev/null, output to files in dir.
Run openssl(const TempDir& dir, const std::vector<std::string>& args);

}  // namespace support

#endif
