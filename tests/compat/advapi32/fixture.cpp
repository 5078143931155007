#include "fixture.h"

#include "engine.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/engine.h>
#include <openssl/x509.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace provider_test {

namespace {

// The test's own checks use the process's one GOST engine.
ENGINE* engine() { return gostcsp::gost_engine(); }

}  // namespace

ToolRun cspadmin(const std::vector<std::string>& args) {
    ToolRun r;
    int out[2];
    if (pipe(out) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<char*> argv;
    std::string path = CSPADMIN_PATH;
    argv.push_back(&path[0]);
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return r;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string cp1251(const std::string& utf8) {
    int wide = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::vector<WCHAR> w(static_cast<size_t>(wide));
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), wide);
    int n = WideCharToMultiByte(1251, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(1251, 0, w.data(), wide, &out[0], n, nullptr, nullptr);
    return out;
}

std::string write_script(const std::string& dir, const std::string& name, const std::string& body) {
    std::string path = dir + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0700);
    return path;
}

bool verify_signature(const Bytes& cert_der, const Bytes& signature, const std::string& data) {
    if (!engine()) return false;
    const unsigned char* p = cert_der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(cert_der.size()));
    if (!cert) return false;
    EVP_PKEY* pub = X509_get0_pubkey(cert);
    Bytes sig(signature.rbegin(), signature.rend());  // CryptoAPI's order back to s || r
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    bool ok = pub && EVP_DigestVerifyInit(md, nullptr, EVP_get_digestbyname("md_gost94"), nullptr, pub) == 1 &&
              EVP_DigestVerify(md, sig.data(), sig.size(), reinterpret_cast<const unsigned char*>(data.data()),
                               data.size()) == 1;
    EVP_MD_CTX_free(md);
    X509_free(cert);
    return ok;
}

Signed sign_with(const std::string& container, DWORD flags, const char* pin, const std::string& data, DWORD key_spec) {
    Signed s;
    HCRYPTPROV prov = 0;
    HCRYPTKEY key = 0;
    HCRYPTHASH hash = 0;
    DWORD len = 0;
    auto failed = [&]() {
        s.error = GetLastError();
        if (hash) CryptDestroyHash(hash);
        if (key) CryptDestroyKey(key);
        if (prov) CryptReleaseContext(prov, 0);
        return s;
    };
    if (!CryptAcquireContextA(&prov, container.c_str(), nullptr, PROV_GOST_2001_DH, flags)) return failed();
    if (!CryptGetUserKey(prov, key_spec, &key)) return failed();
    if (pin && !CryptSetProvParam(prov, key_spec == AT_SIGNATURE ? PP_SIGNATURE_PIN : PP_KEYEXCHANGE_PIN,
                                  reinterpret_cast<const BYTE*>(pin), 0))
        return failed();
    if (!CryptGetKeyParam(key, KP_CERTIFICATE, nullptr, &len, 0)) return failed();
    s.cert.resize(len);
    if (!CryptGetKeyParam(key, KP_CERTIFICATE, s.cert.data(), &len, 0)) return failed();
    s.cert.resize(len);
    if (!CryptCreateHash(prov, CALG_GR3411, 0, 0, &hash)) return failed();
    if (!CryptHashData(hash, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()), 0))
        return failed();
    len = 0;
    if (!CryptSignHashA(hash, key_spec, nullptr, 0, nullptr, &len)) return failed();
    s.signature.resize(len);
    if (!CryptSignHashA(hash, key_spec, nullptr, 0, s.signature.data(), &len)) return failed();
    s.signature.resize(len);
    CryptDestroyHash(hash);
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
    return s;
}

void StoreTest::SetUp() {
    m_dir = std::make_unique<testing_support::TempDir>();
    m_root = m_dir->path();
    m_env.emplace_back("GOSTCSP_STORE", m_root);
    // No smart-card service of the machine is ever asked: a socket that is not there. Tests of
    // cards run under the harness, which names its own daemon (and keeps that setting).
    if (!getenv("VESK_PCSC_RUN_DIR")) m_env.emplace_back("PCSCLITE_CSOCK_NAME", m_root + "/no-pcscd.comm");
    m_env.push_back(testing_support::ScopedEnv::unset("GOSTCSP_PINENTRY"));
    m_env.push_back(testing_support::ScopedEnv::unset("WIN32_ANSI_CODEPAGE"));
    m_env.push_back(testing_support::ScopedEnv::unset("GOSTCSP_PIN_TIMEOUT"));
    ASSERT_NE(engine(), nullptr) << "the GOST engine of OpenSSL is missing";
}

void StoreTest::TearDown() {
    while (!m_env.empty()) m_env.pop_back();  // the last setting first
    m_dir.reset();
}

void StoreTest::create(const std::string& name, const std::string& pin, const std::vector<std::string>& more) {
    std::vector<std::string> args = {"create", name, "--subject", "CN=" + name.substr(name.rfind('\\') + 1),
                                     "--pin",  pin};
    args.insert(args.end(), more.begin(), more.end());
    ToolRun r = cspadmin(args);
    ASSERT_EQ(r.status, 0) << r.output;
}

std::vector<std::string> enumerate(DWORD form, DWORD* size_out) {
    std::vector<std::string> names;
    HCRYPTPROV prov = 0;
    EXPECT_TRUE(CryptAcquireContextA(&prov, nullptr, nullptr, PROV_GOST_2001_DH, CRYPT_VERIFYCONTEXT));
    DWORD size = 0;
    EXPECT_TRUE(CryptGetProvParam(prov, PP_ENUMCONTAINERS, nullptr, &size, CRYPT_FIRST | form));
    if (size_out) *size_out = size;
    std::vector<BYTE> buf(size);
    DWORD flags = CRYPT_FIRST | form;
    for (;;) {
        DWORD len = size;
        if (!CryptGetProvParam(prov, PP_ENUMCONTAINERS, buf.data(), &len, flags)) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
            break;
        }
        names.emplace_back(reinterpret_cast<char*>(buf.data()));
        EXPECT_EQ(len, names.back().size() + 1);
        flags = form;
    }
    CryptReleaseContext(prov, 0);
    return names;
}

}  // namespace provider_test
