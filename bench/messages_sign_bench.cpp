// Signing throughput: one thread against eight, each with its own message handles (no shared lock
// is taken around signing, so eight threads should sign about eight times as much on eight cores).
#include "fake_keys.h"
#include "support.h"

#include <wincrypt.h>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
char kGost94[] = "1.2.643.2.2.9";

struct Signer {
    std::unique_ptr<EVP_PKEY, support::KeyFree> key{support::make_gost_key()};
    support::Bytes cert = support::make_certificate(key.get(), {{"CN", "Bench"}});
    PCCERT_CONTEXT ctx = CertCreateCertificateContext(kEncoding, cert.data(), static_cast<DWORD>(cert.size()));
    Signer() { fake_keys::set_key(1, key.get()); }
};

const Signer& signer() {
    static Signer s;
    return s;
}

void BM_SignAttached(benchmark::State& state) {
    const Signer& s = signer();
    support::Bytes data(1024, 0x5A);
    CMSG_SIGNER_ENCODE_INFO si{};
    si.cbSize = sizeof si;
    si.pCertInfo = s.ctx->pCertInfo;
    si.hCryptProv = 1;
    si.dwKeySpec = 2;
    si.HashAlgorithm.pszObjId = kGost94;
    CERT_BLOB cert{s.ctx->cbCertEncoded, s.ctx->pbCertEncoded};
    CMSG_SIGNED_ENCODE_INFO info{};
    info.cbSize = sizeof info;
    info.cSigners = 1;
    info.rgSigners = &si;
    info.cCertEncoded = 1;
    info.rgCertEncoded = &cert;
    for (auto _ : state) {
        DWORD n =
            CryptMsgCalculateEncodedLength(kEncoding, 0, CMSG_SIGNED, &info, nullptr, static_cast<DWORD>(data.size()));
        HCRYPTMSG msg = CryptMsgOpenToEncode(kEncoding, 0, CMSG_SIGNED, &info, nullptr, nullptr);
        support::Bytes out(n);
        if (!n || !msg || !CryptMsgUpdate(msg, data.data(), static_cast<DWORD>(data.size()), TRUE) ||
            !CryptMsgGetParam(msg, CMSG_CONTENT_PARAM, 0, out.data(), &n))
            state.SkipWithError("signing failed");
        CryptMsgClose(msg);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_SignAttached)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
