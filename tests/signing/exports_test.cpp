// The eight exports against real containers in a private store, read back through the log.
#include "orvex.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "cms_peer.h"
#include "export_cases.h"
#include "library_sandbox.h"
#include "test_support.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace testing_support;

namespace {

const int kWrongPin = -2146434965;  // SCARD_W_WRONG_CHV
const int kBlockedPin = -2146434964;  // SCARD_W_CHV_BLOCKED

using testing_support::hex;

class Library : public ::testing::Test, protected LibrarySandbox {
protected:
    // The machine's smart-card service is never asked: a socket that is not there.
    ScopedEnv m_pcsc{"PCSCLITE_CSOCK_NAME", m_tmp / "no-pcscd.comm"};

    // Creates a container with cspadmin; name is fully qualified.
    void create(const std::string& name, const std::vector<std::string>& options) {
        std::vector<std::string> args = {"create", name};
        args.insert(args.end(), options.begin(), options.end());
        cspadmin(args);
    }

    // The frame's first lines of an export that normalises its container name.
    static std::vector<std::string> frame(const std::string& api_call) {
        return {D("[API CALL]: " + api_call), I("module version: 1.0.0.23")};
    }
};

TEST_F(Library, LoginChecksThePin) {
    create("\\\\.\\HDIMAGE\\alpha", {"--subject", "CN=Alpha", "--pin", "1234", "--tries", "2"});
    std::string certificate;
    EXPECT_EQ(RC_OK, login("HDIMAGE\\\\alpha", "1234", certificate));
    EXPECT_FALSE(certificate.empty());
    std::vector<std::string> expected = frame("login(container=HDIMAGE\\\\alpha)");
    std::vector<std::string> tail = {
        D("container name converted to ANSI: HDIMAGE\\\\alpha"),
        D("---> calling login(container=\\\\.\\HDIMAGE\\alpha)"),
        I("verification success, pin-code correct"),
        D("clean up:"),
        D("            - cert_blob"),
        D("            - hash"),
        D("            - key"),
        D("            - prov"),
        D("<--- closing login(). rc=0|0x00000000"),
    };
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(expected, take_log());

    // A wrong PIN still hands out the certificate.
    std::string again;
    EXPECT_EQ(kWrongPin, login("HDIMAGE\\\\alpha", "0000", again));
    EXPECT_EQ(certificate, again);
    std::vector<std::string> log = take_log();
    std::vector<std::string> wrong_tail = {
        E("INCORRECT PASSWORD!"),
        D("clean up:"),
        D("            - cert_blob"),
        D("            - hash"),
        D("            - key"),
        D("            - prov"),
        D("<--- closing login(). rc=-2146434965|0x8010006B"),
    };
    ASSERT_GE(log.size(), wrong_tail.size());
    EXPECT_EQ(wrong_tail, std::vector<std::string>(log.end() - wrong_tail.size(), log.end()));

    // Past the limit of two tries even the right PIN is refused.
    EXPECT_EQ(kWrongPin, login("HDIMAGE\\\\alpha", "0000", again));
    EXPECT_EQ(kBlockedPin, login("HDIMAGE\\\\alpha", "1234", again));
    log = take_log();
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), E("CARD WAS BLOCKED!")));
    EXPECT_EQ(D("<--- closing login(). rc=-2146434964|0x8010006C"), log.back());
}

TEST_F(Library, LoginKeySpecsAndEmptyPin) {
    create("\\\\.\\HDIMAGE\\open", {"--subject", "CN=Open"});
    create("\\\\.\\HDIMAGE\\signer", {"--subject", "CN=Signer", "--pin", "11", "--key", "signature"});
    std::string certificate;
    EXPECT_EQ(RC_OK, login("HDIMAGE\\\\open", "", certificate));
    take_log();
    // A PIN the provider refuses when it is set: the line of the key spec that was found.
    std::string too_long(2000, '7');
    const struct {
        const char* name;
        int line;
    } cases[] = {{"HDIMAGE\\\\open", 63}, {"HDIMAGE\\\\signer", 53}};
    for (const auto& c : cases) {
        int rc = login(c.name, too_long, certificate);
        EXPECT_NE(RC_OK, rc);
        char text[160];
        snprintf(text, sizeof text, " CryptSetProvParam() error, code: 0x%08X, line: %d, func: crypt_utils::login",
                 static_cast<unsigned>(rc), c.line);
        std::vector<std::string> log = take_log();
        EXPECT_NE(log.end(), std::find(log.begin(), log.end(), E(text))) << c.name;
        EXPECT_TRUE(certificate.empty());
    }
}

