#include "support.h"

#include "engine.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace support {

EVP_PKEY* make_gost_key(const char* paramset) {
    if (!gostcsp::gost_engine()) throw std::runtime_error("no GOST engine");
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(NID_id_GostR3410_2001, nullptr);
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx) <= 0 || EVP_PKEY_CTX_ctrl_str(ctx, "paramset", paramset) <= 0 ||
        EVP_PKEY_keygen(ctx, &key) <= 0) {
        EVP_PKEY_CTX_free(ctx);
        throw std::runtime_error("GOST key generation failed");
    }
    EVP_PKEY_CTX_free(ctx);
    return key;
}

Bytes make_certificate(EVP_PKEY* key, const std::vector<std::pair<std::string, std::string>>& subject, long serial,
                       bool with_extensions) {
    X509* x = X509_new();
    X509_set_version(x, with_extensions ? 2 : 0);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400L * 30);
    X509_NAME* name = X509_get_subject_name(x);
    for (const auto& e : subject)
        if (!X509_NAME_add_entry_by_txt(name, e.first.c_str(), MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>(e.second.data()),
                                        static_cast<int>(e.second.size()), -1, 0))
            throw std::runtime_error("bad subject entry " + e.first);
    X509_set_issuer_name(x, name);
    X509_set_pubkey(x, key);
    if (with_extensions) {
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_key_identifier, "hash");
        if (ext) {
            X509_add_ext(x, ext, -1);
            X509_EXTENSION_free(ext);
        }
        ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_basic_constraints, "critical,CA:FALSE");
        if (ext) {
            X509_add_ext(x, ext, -1);
            X509_EXTENSION_free(ext);
        }
    }
    if (!X509_sign(x, key, gostcsp::gost94_digest())) {
        X509_free(x);
        throw std::runtime_error("certificate signing failed");
    }
    int n = i2d_X509(x, nullptr);
    Bytes out(static_cast<size_t>(n));
    unsigned char* p = out.data();
    i2d_X509(x, &p);
    X509_free(x);
    return out;
}

void write_bytes(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_pem_key(const std::string& path, EVP_PKEY* key) {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write key");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(f);
}

void write_pem_cert(const std::string& path, const Bytes& der) {
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    FILE* f = fopen(path.c_str(), "w");
    if (!x || !f) throw std::runtime_error("cannot write certificate");
    PEM_write_X509(f, x);
    fclose(f);
    X509_free(x);
}

Run openssl(const TempDir& dir, const std::vector<std::string>& args) {
    Run run;
    std::string out = dir / "openssl.out";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<std::string> all{"openssl"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // The child's HOME is the test folder, so nothing it might write lands in the user's home.
    std::vector<std::string> env_text{"HOME=" + dir.path()};
    for (char** e = environ; *e; ++e)
        if (strncmp(*e, "HOME=", 5) != 0) env_text.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "openssl", &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return run;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    Bytes text = read_bytes(dir / "openssl.out");
    run.output.assign(text.begin(), text.end());
    return run;
}

}  // namespace support
