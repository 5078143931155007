// Signing and verifying through the library's exports against the same work done directly with
// OpenSSL's CMS and the GOST engine, for 1 KiB and 1 MiB; signing from 1 to 8 threads; the
// plug-in's "signData" and "signDataAsync" (launch to callback) through its script object; and
// GOST R 34.11-94 alone, ours and the engine's. Every benchmark is repeated, the repetitions of
// all benchmarks run interleaved in random order, and the summary compares medians.
#include "orvex.h"

#include "PluginFactory.h"
#include "Tovu.h"
#include "engine.h"
#include "fake_browser_host.h"
#include "gost94.h"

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
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

extern char** environ;

namespace {

const char kContainer[] = "HDIMAGE\\\\bench";
const char kPin[] = "1234";
const int64_t kKiB = 1024, kMiB = 1 << 20;

std::string make_data(size_t n) {
    std::string d(n, '\0');
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<char>('a' + i % 26);
    return d;
}

std::string to_hex(const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : bytes) {
        s += kHex[c >> 4];
        s += kHex[c & 15];
    }
    return s;
}

// The same kind of key and certificate for the direct OpenSSL work, made in-process.
struct Direct {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    const EVP_MD* md = nullptr;

    Direct() {
        if (!gostcsp::gost_engine()) abort();
        md = gostcsp::gost94_digest();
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
        if (!X509_sign(cert, key, md)) abort();
    }