TEST_F(Library, SignAttachedAndDetached) {
    create("\\\\.\\HDIMAGE\\alpha", {"--subject", "CN=Alpha", "--pin", "1234"});
    const std::string data = "document to sign\n";
    std::string attached, detached, certificate_hex;
    ASSERT_EQ(RC_OK, sign("HDIMAGE\\\\alpha", "1234", data.data(), static_cast<int>(data.size()), 0, attached));
    std::vector<std::string> log = take_log();
    std::vector<std::string> head = {
        D("[API CALL]: sign(container=HDIMAGE\\\\alpha)"),
        I("module version: 1.0.0.23"),
        D("container name converted to ANSI: HDIMAGE\\\\alpha"),
        D("---> calling sign(container=\\\\.\\HDIMAGE\\alpha)"),
        D("is_detached=0"),
        D("data_length=17 [bytes]"),
        D("pin-code set, signing..."),
    };
    ASSERT_GT(log.size(), head.size());
    EXPECT_EQ(head, std::vector<std::string>(log.begin(), log.begin() + head.size()));
    std::vector<std::string> tail = {
        D("signature created successfully!"),
        D("clean up:"),
        D("            - encoded_blob"),
        D("            - msg"),
        D("            - cert_context"),
        D("            - cert_data"),
        D("            - prov"),
        D("<--- closing sign(), ret_code=0|0x00000000"),
    };
    EXPECT_EQ(tail, std::vector<std::string>(log.end() - tail.size(), log.end()));
    EXPECT_EQ(0u, log[head.size()].find(D("signature length: ")));

    // Any nonzero flag is detached.
    ASSERT_EQ(RC_OK, sign("HDIMAGE\\\\alpha", "1234", data.data(), static_cast<int>(data.size()), 2, detached));
    EXPECT_NE(std::string::npos, attached.find(data));
    EXPECT_EQ(std::string::npos, detached.find(data));
    ASSERT_EQ(RC_OK, get_certificate("HDIMAGE\\\\alpha", certificate_hex));
    for (const std::string* message : {&attached, &detached}) {
        cms_peer::Report r = cms_peer::inspect(*message);
        EXPECT_EQ(1, r.signers);
        EXPECT_EQ(1, r.certificates);
        EXPECT_EQ(certificate_hex, hex(r.first_certificate));
    }
    // A peer verifies both, and so does the library.
    EXPECT_TRUE(cms_peer::openssl_verify(m_tmp.path(), attached, nullptr));
    EXPECT_TRUE(cms_peer::openssl_verify(m_tmp.path(), detached, &data));
    EXPECT_EQ(RC_OK, verify(nullptr, 0, attached.data(), static_cast<int>(attached.size()), 0));
    EXPECT_EQ(RC_OK, verify(data.data(), static_cast<int>(data.size()), detached.data(),
                            static_cast<int>(detached.size()), -1));

    std::string empty;
    ASSERT_EQ(RC_OK, sign("HDIMAGE\\\\alpha", "1234", data.data(), 0, 0, empty));
    EXPECT_TRUE(cms_peer::openssl_verify(m_tmp.path(), empty, nullptr));
}

