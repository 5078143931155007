// Signing throughput: threads with their own handles should scale, since no lock is shared
// around signing. Run by hand: provider_bench [--benchmark_filter=...].
#include <wincrypt.h>

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

extern char** environ;

namespace {

const char kName[] = "\\\\.\\HDIMAGE\\bench";

void sign_loop(benchmark::State& state) {
    HCRYPTPROV prov = 0;
    if (!CryptAcquireContextA(&prov, kName, nullptr, PROV_GOST_2001_DH, CRYPT_SILENT) ||
        !CryptSetProvParam(prov, PP_KEYEXCHANGE_PIN, reinterpret_cast<const BYTE*>("1"), 0)) {
        state.SkipWithError("no container");
        return;
    }
    BYTE sig[64];
    for (auto _ : state) {
        HCRYPTHASH hash = 0;
        DWORD len = sizeof sig;
        if (!CryptCreateHash(prov, CALG_GR3411, 0, 0, &hash) ||
            !CryptHashData(hash, reinterpret_cast<const BYTE*>("benchmark data"), 14, 0) ||
            !CryptSignHashA(hash, AT_KEYEXCHANGE, nullptr, 0, sig, &len)) {
            state.SkipWithError("signing failed");
            break;
        }
        CryptDestroyHash(hash);
    }
    state.SetItemsProcessed(state.iterations());
    CryptReleaseContext(prov, 0);
}
BENCHMARK(sign_loop)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::string dir = (std::filesystem::temp_directory_path() / "gostcsp-bench-XXXXXX").string();
    if (!mkdtemp(&dir[0])) return 1;
    setenv("GOSTCSP_STORE", dir.c_str(), 1);
    const char* args[] = {CSPADMIN_PATH, "create", kName, "--subject", "bench", "--pin", "1", nullptr};
    pid_t pid;
    int status = 1;
    if (posix_spawn(&pid, CSPADMIN_PATH, nullptr, nullptr, const_cast<char**>(args), environ) == 0)
        waitpid(pid, &status, 0);
    if (status == 0) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return status == 0 ? 0 : 1;
}