    std::string sign(const std::string& data, bool detached) const {
        BIO* in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
        int flags = CMS_BINARY | CMS_NOATTR | CMS_PARTIAL | (detached ? CMS_DETACHED : 0);
        CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, flags);
        CMS_add1_signer(cms, cert, key, md, flags);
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

bool library_sign(const std::string& data, std::string& signature) {
    return sign(kContainer, kPin, data.data(), static_cast<int>(data.size()), 0, signature) == RC_OK;
}

void BM_LibrarySign(benchmark::State& state) {
    std::string data = make_data(static_cast<size_t>(state.range(0)));
    std::string signature;
    for (auto _ : state)
        if (!library_sign(data, signature)) state.SkipWithError("sign failed");
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_DirectSign(benchmark::State& state) {
    std::string data = make_data(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(direct().sign(data, false));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_LibraryVerify(benchmark::State& state) {
    std::string data = make_data(static_cast<size_t>(state.range(0)));
    std::string signature;
    if (!library_sign(data, signature)) {
        state.SkipWithError("sign failed");
        return;
    }
    for (auto _ : state)
        if (verify(nullptr, 0, signature.data(), static_cast<int>(signature.size()), 0) != RC_OK)
            state.SkipWithError("verify failed");
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_DirectVerify(benchmark::State& state) {
    std::string data = make_data(static_cast<size_t>(state.range(0)));
    std::string message = direct().sign(data, false);
    for (auto _ : state)
        if (!direct().verify(message)) state.SkipWithError("verify failed");
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Signing from several threads at once. Each thread signs once before the timed loop, so that
// opening the key on a new thread is not part of the rate.
void BM_LibrarySignThreads(benchmark::State& state) {
    std::string data = make_data(kKiB);
    std::string signature;
    if (!library_sign(data, signature)) state.SkipWithError("sign failed");
    for (auto _ : state)
        if (!library_sign(data, signature)) state.SkipWithError("sign failed");
}

// GOST R 34.11-94 alone.
void BM_HashOurs(benchmark::State& state) {
    std::string data = make_data(static_cast<size_t>(state.range(0)));
    unsigned char out[gostcsp::Gost94::kSize];
    for (auto _ : state) {
        gostcsp::gost94(data.data(), data.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_HashEngine(benchmark::State& state) {
    std::string data = make_data(static_cast<size_t>(state.range(0)));
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    for (auto _ : state) {
        if (EVP_Digest(data.data(), data.size(), out, &n, direct().md, nullptr) != 1) state.SkipWithError("digest");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The plug-in's script object on a host whose main-thread queue the benchmark runs as soon as a
// worker posts to it, as a browser's main loop would.
class Host : public testing_support::FakeHost {
public:
    // Runs posted calls until `done` holds.
    template <class Done>
    void runUntil(Done done) {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!done()) {
            m_cv.wait(lock, [this] { return m_posts > m_run; });
            m_run = m_posts;
            lock.unlock();
            runPosted();
            lock.lock();
        }
    }

protected:
    bool postToMainThread(uint64_t id) override {
        bool ok = FakeHost::postToMainThread(id);
        {
            std::lock_guard<std::mutex> g(m_mutex);
            ++m_posts;
        }
        m_cv.notify_all();
        return ok;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    size_t m_posts = 0, m_run = 0;
};

// The folder of the instances' module, whose list of allowed sites names the benchmark's page.
std::string g_module_folder;
const char* const kBenchPage = "https://bench.example/sign";

struct Script {
    boost::shared_ptr<Host> host = boost::make_shared<Host>();
    boost::shared_ptr<Tovu> plugin;
    FB::JSAPIPtr api;
    boost::shared_ptr<testing_support::FakeObject> callback;
    std::mutex lock;
    size_t calls = 0;
    int last_rc = 0;

    Script() {
        plugin = boost::dynamic_pointer_cast<Tovu>(sharedPluginFactory()->makePluginObject("application/x-tovu"));
        plugin->setFSPath(g_module_folder + "/npTovu.so");
        plugin->setPageUrl(kBenchPage);
        plugin->setHost(host);
        api = plugin->rootScriptObject();
        callback = boost::make_shared<testing_support::FakeObject>(host);
        callback->body = [this](const std::string&, const FB::VariantList& args) {
            std::lock_guard<std::mutex> g(lock);
            ++calls;
            last_rc = args.size() == 2 ? args[1].convert_cast<int>() : -1;
            return FB::variant();
        };
    }

    // One "signDataAsync", from the launch to its callback; false when the library failed.
    bool signAsync(const std::string& hex) {
        size_t before;
        {
            std::lock_guard<std::mutex> g(lock);
            before = calls;
        }
        FB::JSObjectPtr function = callback;
        api->Invoke("signDataAsync", FB::VariantList{function, std::string(kContainer), std::string(kPin), hex, 0});
        host->runUntil([&] { return calls > before; });
        return last_rc == 0;
    }

    bool signSync(const std::string& hex) {
        std::string signature =
            api->Invoke("signData", FB::VariantList{std::string(kContainer), std::string(kPin), hex, 0})
                .convert_cast<std::string>();
        return !signature.empty();
    }
};

Script& script() {
    static Script* s = new Script;
    return *s;
}

// CPU time of the whole process (all its threads), in microseconds.
double process_cpu_us() {
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// The process's CPU time per call, beside the wall time: on a busy machine a new thread may wait
// for a CPU, which the wall time shows and the work does not.
template <class Call>
void script_calls(benchmark::State& state, Call call) {
    double start = 0;
    bool first = true;
    for (auto _ : state) {
        if (first) {
            start = process_cpu_us();
            first = false;
        }
        if (!call()) state.SkipWithError("the call failed");
    }
    if (state.iterations())
        state.counters["process_cpu_us"] = (process_cpu_us() - start) / static_cast<double>(state.iterations());
}

void BM_ScriptSign(benchmark::State& state) {
    std::string hex = to_hex(make_data(kKiB));
    script_calls(state, [&] { return script().signSync(hex); });
}

// Each call runs on a thread of its own; the first one of the process has opened the key.
void BM_ScriptSignAsync(benchmark::State& state) {
    std::string hex = to_hex(make_data(kKiB));
    if (!script().signAsync(hex)) state.SkipWithError("signDataAsync failed");
    script_calls(state, [&] { return script().signAsync(hex); });
}

BENCHMARK(BM_LibrarySign)->Arg(kKiB)->Arg(kMiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectSign)->Arg(kKiB)->Arg(kMiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibraryVerify)->Arg(kKiB)->Arg(kMiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectVerify)->Arg(kKiB)->Arg(kMiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibrarySignThreads)->Arg(kKiB)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HashOurs)->Arg(kMiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HashEngine)->Arg(kMiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptSign)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptSignAsync)->UseRealTime()->Unit(benchmark::kMicrosecond);

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Keeps the real time per iteration of every repetition and prints the comparisons of the
// medians after the usual report.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            benchmark::BenchmarkName n = r.run_name;
            n.repetitions.clear();
            n.min_time.clear();
            m_times[n.str()].push_back(r.GetAdjustedRealTime());
            if (r.counters.count("process_cpu_us")) m_cpu[n.str()].push_back(r.counters.at("process_cpu_us").value);
            if (r.counters.count("bytes_per_second"))
                m_rates[n.str()].push_back(r.counters.at("bytes_per_second").value / (1 << 20));
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        FILE* out = stderr;
        fprintf(out, "\nmedians of the repetitions (target in brackets):\n");
        for (const char* size : {"1024", "1048576"}) {
            double target = std::string(size) == "1024" ? 0 : 0.5;
            for (const char* op : {"Sign", "Verify"}) {
                double t = target ? target : std::string(op) == "Sign" ? 2.2 : 1.2;
                ratio(out, std::string(op) + " " + size + " bytes, library / direct OpenSSL",
                      std::string("BM_Library") + op + "/" + size, std::string("BM_Direct") + op + "/" + size, t,
                      false);
            }
        }
        ratio(out, "signing rate, 8 threads / 1 thread", "BM_LibrarySignThreads/1024/real_time/threads:1",
              "BM_LibrarySignThreads/1024/real_time/threads:8", 6, true);
        if (have("BM_ScriptSignAsync/real_time") && have("BM_ScriptSign")) {
            double extra = med("BM_ScriptSignAsync/real_time") - med("BM_ScriptSign");
            fprintf(out, "  %-52s %8.0f us [<= 1000] %s\n", "signDataAsync over signData, 1 KiB", extra,
                    extra <= 1000 ? "ok" : "MISSED");
            if (m_cpu.count("BM_ScriptSignAsync/real_time") && m_cpu.count("BM_ScriptSign"))
                fprintf(out, "  %-52s %8.0f us\n", "  the same in the process's CPU time",
                        median(m_cpu["BM_ScriptSignAsync/real_time"]) - median(m_cpu["BM_ScriptSign"]));
        }
        if (m_rates.count("BM_HashOurs/1048576") && m_rates.count("BM_HashEngine/1048576")) {
            double ours = median(m_rates["BM_HashOurs/1048576"]), engine = median(m_rates["BM_HashEngine/1048576"]);
            fprintf(out, "  %-52s %8.1f MiB/s, engine %.1f MiB/s\n", "GOST R 34.11-94, ours", ours, engine);
            fprintf(out, "  %-52s %8.2fx [>= 3] %s\n", "GOST R 34.11-94, ours / engine", ours / engine,
                    ours / engine >= 3 ? "ok" : "MISSED");
        }
    }

private:
    bool have(const std::string& name) const { return m_times.count(name) != 0; }
    double med(const std::string& name) { return median(m_times[name]); }

    // a / b of the medians, or b / a for a rate; ok when at most (or for a rate at least) the target.
    void ratio(FILE* out, const std::string& label, const std::string& a, const std::string& b, double target,
               bool rate) {
        if (!have(a) || !have(b)) return;
        double r = med(a) / med(b);
        bool ok = rate ? r >= target : r <= target;
        fprintf(out, "  %-52s %8.2fx [%s %.1f] %s\n", label.c_str(), r, rate ? ">=" : "<=", target,
                ok ? "ok" : "MISSED");
    }

    std::map<std::string, std::vector<double>> m_times, m_rates, m_cpu;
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
    g_module_folder = dir + "/module";
    std::string sites = g_module_folder + "/allowed-sites";
    if (mkdir(g_module_folder.c_str(), 0700) != 0) return 1;
    FILE* list = fopen(sites.c_str(), "w");
    if (!list) return 1;
    bool written = fputs("https://bench.example\n", list) >= 0;
    if (fclose(list) != 0 || !written || chmod(sites.c_str(), 0644) != 0) return 1;
    // The log's echo on standard output would swamp the report, which goes to standard error.
    if (!freopen("/dev/null", "w", stdout)) return 1;
    // Repetitions interleaved by default; flags given on the command line come later and win.
    std::vector<std::string> defaults = {"--benchmark_repetitions=15", "--benchmark_enable_random_interleaving=true",
                                         "--benchmark_min_time=0.1"};
    std::vector<char*> args = {argv[0]};
    for (auto& d : defaults) args.push_back(&d[0]);
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    SummaryReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    run({"/bin/rm", "-rf", dir});
    return 0;
}