TEST_F(Library, SignPinCases) {
    create("\\\\.\\HDIMAGE\\open", {"--subject", "CN=Open"});
    create("\\\\.\\HDIMAGE\\locked", {"--subject", "CN=Locked", "--pin", "1234", "--tries", "1"});
    const std::string data = "x";
    std::string signature;
    ASSERT_EQ(RC_OK, sign("HDIMAGE\\\\open", "", data.data(), 1, 0, signature));
    std::vector<std::string> log = take_log();
    EXPECT_EQ(log.end(), std::find(log.begin(), log.end(), D("pin-code set, signing...")));

    EXPECT_EQ(kWrongPin, sign("HDIMAGE\\\\locked", "9999", data.data(), 1, 0, signature));
    EXPECT_TRUE(signature.empty());
    log = take_log();
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), E("INCORRECT PASSWORD!")));

    EXPECT_EQ(kBlockedPin, sign("HDIMAGE\\\\locked", "1234", data.data(), 1, 0, signature));
    log = take_log();
    std::vector<std::string> tail = {
        E(" CARD WAS BLOCKED!"),         D("clean up:"),
        D("            - cert_context"), D("            - cert_data"),
        D("            - prov"),         D("<--- closing sign(), ret_code=-2146434964|0x8010006C"),
    };
    EXPECT_EQ(tail, std::vector<std::string>(log.end() - tail.size(), log.end()));
    for (const auto& line : log) EXPECT_EQ(std::string::npos, line.find("signature length"));
}

TEST_F(Library, AddSignatureKeepsSignerZero) {
    create("\\\\.\\HDIMAGE\\first", {"--subject", "CN=First", "--pin", "1"});
    create("\\\\.\\REGISTRY\\second", {"--subject", "CN=Second", "--pin", "2"});
    const std::string data = "contract";
    std::string message, cosigned;
    ASSERT_EQ(RC_OK, sign("HDIMAGE\\\\first", "1", data.data(), static_cast<int>(data.size()), 0, message));
    take_log();
    ASSERT_EQ(RC_OK,
              add_signature("REGISTRY\\\\second", "2", message.data(), static_cast<int>(message.size()), cosigned));
    std::vector<std::string> log = take_log();
    EXPECT_EQ(D("---> calling add_signature()"), log[3]);
    EXPECT_EQ(D("message_length=" + std::to_string(message.size()) + " [bytes]"), log[4]);
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), D("signature added successfully!")));

    cms_peer::Report before = cms_peer::inspect(message), after = cms_peer::inspect(cosigned);
    EXPECT_EQ(2, after.signers);
    EXPECT_EQ(before.signer_infos[0], after.signer_infos[0]);  // signer 0 is byte for byte the same
    EXPECT_TRUE(cms_peer::openssl_verify(m_tmp.path(), cosigned, nullptr));
    EXPECT_EQ(RC_OK, verify_cosigned(nullptr, 0, cosigned.data(), static_cast<int>(cosigned.size()), false));
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), D("signature added successfully!")));
    take_log();
    EXPECT_EQ(RC_OK, verify_cosigned(nullptr, 0, cosigned.data(), static_cast<int>(cosigned.size()), false));
    log = take_log();
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), D("signature count = 2")));

    // Bytes that are no CMS message.
    const std::string junk = "not a message";
    int rc = add_signature("REGISTRY\\\\second", "2", junk.data(), static_cast<int>(junk.size()), cosigned);
    EXPECT_NE(RC_OK, rc);
    EXPECT_TRUE(cosigned.empty());
    char text[160];
    snprintf(
        text, sizeof text,
        " CryptMsgUpdate(PREVIOUS_SIGNATURE_BLOB) error, code: 0x%08X, line: 558, func: crypt_utils::add_signature",
        static_cast<unsigned>(rc));
    log = take_log();
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), E(text)));
}

