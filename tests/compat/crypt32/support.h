// Test helpers: GOST keys and certificates made in-process, a private temporary folder, and the
// openssl command line (with the GOST engine) run as a child process.
#ifndef TESTS_CRYPT_MESSAGES_SUPPORT_H
#define TESTS_CRYPT_MESSAGES_SUPPORT_H

#include <wincrypt.h>

#include <openssl/evp.h>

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

// A private folder removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const Bytes& bytes) const;
    void write(const std::string& name, const std::string& text) const;
    Bytes read(const std::string& name) const;

private:
    std::string path_;
};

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
