// PINs: checked at the first use of the key, tries counted per container across processes.
#include "fixture.h"

#include "gostcsp/seam.h"

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <filesystem>

#include <fstream>
#include <thread>

namespace provider_test {
namespace {

const char kName[] = "\\\\.\\HDIMAGE\\pins";
const std::string kData = "data to be signed";

class PinTest : public StoreTest {};

TEST_F(PinTest, RightPinSignsWithAKeyThatVerifies) {
    create(kName, "1234");
    Signed s = sign_with(kName, CRYPT_SILENT, "1234", kData);
    ASSERT_EQ(s.error, 0u);
    ASSERT_EQ(s.signature.size(), 64u);
    EXPECT_TRUE(verify_signature(s.cert, s.signature, kData));
    EXPECT_FALSE(verify_signature(s.cert, s.signature, kData + "x"));
}

// The library proves a PIN with the length query alone: it must check the PIN.
TEST_F(PinTest, LengthQueryChecksThePinAndTriesBlockUntilUnblock) {
    create(kName, "1234", {"--tries", "3"});
    auto length_query = [&](const char* pin) {
        HCRYPTPROV prov = 0;
        HCRYPTKEY key = 0;
        HCRYPTHASH hash = 0;
        EXPECT_TRUE(CryptAcquireContextA(&prov, kName, nullptr, PROV_GOST_2001_DH, CRYPT_SILENT));
        EXPECT_TRUE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &key));
        EXPECT_TRUE(CryptSetProvParam(prov, PP_KEYEXCHANGE_PIN, reinterpret_cast<const BYTE*>(pin), 0));
        EXPECT_TRUE(CryptCreateHash(prov, CALG_GR3411, 0, 0, &hash));
        EXPECT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>("12345678901234567890"), 20, 0));
        DWORD len = 0;
        SetLastError(0);
        DWORD e = CryptSignHashA(hash, AT_KEYEXCHANGE, nullptr, 0, nullptr, &len) ? 0 : GetLastError();
        if (!e) {
            EXPECT_EQ(len, 64u);
        }
        CryptDestroyHash(hash);
        CryptDestroyKey(key);
        CryptReleaseContext(prov, 0);
        return e;
    };
    EXPECT_EQ(length_query("0000"), DWORD(SCARD_W_WRONG_CHV));
    EXPECT_EQ(length_query("0000"), DWORD(SCARD_W_WRONG_CHV));
    // A right PIN resets the count: three more wrong tries before the block.
    EXPECT_EQ(length_query("1234"), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(length_query("0000"), DWORD(SCARD_W_WRONG_CHV)) << i;
    EXPECT_EQ(length_query("1234"), DWORD(SCARD_W_CHV_BLOCKED));
    EXPECT_EQ(length_query("0000"), DWORD(SCARD_W_CHV_BLOCKED));
    EXPECT_NE(cspadmin({"list"}).output.find("BLOCKED"), std::string::npos);

    ToolRun r = cspadmin({"unblock", kName});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(length_query("1234"), 0u);
}

