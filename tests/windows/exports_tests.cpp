// The eight exports of libOrvexNoGui.dll over Windows' own CryptoAPI (Wine's). Wine has no
// GOST provider (type 75), so every call that opens a container fails with the code of
// CryptAcquireContext; the tests check that code and the log lines the calls leave.
#include <windows.h>

#include <gtest/gtest.h>

#include "export_cases.h"
#include "gost_messages.h"
#include "orvex.h"
#include "wine_sandbox.h"

#include <string.h>

#include <string>
#include <vector>

using namespace wine_testing;

namespace {

// The exports return int while the literal is above INT_MAX, so the cast makes it the negative
// number they hand back: 0x80090017 becomes -2146893801.
const int kNoGostProvider = static_cast<int>(0x80090017);  // NTE_PROV_TYPE_NOT_DEF

// Two hex digits give one byte, so "4a41" becomes "JA"; an odd last digit is dropped, and a pair
// that does not start like a number makes std::stoi throw. The result may hold zero bytes, which
// is why callers pass size() along with data().
std::string unhex(const char* text) {
    std::string bytes;
    for (const char* p = text; p[0] && p[1]; p += 2)
        bytes += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
    return bytes;
}

// "rc=%d|0x%08X" and "0x%08X" of a result code, as the log writes them.
std::string rc_text(int rc) {
    // The longest text, "-2147483648|0x80000000", takes 22 characters and the terminator, so it
    // fits. For kNoGostProvider the result is "-2146893801|0x80090017".
    char text[40];
    snprintf(text, sizeof text, "%d|0x%08X", rc, static_cast<unsigned>(rc));
    return text;
}
// Error lines carry only this hex form, while the closing lines carry both forms from rc_text. The
// cast to unsigned matches %X, so a negative code prints as its eight hex digits.
std::string code_text(int rc) {
    char text[20];
    snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(rc));
    return text;
}

// Builds the expected logs from two parts: the frame that each exported call opens with, and the
// lines of the call itself. Tests compare whole vectors, so an extra, missing or reordered line
// fails them.
class Exports : public ::testing::Test, protected Sandbox {
protected:
    // The frame's first lines; the module version comes from the DLL's own version block.
    static std::vector<std::string> frame(const std::string& api_call) {
        // LibraryFile.VersionBlockIconAndManifest checks the same version in the resource, so a
        // new version number has to be changed in both places.
        return {D("[API CALL]: " + api_call), I("module version: 1.0.0.23")};
    }
    // The first vector is taken by value because it is extended and returned; callers pass the
    // temporary from frame() and a braced list.
    static std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
};

TEST(ProviderOnWine, HasNoGostType) {
    // With no container name and CRYPT_VERIFYCONTEXT no stored key is needed, so the failure can
    // only come from the provider type. The other tests rest on this: if a provider of type 75
    // were installed, their expected codes would no longer hold.
    HCRYPTPROV prov = 0;
    EXPECT_FALSE(CryptAcquireContextA(&prov, nullptr, nullptr, 75, CRYPT_VERIFYCONTEXT));
    EXPECT_EQ(0x80090017u, GetLastError());
}