TEST_F(Library, VerifyCases) {
    create("\\\\.\\HDIMAGE\\a", {"--subject", "CN=A", "--pin", "1"});
    create("\\\\.\\HDIMAGE\\b", {"--subject", "CN=B", "--pin", "2"});
    const std::string data = "payload", other = "PAYLOAD";
    std::string attached, detached, cosigned;
    ASSERT_EQ(RC_OK, sign("HDIMAGE\\\\a", "1", data.data(), static_cast<int>(data.size()), 0, attached));
    ASSERT_EQ(RC_OK, sign("HDIMAGE\\\\a", "1", data.data(), static_cast<int>(data.size()), 1, detached));
    ASSERT_EQ(RC_OK, add_signature("HDIMAGE\\\\b", "2", attached.data(), static_cast<int>(attached.size()), cosigned));
    take_log();

    const int n = static_cast<int>(detached.size());
    // Bad arguments: no signature, or no data for a detached one.
    EXPECT_EQ(RC_BAD_ARGUMENTS, verify(data.data(), 0, detached.data(), n, 1));
    EXPECT_EQ(RC_BAD_ARGUMENTS, verify(nullptr, 5, detached.data(), n, 1));
    EXPECT_EQ(RC_BAD_ARGUMENTS, verify(data.data(), 7, detached.data(), 0, 0));
    EXPECT_EQ(RC_BAD_ARGUMENTS, verify_cosigned(data.data(), 7, nullptr, 10, false));
    EXPECT_EQ(RC_BAD_ARGUMENTS, verify_cosigned(nullptr, 0, cosigned.data(), 0, true));
    std::vector<std::string> log = take_log();
    EXPECT_EQ(3, std::count(log.begin(), log.end(),
                            E(" verify() error, code: 0x000000CA, line: 691, func: crypt_utils::verify")));
    EXPECT_EQ(2, std::count(log.begin(), log.end(),
                            E(" verify() error, code: 0x000000CA, line: 745, func: crypt_utils::verify_cosigned")));

    // Attached: the data argument is not looked at.
    EXPECT_EQ(RC_OK, verify(other.data(), static_cast<int>(other.size()), attached.data(),
                            static_cast<int>(attached.size()), 0));
    // Detached over other data.
    int rc = verify(other.data(), static_cast<int>(other.size()), detached.data(), n, 1);
    EXPECT_NE(RC_OK, rc);
    log = take_log();
    char text[200];
    snprintf(text, sizeof text,
             " CryptVerifyDetachedMessageSignature() error, code: 0x%08X, line: 717, func: crypt_utils::verify",
             static_cast<unsigned>(rc));
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), E(text)));

    // Two signers with a broken second: signer 0 decides; the count still works.
    std::string broken = cosigned;
    broken[broken.size() - 3] ^= 0x5A;  // inside the last signer's signature value
    EXPECT_EQ(RC_OK, verify(nullptr, 0, broken.data(), static_cast<int>(broken.size()), 0));
    EXPECT_EQ(RC_OK, verify_cosigned(nullptr, 0, broken.data(), static_cast<int>(broken.size()), false));
    EXPECT_FALSE(cms_peer::openssl_verify(m_tmp.path(), broken, nullptr));

    // Bytes that do not decode.
    take_log();
    const std::string junk(40, '\x30');
    rc = verify_cosigned(nullptr, 0, junk.data(), static_cast<int>(junk.size()), false);
    EXPECT_NE(RC_OK, rc);
    snprintf(text, sizeof text,
             " CryptGetMessageSignerCount() error, code: 0x%08X, line: 755, func: crypt_utils::verify_cosigned",
             static_cast<unsigned>(rc));
    log = take_log();
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), E(text)));

    // A message that another tool signed, with signed attributes.
    std::string foreign = cms_peer::openssl_sign(m_tmp.path(), data);
    ASSERT_FALSE(foreign.empty());
    EXPECT_EQ(RC_OK, verify(nullptr, 0, foreign.data(), static_cast<int>(foreign.size()), 0));
}