// A key opened before in this process is kept, but the try count still decides, and a changed
// PIN leaves the kept key behind.
TEST_F(PinTest, KeysOpenedBeforeKeepTheTryRules) {
    create(kName, "1234", {"--tries", "2"});
    auto tries = [] { return cspadmin({"list"}).output; };
    EXPECT_EQ(sign_with(kName, CRYPT_SILENT, "1234", kData).error, 0u);
    EXPECT_EQ(sign_with(kName, CRYPT_SILENT, "0000", kData).error, DWORD(SCARD_W_WRONG_CHV));
    EXPECT_NE(tries().find("tries 1/2"), std::string::npos);
    Signed s = sign_with(kName, CRYPT_SILENT, "1234", kData);
    ASSERT_EQ(s.error, 0u);
    EXPECT_TRUE(verify_signature(s.cert, s.signature, kData));
    EXPECT_NE(tries().find("tries 0/2"), std::string::npos);  // the right PIN reset the count
    EXPECT_EQ(sign_with(kName, CRYPT_SILENT, "0000", kData).error, DWORD(SCARD_W_WRONG_CHV));
    EXPECT_EQ(sign_with(kName, CRYPT_SILENT, "0000", kData).error, DWORD(SCARD_W_WRONG_CHV));
    EXPECT_EQ(sign_with(kName, CRYPT_SILENT, "1234", kData).error, DWORD(SCARD_W_CHV_BLOCKED));
    ASSERT_EQ(cspadmin({"unblock", kName}).status, 0);
    EXPECT_EQ(sign_with(kName, CRYPT_SILENT, "1234", kData).error, 0u);
    ToolRun r = cspadmin({"set-pin", kName, "--old", "1234", "--new", "5678"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(sign_with(kName, CRYPT_SILENT, "1234", kData).error, DWORD(SCARD_W_WRONG_CHV));
    EXPECT_EQ(sign_with(kName, CRYPT_SILENT, "5678", kData).error, 0u);
}

// Each call on a thread of its own, as the plug-in's asynchronous signing makes them: a PIN
// proven on one thread spares the others the key derivation, and every rule of the tries holds.
TEST_F(PinTest, PinsProvenOnOtherThreadsKeepTheTryRules) {
    create(kName, "1234", {"--tries", "2"});
    auto on_new_thread = [](const char* pin) {
        Signed s;
        std::thread([&] { s = sign_with(kName, CRYPT_SILENT, pin, kData); }).join();
        return s;
    };
    auto tries = [] { return cspadmin({"list"}).output; };
    EXPECT_EQ(on_new_thread("1234").error, 0u);
    EXPECT_EQ(on_new_thread("0000").error, DWORD(SCARD_W_WRONG_CHV));
    EXPECT_NE(tries().find("tries 1/2"), std::string::npos);
    Signed s = on_new_thread("1234");
    ASSERT_EQ(s.error, 0u);
    EXPECT_TRUE(verify_signature(s.cert, s.signature, kData));
    EXPECT_NE(tries().find("tries 0/2"), std::string::npos);
    EXPECT_EQ(on_new_thread("0000").error, DWORD(SCARD_W_WRONG_CHV));
    EXPECT_EQ(on_new_thread("0000").error, DWORD(SCARD_W_WRONG_CHV));
    EXPECT_EQ(on_new_thread("1234").error, DWORD(SCARD_W_CHV_BLOCKED));
    ASSERT_EQ(cspadmin({"unblock", kName}).status, 0);
    EXPECT_EQ(on_new_thread("1234").error, 0u);
    // A new PIN: the old one no longer opens on any thread.
    ToolRun r = cspadmin({"set-pin", kName, "--old", "1234", "--new", "5678"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(on_new_thread("1234").error, DWORD(SCARD_W_WRONG_CHV));
    EXPECT_EQ(on_new_thread("5678").error, 0u);
    // A new container under the same name and PIN signs with its own key.
    ASSERT_EQ(cspadmin({"delete", kName}).status, 0);
    create(kName, "5678");
    Signed fresh = on_new_thread("5678");
    ASSERT_EQ(fresh.error, 0u);
    EXPECT_NE(fresh.cert, s.cert);
    EXPECT_TRUE(verify_signature(fresh.cert, fresh.signature, kData));
}

TEST_F(PinTest, EmptyPinContainer) {
    create(kName, "");
    EXPECT_EQ(sign_with(kName, CRYPT_SILENT, nullptr, kData).error, 0u);  // no PIN needed
    EXPECT_EQ(sign_with(kName, CRYPT_SILENT, "", kData).error, 0u);
    EXPECT_EQ(sign_with(kName, CRYPT_SILENT, "x", kData).error, DWORD(SCARD_W_WRONG_CHV));
}

TEST_F(PinTest, NoPinSilentOrWithoutPromptProgram) {
    create(kName, "1234");
    EXPECT_EQ(sign_with(kName, CRYPT_SILENT, nullptr, kData).error, DWORD(NTE_SILENT_CONTEXT));
    EXPECT_EQ(sign_with(kName, 0, nullptr, kData).error, DWORD(SCARD_W_CANCELLED_BY_USER));
    // Neither costs a try.
    EXPECT_NE(cspadmin({"list"}).output.find("tries 0/10"), std::string::npos);
}

TEST_F(PinTest, PromptProgramSpeaksAssuan) {
    create(kName, "1234");
    // "%33" is "3" escaped, as Assuan allows; the description must arrive escaped too.
    std::string answers = write_script(m_root, "pinentry-ok",
                                       "echo 'OK Pleased to meet you'\n"
                                       "while read -r cmd rest; do\n"
                                       "  case \"$cmd\" in\n"
                                       "    SETDESC) echo \"$rest\" > \"$0.desc\"; echo OK;;\n"
                                       "    GETPIN) echo 'D 12%334'; echo OK;;\n"
                                       "    BYE) echo OK; exit 0;;\n"
                                       "    *) echo OK;;\n"
                                       "  esac\n"
                                       "done\n");
    std::string wrong =
        write_script(m_root, "pinentry-wrong",
                     "echo OK\nwhile read -r cmd rest; do\n"
                     "  case \"$cmd\" in GETPIN) echo 'D 9999'; echo OK;; BYE) exit 0;; *) echo OK;; esac\n"
                     "done\n");
    std::string cancel = write_script(m_root, "pinentry-cancel",
                                      "echo OK\nwhile read -r cmd rest; do\n"
                                      "  case \"$cmd\" in GETPIN) echo 'ERR 83886179 Operation cancelled';; "
                                      "BYE) exit 0;; *) echo OK;; esac\n"
                                      "done\n");
    ScopedEnv asks("GOSTCSP_PINENTRY", answers);
    Signed s = sign_with(kName, 0, nullptr, kData);
    EXPECT_EQ(s.error, 0u);
    EXPECT_TRUE(verify_signature(s.cert, s.signature, kData));
    std::ifstream desc(answers + ".desc");
    std::string line;
    std::getline(desc, line);
    EXPECT_NE(line.find("HDIMAGE\\pins"), std::string::npos) << line;
    // The prompt is never used in a silent context.
    EXPECT_EQ(sign_with(kName, CRYPT_SILENT, nullptr, kData).error, DWORD(NTE_SILENT_CONTEXT));

    ScopedEnv wrong_pin("GOSTCSP_PINENTRY", wrong);
    EXPECT_EQ(sign_with(kName, 0, nullptr, kData).error, DWORD(SCARD_W_WRONG_CHV));
    ScopedEnv cancels("GOSTCSP_PINENTRY", cancel);
    EXPECT_EQ(sign_with(kName, 0, nullptr, kData).error, DWORD(SCARD_W_CANCELLED_BY_USER));
    ScopedEnv missing("GOSTCSP_PINENTRY", m_root + "/no-such-program");
    EXPECT_EQ(sign_with(kName, 0, nullptr, kData).error, DWORD(SCARD_W_CANCELLED_BY_USER));
}

// A prompt that never ends, or answers more than any PIN, is cancelled and costs no try.
TEST_F(PinTest, PromptLimitsCancelWithoutATry) {
    create(kName, "1234");
    setenv("GOSTCSP_PIN_TIMEOUT", "2", 1);
    std::string d1100(1100, '1'), d600(600, '1');
    struct Case {
        const char* name;
        std::string getpin;  // the program's answer to GETPIN
    };
    const Case cases[] = {
        {"status-forever", "while :; do echo 'S PROGRESS'; sleep 0.3; done"},
        {"one-long-d-line", "echo 'D " + d1100 + "'; echo OK"},
        {"d-lines-adding-up", "echo 'D " + d600 + "'; echo 'D " + d600 + "'; echo OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string program = write_script(m_root, c.name,
                                           "echo OK\nwhile read -r cmd rest; do\n"
                                           "  case \"$cmd\" in GETPIN) " +
                                               c.getpin +
                                               ";; BYE) exit 0;; *) echo OK;; esac\n"
                                               "done\n");
        setenv("GOSTCSP_PINENTRY", program.c_str(), 1);
        EXPECT_EQ(sign_with(kName, 0, nullptr, kData).error, DWORD(SCARD_W_CANCELLED_BY_USER));
    }
    unsetenv("GOSTCSP_PIN_TIMEOUT");
    EXPECT_NE(cspadmin({"list"}).output.find("tries 0/10"), std::string::npos);
}

// Many calls that need a PIN at once: one prompt program runs at a time, and each gets its turn.
TEST_F(PinTest, OnePromptAtATime) {
    create(kName, "1234");
    std::string program = write_script(m_root, "pinentry-slow",
                                       "echo OK\nwhile read -r cmd rest; do\n"
                                       "  case \"$cmd\" in\n"
                                       "    GETPIN) mkdir \"$0.busy\" 2>/dev/null || echo x >> \"$0.overlap\"\n"
                                       "            sleep 0.2; rmdir \"$0.busy\"; echo 'D 1234'; echo OK;;\n"
                                       "    BYE) exit 0;;\n"
                                       "    *) echo OK;;\n"
                                       "  esac\n"
                                       "done\n");
    setenv("GOSTCSP_PINENTRY", program.c_str(), 1);
    std::vector<std::thread> threads;
    std::vector<DWORD> errors(6, 1);
    for (size_t i = 0; i < errors.size(); ++i)
        threads.emplace_back([&, i] { errors[i] = sign_with(kName, 0, nullptr, kData).error; });
    for (auto& t : threads) t.join();
    for (DWORD e : errors) EXPECT_EQ(e, 0u);
    EXPECT_FALSE(std::filesystem::exists(program + ".overlap")) << "prompts ran side by side";
}

// Wrong tries from many threads and processes at once are all counted, none lost.
TEST_F(PinTest, ConcurrentWrongTriesAreAllCounted) {
    create(kName, "1234", {"--tries", "20"});
    std::vector<std::thread> threads;
    std::vector<DWORD> errors(8);
    std::vector<ToolRun> runs(4);
    for (size_t i = 0; i < errors.size(); ++i)
        threads.emplace_back([&, i] { errors[i] = sign_with(kName, CRYPT_SILENT, "bad", kData).error; });
    for (size_t i = 0; i < runs.size(); ++i)
        threads.emplace_back([&, i] { runs[i] = cspadmin({"set-pin", kName, "--old", "bad", "--new", "x"}); });
    for (auto& t : threads) t.join();
    for (DWORD e : errors) EXPECT_EQ(e, DWORD(SCARD_W_WRONG_CHV));
    for (const ToolRun& r : runs) EXPECT_EQ(r.status, 1) << r.output;
    ToolRun r = cspadmin({"list"});
    EXPECT_NE(r.output.find("tries 12/20"), std::string::npos) << r.output;
}

TEST_F(PinTest, ContextPrivateKeyChecksThePin) {
    create(kName, "1234", {"--key", "signature"});
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextA(&prov, kName, nullptr, PROV_GOST_2001_DH, CRYPT_SILENT));
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(gostcsp::context_private_key(prov, AT_SIGNATURE, &key), DWORD(NTE_SILENT_CONTEXT));
    EXPECT_EQ(gostcsp::context_private_key(prov, AT_KEYEXCHANGE, &key), DWORD(NTE_NO_KEY));
    ASSERT_TRUE(CryptSetProvParam(prov, PP_SIGNATURE_PIN, reinterpret_cast<const BYTE*>("12"), 0));
    EXPECT_EQ(gostcsp::context_private_key(prov, AT_SIGNATURE, &key), DWORD(SCARD_W_WRONG_CHV));
    EXPECT_EQ(key, nullptr);
    ASSERT_TRUE(CryptSetProvParam(prov, PP_SIGNATURE_PIN, reinterpret_cast<const BYTE*>("1234"), 0));
    ASSERT_EQ(gostcsp::context_private_key(prov, AT_SIGNATURE, &key), 0u);
    ASSERT_NE(key, nullptr);

    // The key signs, and the certificate of the container verifies what it signed.
    HCRYPTKEY ukey = 0;
    ASSERT_TRUE(CryptGetUserKey(prov, AT_SIGNATURE, &ukey));
    DWORD len = 0;
    ASSERT_TRUE(CryptGetKeyParam(ukey, KP_CERTIFICATE, nullptr, &len, 0));
    Bytes cert(len);
    ASSERT_TRUE(CryptGetKeyParam(ukey, KP_CERTIFICATE, cert.data(), &len, 0));
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    size_t siglen = 0;
    ASSERT_EQ(EVP_DigestSignInit(md, nullptr, EVP_get_digestbyname("md_gost94"), nullptr, key), 1);
    ASSERT_EQ(EVP_DigestSign(md, nullptr, &siglen, reinterpret_cast<const unsigned char*>(kData.data()), kData.size()),
              1);
    Bytes sig(siglen);
    ASSERT_EQ(
        EVP_DigestSign(md, sig.data(), &siglen, reinterpret_cast<const unsigned char*>(kData.data()), kData.size()), 1);
    EVP_MD_CTX_free(md);
    EXPECT_TRUE(verify_signature(cert, Bytes(sig.rbegin(), sig.rend()), kData));
    EVP_PKEY_free(key);
    CryptDestroyKey(ukey);
    CryptReleaseContext(prov, 0);

    EXPECT_EQ(gostcsp::context_private_key(prov, AT_SIGNATURE, &key), DWORD(NTE_BAD_UID));
    HCRYPTPROV verify = 0;
    ASSERT_TRUE(CryptAcquireContextA(&verify, nullptr, nullptr, PROV_GOST_2001_DH, CRYPT_VERIFYCONTEXT));
    EXPECT_EQ(gostcsp::context_private_key(verify, AT_SIGNATURE, &key), DWORD(NTE_NO_KEY));
    CryptReleaseContext(verify, 0);
}

// Neither the PIN nor the private key is found in any file of the store, in any common form.
TEST_F(PinTest, NoSecretInTheStoreInTheClear) {
    const std::string pin = "Secret-PIN-4711";
    create(kName, pin);
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextA(&prov, kName, nullptr, PROV_GOST_2001_DH, CRYPT_SILENT));
    ASSERT_TRUE(CryptSetProvParam(prov, PP_KEYEXCHANGE_PIN, reinterpret_cast<const BYTE*>(pin.c_str()), 0));
    EVP_PKEY* key = nullptr;
    ASSERT_EQ(gostcsp::context_private_key(prov, AT_KEYEXCHANGE, &key), 0u);
    const EC_KEY* ec = static_cast<const EC_KEY*>(EVP_PKEY_get0(key));
    ASSERT_NE(ec, nullptr);
    const BIGNUM* d = EC_KEY_get0_private_key(ec);
    ASSERT_NE(d, nullptr);
    std::string big(static_cast<size_t>(BN_num_bytes(d)), '\0');
    BN_bn2bin(d, reinterpret_cast<unsigned char*>(&big[0]));
    std::string little(big.rbegin(), big.rend());
    std::vector<std::string> secrets = {pin, big, little};
    for (const std::string& b : {big, little}) {
        secrets.push_back(testing_support::hex(b, false));
        secrets.push_back(testing_support::hex(b, true));
    }
    EVP_PKEY_free(key);
    CryptReleaseContext(prov, 0);
    size_t files = 0;
    for (auto& e : std::filesystem::recursive_directory_iterator(m_root)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const std::string& s : secrets) EXPECT_EQ(bytes.find(s), std::string::npos) << e.path();
        ++files;
    }
    EXPECT_GE(files, 2u);
}

}  // namespace
}  // namespace provider_test
