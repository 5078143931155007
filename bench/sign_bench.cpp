// sign and verify through the exports against the same work done directly with OpenSSL's CMS,
// for 1 KiB and 1 MiB, and signing from 1 to 8 threads at once. Prints the ratios at the end.
#include "orvex.h"

#include <benchmark/benchmark.h>

#include <openssl/cms.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

const char kContainer[] = "HDIMAGE\\\\bench";
const char kPin[] = "1234";

std::string make_data(size_t n) {
    std::string d(n, '\0');
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<char>('a' + i % 26);
    return d;
}

// The same key and certificate for the direct OpenSSL work, made in-process.
struct Direct {
    ENGINE* engine = nullptr;
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;

    Direct() {
        ENGINE_load_builtin_engines();
        engine = ENGINE_by_id("gost");
        if (!engine || !ENGINE_init(engine)) abort();
        ENGINE_set_default(engine, ENGINE_METHOD_ALL);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(NID_id_GostR3410_2001, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_CTX_ctrl_str(ctx, "paramset", "A");
        EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
        cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Bench"), -1, -1,
                                   0);
        X509_set_issuer_name(cert, name);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        if (!X509_sign(cert, key, EVP_get_digestbyname("md_gost94"))) abort();
    }

    std::string sign(const std::string& data, bool detached) const {
        BIO* in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
        int flags = CMS_BINARY | CMS_NOATTR | CMS_PARTIAL | (detached ? CMS_DETACHED : 0);
        CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, flags);
        CMS_add1_signer(cms, cert, key, EVP_get_digestbyname("md_gost94"), flags);
        CMS_final(cms, in, nullptr, flags);
        unsigned char* der = nullptr;
        int n = i2d_CMS_ContentInfo(cms, &der);
        std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
        OPENSSL_free(der);
        CMS_ContentInfo_free(cms);
        BIO_free(in);
        return out;
    }

    bool verify(const std::string& message) const {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(message.data());
        CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(message.size()));
        bool ok = cms && CMS_verify(cms, nullptr, nullptr, nullptr, nullptr, CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY);
        CMS_ContentInfo_free(cms);
        return ok;
    }
};

Direct& direct() {
    static Direct d;
    return d;
}

void BM_LibrarySign(benchmark::State& state) {
    std::string data = make_data(static_cast<size_t>(state.range(0)));
    std::string signature;
    for (auto _ : state) {
        if (sign(kContainer, kPin, data.data(), static_cast<int>(data.size()), 0, signature) != RC_OK)
            state.SkipWithError("sign failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_DirectSign(benchmark::State& state) {
    std::string data = make_data(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(direct().sign(data, false));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_LibraryVerify(benchmark::State& state) {
    std::string data = make_data(static_cast<size_t>(state.range(0)));
    std::string signature;
    if (sign(kContainer, kPin, data.data(), static_cast<int>(data.size()), 0, signature) != RC_OK) {
        state.SkipWithError("sign failed");
        return;
    }
    for (auto _ : state) {
        if (verify(nullptr, 0, signature.data(), static_cast<int>(signature.size()), 0) != RC_OK)
            state.SkipWithError("verify failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_DirectVerify(benchmark::State& state) {
    std::string data = make_data(static_cast<size_t>(state.range(0)));
    std::string message = direct().sign(data, false);
    for (auto _ : state) {
        if (!direct().verify(message)) state.SkipWithError("verify failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Signing from several threads at once: the rate grows with the threads.
void BM_LibrarySignThreads(benchmark::State& state) {
    std::string data = make_data(1024);
    std::string signature;
    for (auto _ : state) {
        if (sign(kContainer, kPin, data.data(), static_cast<int>(data.size()), 0, signature) != RC_OK)
            state.SkipWithError("sign failed");
    }
}

BENCHMARK(BM_LibrarySign)->Arg(1024)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectSign)->Arg(1024)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibraryVerify)->Arg(1024)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectVerify)->Arg(1024)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibrarySignThreads)->ThreadRange(1, 8)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Collects each run's time per iteration and prints the ratios after the usual report.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                times_[r.benchmark_name()] = r.GetAdjustedRealTime();
                per_second_[r.benchmark_name()] = r.iterations / (r.real_accumulated_time ? r.real_accumulated_time : 1);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        fprintf(stderr, "\nratios (library time / direct OpenSSL time):\n");
        for (const char* size : {"1024", "1048576"}) {
            for (const char* op : {"Sign", "Verify"}) {
                std::string lib = std::string("BM_Library") + op + "/" + size;
                std::string dir = std::string("BM_Direct") + op + "/" + size;
                if (times_.count(lib) && times_.count(dir))
                    fprintf(stderr, "  %-7s %8s bytes: %.2fx\n", op, size, times_[lib] / times_[dir]);
            }
        }
        std::string one = "BM_LibrarySignThreads/real_time/threads:1", eight = "BM_LibrarySignThreads/real_time/threads:8";
        if (per_second_.count(one) && per_second_.count(eight))
            fprintf(stderr, "  signing rate, 8 threads / 1 thread: %.2fx\n", per_second_[eight] / per_second_[one]);
    }

private:
    std::map<std::string, double> times_, per_second_;
};

int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    // A private store and log folder for the run.
    char tmpl[] = "/tmp/vesk-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl;
    setenv("GOSTCSP_STORE", (dir + "/store").c_str(), 1);
    setenv("APPDATA", dir.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    if (run({CSPADMIN, "create", "\\\\.\\HDIMAGE\\bench", "--subject", "CN=Bench", "--pin", kPin}) != 0) return 1;
    // The log's echo on standard output would swamp the report, which goes to standard error.
    if (!freopen("/dev/null", "w", stdout)) return 1;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    run({"/bin/rm", "-rf", dir});
    return 0;
}