// A negative length, or a length without bytes, is refused with the operation's argument-check
// line before any provider call: nothing is read past the caller's buffer.
TEST_F(Library, LengthsThatDoNotFitTheBytesAreBadArguments) {
    create("\\\\.\\HDIMAGE\\k", {"--subject", "CN=K", "--pin", "1"});
    const std::string data = "payload";
    std::string attached, detached, out;
    ASSERT_EQ(RC_OK, sign("HDIMAGE\\\\k", "1", data.data(), 7, 0, attached));
    ASSERT_EQ(RC_OK, sign("HDIMAGE\\\\k", "1", data.data(), 7, 1, detached));
    const int n = static_cast<int>(detached.size());
    const char* const sign_line = " sign() error, code: 0x000000CA, line: 205, func: crypt_utils::sign";
    const char* const add_line =
        " add_signature() error, code: 0x000000CA, line: 450, func: crypt_utils::add_signature";
    const char* const verify_line = " verify() error, code: 0x000000CA, line: 691, func: crypt_utils::verify";
    const char* const cosigned_line =
        " verify() error, code: 0x000000CA, line: 745, func: crypt_utils::verify_cosigned";
    const std::string sign_closing = "<--- closing sign(), ret_code=202|0x000000CA";
    const std::string add_closing = "<--- closing add_signature(), ret_code=202|0x000000CA";
    const std::string verify_closing = "<--- closing verify(), rc=202|0x000000CA";
    const std::string cosigned_closing = "<--- closing verify_cosigned(), rc=202|0x000000CA";
    struct Case {
        const char* what;
        std::function<int()> call;
        std::vector<std::string> tail;  // the last lines of the call's log
    } cases[] = {
        {"sign -1",
         [&] { return sign("HDIMAGE\\\\k", "1", data.data(), -1, 0, out); },
         {D("data_length=-1 [bytes]"), E(sign_line), D("clean up:"), D(sign_closing)}},
        {"sign without data",
         [&] { return sign("HDIMAGE\\\\k", "1", nullptr, 5, 1, out); },
         {D("data_length=5 [bytes]"), E(sign_line), D("clean up:"), D(sign_closing)}},
        {"add_signature -1",
         [&] { return add_signature("HDIMAGE\\\\k", "1", attached.data(), -1, out); },
         {D("message_length=-1 [bytes]"), E(add_line), D("clean up:"), D(add_closing)}},
        {"add_signature without a message",
         [&] { return add_signature("HDIMAGE\\\\k", "1", nullptr, 40, out); },
         {D("message_length=40 [bytes]"), E(add_line), D("clean up:"), D(add_closing)}},
        {"verify detached data -5",
         [&] { return verify(data.data(), -5, detached.data(), n, 1); },
         {D("is_detached=1"), E(verify_line), D(verify_closing)}},
        {"verify signature -1",
         [&] { return verify(nullptr, 0, attached.data(), -1, 0); },
         {D("is_detached=0"), E(verify_line), D(verify_closing)}},
        {"verify_cosigned signature -1",
         [&] { return verify_cosigned(nullptr, 0, attached.data(), -1, false); },
         {D("is_detached=0"), E(cosigned_line), D(cosigned_closing)}},
        {"verify_cosigned detached data -1",
         [&] { return verify_cosigned(data.data(), -1, detached.data(), n, true); },
         {D("is_detached=1"), E(cosigned_line), D(cosigned_closing)}},
    };
    take_log();
    for (const auto& c : cases) {
        out = "left over";  // sign and add_signature empty their output first
        EXPECT_EQ(RC_BAD_ARGUMENTS, c.call()) << c.what;
        EXPECT_EQ(c.tail.back().find("verify") == std::string::npos, out.empty()) << c.what;
        std::vector<std::string> log = take_log();
        ASSERT_GE(log.size(), c.tail.size()) << c.what;
        EXPECT_EQ(c.tail, std::vector<std::string>(log.end() - c.tail.size(), log.end())) << c.what;
    }
    // A length of 0 is still signed: a message over empty content.
    EXPECT_EQ(RC_OK, sign("HDIMAGE\\\\k", "1", nullptr, 0, 0, out));
}

