// A private key store in a temporary folder, cspadmin runs, and GOST checks with OpenSSL.
#ifndef TESTS_PROVIDER_FIXTURE_H
#define TESTS_PROVIDER_FIXTURE_H

#include <wincrypt.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace provider_test {

using testing_support::ScopedEnv;

using Bytes = std::vector<unsigned char>;

struct ToolRun {
    int status = -1;  // exit code
    std::string output;  // stdout and stderr
};

// Runs cspadmin with the arguments (UTF-8), no standard input.
ToolRun cspadmin(const std::vector<std::string>& args);

// UTF-8 text in code page 1251, as the library hands names to the provider.
std::string cp1251(const std::string& utf8);

// An executable shell script in the store's folder.
std::string write_script(const std::string& dir, const std::string& name, const std::string& body);

// Verifies a CryptSignHashA signature (CryptoAPI byte order) over the data with the
// certificate's public key, through OpenSSL and its GOST engine.
bool verify_signature(const Bytes& cert_der, const Bytes& signature, const std::string& data);

// Opens the container, reads the key's certificate, signs the data's hash; the last error
// when a call fails (0 on success).
struct Signed {
    DWORD error = 0;
    Bytes cert;
    Bytes signature;
};
Signed sign_with(const std::string& container_ansi, DWORD flags, const char* pin, const std::string& data,
                 DWORD key_spec = AT_KEYEXCHANGE);

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes a container with cspadmin; fails the test when it cannot.
    void create(const std::string& name_utf8, const std::string& pin, const std::vector<std::string>& more = {});

    std::string m_root;  // the store's root, a private folder
    std::unique_ptr<testing_support::TempDir> m_dir;
    std::vector<testing_support::ScopedEnv> m_env;  // restored after each test
};

// Every name of one enumeration as the library makes it: one size query with CRYPT_FIRST, then
// each name into a buffer of that size, in the form the flags ask for (CRYPT_UNIQUE, CRYPT_FQCN or
// none). The size query's answer goes to size_out.
std::vector<std::string> enumerate(DWORD form, DWORD* size_out = nullptr);

}  // namespace provider_test

#endif