// The acquire failure of each call that opens a container, and its clean-up block.
TEST_F(Exports, CallsThatOpenAContainerFailToAcquireIt) {
    // In memory the name has two backslashes, HDIMAGE\\alpha. The log shows it so in the frame,
    // and as \\.\HDIMAGE\alpha in the lines that name the container to open.
    const std::string container = "HDIMAGE\\\\alpha";
    const std::string data = "data";
    const std::string message = unhex(gost_messages::kAttached);
    const std::string rc = rc_text(kNoGostProvider);
    const std::string code = code_text(kNoGostProvider);
    // Builds the error line for one call. The line number is part of the compared text, and 37
    // also selects login's form without the blank, so if login's number changes, both the argument
    // and this condition must change.
    auto failed = [&](const char* call, int line) {
        // login's line has no leading blank, the others have one.
        return E(std::string(line == 37 ? "" : " ") + "CryptAcquireContext() error, code: " + code +
                 ", line: " + std::to_string(line) + ", func: crypt_utils::" + call);
    };
    const std::string converted = D("container name converted to ANSI: HDIMAGE\\\\alpha");
    // A non-empty start value shows that a failing call clears its result; left untouched, it
    // would still read "stale". It is set again before each call because the previous one emptied
    // it.
    std::string out = "stale";

    EXPECT_EQ(kNoGostProvider, login(container, "1234", out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(joined(frame("login(container=HDIMAGE\\\\alpha)"),
                     {converted, D("---> calling login(container=\\\\.\\HDIMAGE\\alpha)"), failed("login", 37),
                      D("clean up:"), D("<--- closing login(). rc=" + rc)}),
              take_log());

    out = "stale";
    // The flag is 2 while the log is expected to say is_detached=1, so a nonzero value other than
    // 1 must also count as detached.
    EXPECT_EQ(kNoGostProvider, sign(container, "1234", data.data(), 4, 2, out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(joined(frame("sign(container=HDIMAGE\\\\alpha)"),
                     {converted, D("---> calling sign(container=\\\\.\\HDIMAGE\\alpha)"), D("is_detached=1"),
                      D("data_length=4 [bytes]"), failed("sign", 215), D("clean up:"),
                      D("<--- closing sign(), ret_code=" + rc)}),
              take_log());

    out = "stale";
    // The size is passed explicitly since the message is binary. Acquiring fails before the
    // message matters, so only its length shows up in the log.
    EXPECT_EQ(kNoGostProvider, add_signature(container, "", message.data(), static_cast<int>(message.size()), out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(joined(frame("add_signature(container=HDIMAGE\\\\alpha)"),
                     {converted, D("---> calling add_signature()"),
                      D("message_length=" + std::to_string(message.size()) + " [bytes]"), failed("add_signature", 459),
                      D("clean up:"), D("<--- closing add_signature(), ret_code=" + rc)}),
              take_log());

    out = "stale";
    EXPECT_EQ(kNoGostProvider, get_certificate(container, out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(joined(frame("get_certificate(container=HDIMAGE\\\\alpha)"),
                     {converted, D("---> calling get_certificate(container=\\\\.\\HDIMAGE\\alpha)"),
                      failed("get_certificate", 943), D("clean up:"), D("<--- closing get_certificate(), rc=" + rc)}),
              take_log());
}

// The two calls without a result: the caller's entries are still converted; no name is found.
TEST_F(Exports, ListAndReaderLookupFailQuietly) {
    const std::string code = code_text(kNoGostProvider);
    // CF F0 are two Cyrillic letters in Windows-1251, and D0 9F D1 80 are the same letters in
    // UTF-8. The second name is plain ASCII, which is equal in both encodings, so it stays as it
    // is and leaves no conversion line.
    container_list list = {{"REGISTRY\\\\\xCF\xF0", "Mine"}, {"HDIMAGE\\\\ok", "Other"}};
    get_containers(list);
    EXPECT_EQ((container_list{{"REGISTRY\\\\\xD0\x9F\xD1\x80", "Mine"}, {"HDIMAGE\\\\ok", "Other"}}), list);
    // The conversion line comes after the closing line of enum_containers: the caller's entries
    // are converted once the enumeration is over, even though it failed.
    EXPECT_EQ(joined(frame("get_containers()"), {D("---> calling enum_containers()"),
                                                 E("CryptAcquireContext(NULL) error, code: " + code +
                                                   ", line: 1029, func: crypt_utils::enum_containers"),
                                                 D("<--- closing enum_containers()"),
                                                 D("container name converted to UTF-8: REGISTRY\\\\\xD0\x9F\xD1\x80")}),
              take_log());

    // This call returns no code, so an emptied string is the only sign to the caller that no
    // container was found.
    std::string container = "stale";
    get_container_from_reader("Reader 0", container);
    EXPECT_EQ("", container);
    EXPECT_EQ(joined(frame("get_container_from_reader(reader=Reader 0)"),
                     {D("---> calling get_container_from_reader(reader=Reader 0)"),
                      E("CryptAcquireContext() error, code: " + code +
                        ", line: 1086, func: crypt_utils::get_container_from_reader"),
                      D("---> closing get_container_from_reader()")}),
              take_log());
}

// Messages that the POSIX build signed: Wine's crypt32 knows no GOST algorithm (NTE_BAD_ALGID),
// and its answer comes back through the same lines as any failure of the calls.
TEST_F(Exports, VerificationOfGostMessagesReachesCrypt32) {
    const int kBadAlgorithm = static_cast<int>(0x80090008);
    const std::string attached = unhex(gost_messages::kAttached), detached = unhex(gost_messages::kDetached),
                      cosigned = unhex(gost_messages::kCosigned);
    const std::string rc = rc_text(kBadAlgorithm), code = code_text(kBadAlgorithm);

    // An attached message carries its own content, so the data is null with length 0 and the last
    // argument is 0.
    EXPECT_EQ(kBadAlgorithm, verify(nullptr, 0, attached.data(), static_cast<int>(attached.size()), 0));
    EXPECT_EQ(joined(frame("verify()"), {D("---> calling verify()"), D("is_detached=0"),
                                         E(" CryptVerifyMessageSignature() error, code: " + code +
                                           ", line: 717, func: crypt_utils::verify"),
                                         D("<--- closing verify(), rc=" + rc)}),
              take_log());

    EXPECT_EQ(kBadAlgorithm, verify(gost_messages::kData, static_cast<int>(strlen(gost_messages::kData)),
                                    detached.data(), static_cast<int>(detached.size()), -1));
    EXPECT_EQ(joined(frame("verify()"), {D("---> calling verify()"), D("is_detached=1"),
                                         E(" CryptVerifyDetachedMessageSignature() error, code: " + code +
                                           ", line: 717, func: crypt_utils::verify"),
                                         D("<--- closing verify(), rc=" + rc)}),
              take_log());

    // The signers are counted first, so the call ends there and no single signature gets checked.
    EXPECT_EQ(kBadAlgorithm, verify_cosigned(nullptr, 0, cosigned.data(), static_cast<int>(cosigned.size()), false));
    EXPECT_EQ(joined(frame("verify_cosigned()"), {D("---> calling verify_cosigned()"), D("is_detached=0"),
                                                  E(" CryptGetMessageSignerCount() error, code: " + code +
                                                    ", line: 755, func: crypt_utils::verify_cosigned"),
                                                  D("<--- closing verify_cosigned(), rc=" + rc)}),
              take_log());

    // Arguments refused before crypt32 is asked.
    EXPECT_EQ(RC_BAD_ARGUMENTS, verify(gost_messages::kData, 0, detached.data(), static_cast<int>(detached.size()), 1));
    // A null message with a nonzero length is refused; the call before it is refused for detached
    // data of length 0.
    EXPECT_EQ(RC_BAD_ARGUMENTS, verify_cosigned(gost_messages::kData, 3, nullptr, 10, false));
}

TEST_F(Exports, ContainerNameNormalisation) {
    // The shared cases take the log reader and the line builder as arguments, and the lambda lends
    // them this fixture's take_log.
    export_cases::expectNormalisations([this] { return take_log(); }, D);
}

TEST_F(Exports, NamedMutexMarksACallOnly) {
    std::string out;
    get_certificate("HDIMAGE\\\\none", out);
    // Clears the thread's error code, so that the value read below comes from OpenMutexA and not
    // from the failed export.
    SetLastError(0);
    EXPECT_EQ(nullptr, OpenMutexA(SYNCHRONIZE, FALSE, "vesk_crypto_pro_mutex"));  // closed at the end of the call
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    // From here the test keeps its own handle, so the named object exists before the export is
    // called. FALSE leaves the mutex unowned.
    HANDLE held = CreateMutexA(nullptr, FALSE, "vesk_crypto_pro_mutex");
    ASSERT_NE(nullptr, held);
    // Drops the lines of the first call, so front() below belongs to the second one.
    take_log();
    get_certificate("HDIMAGE\\\\none", out);
    EXPECT_EQ(D("[API CALL]: get_certificate(container=HDIMAGE\\\\none)"), take_log().front());
    // A named mutex lives until its last handle is closed. The export may close its own handle,
    // but the name must still open because of the one held here.
    HANDLE still = OpenMutexA(SYNCHRONIZE, FALSE, "vesk_crypto_pro_mutex");
    EXPECT_NE(nullptr, still);
    CloseHandle(still);
    CloseHandle(held);
}

// The library's own resources: the version block that module_version reads, icon 101 and
// the manifest that asks for the invoker's rights.
TEST(LibraryFile, VersionBlockIconAndManifest) {
    // Finds the module already loaded in the process without adding a reference, so it must not be
    // freed here.
    HMODULE library = GetModuleHandleW(L"libOrvexNoGui.dll");
    ASSERT_NE(nullptr, library);
    char path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(library, path, MAX_PATH), 0u);
    DWORD size = GetFileVersionInfoSizeA(path, nullptr);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, block.data()));
    // VerQueryValue returns pointers into block, so they are not freed and are valid only as long
    // as block is.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(0x00010000u, fixed->dwProductVersionMS);
    EXPECT_EQ(23u, fixed->dwProductVersionLS);
    wchar_t* text = nullptr;
    // The key names the language and code page of the string table: 0419 is Russian, 04b0 is
    // Unicode. The wide query avoids a conversion through the ANSI code page, which could lose the
    // Cyrillic text.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\041904b0\\FileDescription",
                               reinterpret_cast<void**>(&text), &length));
    EXPECT_EQ(std::wstring(L"\u0411\u0438\u0431\u043b\u0438\u043e\u0442\u0435\u043a\u0430 \u0430\u0432\u0442\u043e"
                           L"\u0440\u0438\u0437\u0430\u0446\u0438\u0438 \u0438 \u043f\u043e\u0434\u043f\u0438\u0441"
                           L"\u0430\u043d\u0438\u044f \u0434\u043e\u043a\u0443\u043c\u0435\u043d\u0442\u043e\u0432"),
              text);
    // The recorded name is libOrvex.dll, although the module is loaded as libOrvexNoGui.dll.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\041904b0\\OriginalFilename",
                               reinterpret_cast<void**>(&text), &length));
    EXPECT_EQ(std::wstring(L"libOrvex.dll"), text);

    EXPECT_NE(nullptr, FindResourceW(library, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14)));  // RT_GROUP_ICON
    HRSRC manifest = FindResourceW(library, MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    ASSERT_NE(nullptr, manifest);
    // Resource data has no terminating zero, so the string is built with the size from
    // SizeofResource. The pointer stays valid while the module is loaded.
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(library, manifest)));
    std::string xml(bytes, SizeofResource(library, manifest));
    // This is a plain text search: another attribute order or spacing in the manifest would fail
    // it even with the same meaning.
    EXPECT_NE(std::string::npos, xml.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"));
}

}  // namespace