TEST_F(Library, CertificatesAndContainerList) {
    create("\\\\.\\HDIMAGE\\alpha", {"--subject", "CN=Alpha"});
    // The subject is UTF-8 on the command line; the list holds it in code page 1251.
    create("\\\\.\\REGISTRY\\\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87", {"--subject", "CN=\xD0\x9F\xD1\x80\xD0\xB8"});
    // A container whose certificate does not decode is left out of the list.
    create("\\\\.\\HDIMAGE\\broken", {"--subject", "CN=Broken"});
    const std::string broken_file = m_tmp / "store/HDIMAGE/broken/container";
    std::string stored = read_file(broken_file);
    size_t cert = stored.find("\ncert ");
    ASSERT_NE(std::string::npos, cert);
    stored.replace(cert + 6, stored.find('\n', cert + 1) - cert - 6, "3003020100");
    write_file(broken_file, stored);

    std::string certificate_hex, certificate;
    ASSERT_EQ(RC_OK, get_certificate("HDIMAGE\\\\alpha", certificate_hex));
    ASSERT_EQ(RC_OK, login("HDIMAGE\\\\alpha", "", certificate));
    EXPECT_EQ(hex(certificate), certificate_hex);

    container_list list = {{"earlier", "one"}, {"REGISTRY\\\\\xCF\xF0", "old ANSI entry"}};
    take_log();
    get_containers(list);
    ASSERT_EQ(4u, list.size());
    EXPECT_EQ(container_entry("earlier", "one"), list[0]);
    EXPECT_EQ(container_entry("REGISTRY\\\\\xD0\x9F\xD1\x80", "old ANSI entry"), list[1]);
    std::vector<container_entry> found(list.begin() + 2, list.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(container_entry("HDIMAGE\\\\alpha", "Alpha"), found[0]);
    EXPECT_EQ(container_entry("REGISTRY\\\\\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87", "\xCF\xF0\xE8"), found[1]);
    std::vector<std::string> log = take_log();
    EXPECT_NE(log.end(),
              std::find(log.begin(), log.end(), D("container name converted to UTF-8: REGISTRY\\\\\xD0\x9F\xD1\x80")));
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), D("Subject name: \xCF\xF0\xE8")));
    EXPECT_NE(log.end(),
              std::find(log.begin(), log.end(), D("---> calling get_subject_name(container=HDIMAGE\\\\broken)")));
    EXPECT_NE(log.end(), std::find_if(log.begin(), log.end(), [](const std::string& line) {
                  return line.find("CertCreateCertificateContext() error") != std::string::npos &&
                         line.find("line: 878, func: crypt_utils::get_subject_name") != std::string::npos;
              }));

    // Enumerated names open their container when passed back.
    for (const auto& entry : found) {
        std::string hex_text;
        EXPECT_EQ(RC_OK, get_certificate(entry.first, hex_text)) << entry.first;
    }

    // A container that does not exist.
    int rc = get_certificate("HDIMAGE\\\\missing", certificate_hex);
    EXPECT_NE(RC_OK, rc);
    EXPECT_TRUE(certificate_hex.empty());
    log = take_log();
    char text[160];
    snprintf(text, sizeof text,
             " CryptAcquireContext() error, code: 0x%08X, line: 943, func: crypt_utils::get_certificate",
             static_cast<unsigned>(rc));
    char closing[80];
    snprintf(closing, sizeof closing, "<--- closing get_certificate(), rc=%d|0x%08X", rc, static_cast<unsigned>(rc));
    std::vector<std::string> tail = {E(text), D("clean up:"), D(closing)};
    EXPECT_EQ(tail, std::vector<std::string>(log.end() - 3, log.end()));
}

TEST_F(Library, ContainerNameNormalisation) {
    export_cases::expectNormalisations([this] { return take_log(); }, D);
}

TEST_F(Library, NamedMutexMarksACallOnly) {
    std::string out;
    get_certificate("HDIMAGE\\\\none", out);
    // The call closed its handle: the mutex no longer exists.
    EXPECT_EQ(nullptr, OpenMutexA(SYNCHRONIZE, FALSE, "vesk_crypto_pro_mutex"));
    // A mutex that exists already changes nothing.
    HANDLE held = CreateMutexA(nullptr, FALSE, "vesk_crypto_pro_mutex");
    ASSERT_NE(nullptr, held);
    take_log();
    get_certificate("HDIMAGE\\\\none", out);
    std::vector<std::string> log = take_log();
    EXPECT_EQ(D("[API CALL]: get_certificate(container=HDIMAGE\\\\none)"), log.front());
    HANDLE still = OpenMutexA(SYNCHRONIZE, FALSE, "vesk_crypto_pro_mutex");
    EXPECT_NE(nullptr, still);
    CloseHandle(still);
    CloseHandle(held);
}

TEST_F(Library, ManyThreadsSignAtOnce) {
    create("\\\\.\\HDIMAGE\\shared", {"--subject", "CN=Shared", "--pin", "5"});
    std::vector<std::thread> threads;
    std::vector<int> results(8, -1);
    const std::string data(4096, 'd');
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            std::string signature;
            results[t] = sign("HDIMAGE\\\\shared", "5", data.data(), static_cast<int>(data.size()), t % 2, signature);
            if (results[t] == RC_OK)
                results[t] = verify(data.data(), static_cast<int>(data.size()), signature.data(),
                                    static_cast<int>(signature.size()), t % 2);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::vector<int>(8, RC_OK), results);
}

}  // namespace
