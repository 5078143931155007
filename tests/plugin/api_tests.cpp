// The signing members of the script object through the kit's registration, against the real
// signing library and containers made with cspadmin in a private store.
#include "TovuAPI.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "FB/BinaryString.h"
#include "HexCodec.h"
#include "WideText.h"
#include "plugin_fixture.h"

using namespace plugin_testing;

namespace {

// The signed reading of 0x8010006B. getStatus and the log both give codes as signed numbers, so
// the tests compare this decimal form.
const int kWrongPin = -2146434965;  // SCARD_W_WRONG_CHV
const char kData[] = "48656C6C6F2C20776F726C6421";  // "Hello, world!"

class ApiTest : public PluginTest {
protected:
    boost::shared_ptr<FakeHost> m_host = boost::make_shared<FakeHost>();
    boost::shared_ptr<Tovu> m_plugin;
    FB::JSAPIPtr m_api;

    void SetUp() override {
        PluginTest::SetUp();
        create("\\\\.\\HDIMAGE\\first", "CN=First", "1111");
        create("\\\\.\\HDIMAGE\\second", "CN=Second", "2222");
        m_plugin = make();
        m_plugin->setHost(m_host);
        m_api = m_plugin->rootScriptObject();
    }
    void TearDown() override {
        m_api.reset();
        m_plugin.reset();
    }

    void create(const std::string& name, const std::string& subject, const std::string& pin) {
        std::string out;
        ASSERT_EQ(
            0, run_program({CSPADMIN, "create", name, "--subject", subject, "--pin", pin, "--tries", "20"}, {}, &out))
            << out;
    }

    FB::variant call(const std::string& name, const FB::VariantList& args) { return m_api->Invoke(name, args); }
    std::string signData(const std::string& container, const std::string& pin, const std::string& hex, int detached) {
        return call("signData", {container, pin, hex, detached}).convert_cast<std::string>();
    }
    unsigned int verifyCall(const std::string& member, const std::string& data, const std::string& signature,
                            int detached) {
        return call(member, {data, signature, detached}).cast<unsigned int>();
    }
    int status() { return call("getStatus", {}).cast<int>(); }

    // The plug-in log's messages written since the last call.
    std::vector<std::string> takeLog() {
        std::vector<std::string> lines = logLines();
        std::vector<std::string> fresh(lines.begin() + std::min(lines.size(), m_seen), lines.end());
        m_seen = lines.size();
        return fresh;
    }
    // The signing library's lines, for what it was handed.
    std::string libraryLog() {
        std::string text;
        for (const std::string& name : list_dir(m_tmp / "appdata/vesk"))
            if (name.compare(0, 9, "liborvex_") == 0) text += read_file(m_tmp / "appdata/vesk/" + name);
        return text;
    }

    // Waits until the signing library has logged the text: a worker of no callback has ended.
    bool waitForLibraryLine(const std::string& text) {
        // The text is searched for in the whole log, so it must be one that no earlier call has
        // written, or the wait ends at once. After 30 seconds it gives up and returns false.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (libraryLog().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    size_t m_seen = 0;
};

TEST_F(ApiTest, RegistersTheTableInOrder) {
    std::vector<std::string> names;
    m_api->getMemberNames(names);
    std::vector<std::string> ours = {"enumReaders",
                                     "enumContainers",
                                     "getContainerFromReader",
                                     "getCertificate",
                                     "signData",
                                     "AddSignature",
                                     "verifySignature",
                                     "verifyCosigned",
                                     "getStatus",
                                     "enumContainersAsync",
                                     "getContainerFromReaderAsync",
                                     "signDataAsync",
                                     "version"};
    ASSERT_GE(names.size(), ours.size());
    EXPECT_EQ(ours, std::vector<std::string>(names.end() - ours.size(), names.end()));
    for (const char* kit : {"toString", "getAttribute", "setAttribute", "value", "valid"})
        EXPECT_NE(names.end(), std::find(names.begin(), names.end(), kit)) << kit;
    EXPECT_EQ("<JSAPI-Auto Javascript Object>", call("toString", {}).convert_cast<std::string>());
}

TEST_F(ApiTest, SignsAttachedAndDetachedAndVerifies) {
    EXPECT_EQ(0, status());
    std::string attached = signData("HDIMAGE\\\\first", "1111", kData, 0);
    ASSERT_FALSE(attached.empty());
    EXPECT_EQ(0, status());
    EXPECT_EQ(bytesToHex(hexToBytes(attached)), attached) << "upper-case hexadecimal";
    EXPECT_EQ(0u, verifyCall("verifySignature", "", attached, 0));

    std::string detached = signData("HDIMAGE\\\\first", "1111", kData, 1);
    ASSERT_FALSE(detached.empty());
    EXPECT_LT(detached.size(), attached.size());
    EXPECT_EQ(0u, verifyCall("verifySignature", kData, detached, 1));
    // Any nonzero flag is detached for verifySignature.
    EXPECT_EQ(0u, verifyCall("verifySignature", kData, detached, -1));
    EXPECT_EQ(0u, verifyCall("verifySignature", kData, detached, 2));
    unsigned int wrongData = verifyCall("verifySignature", "00", detached, 1);
    EXPECT_NE(0u, wrongData);
    EXPECT_EQ(static_cast<int>(wrongData), status()) << "the same 32 bits, read with sign";

    std::vector<std::string> expected = {
        "|INFO: Signing data, container: HDIMAGE\\\\first",
        "|INFO: Sign data result: 0",
        "|INFO: Veifying signature",
        "|INFO: Verify signature result: 0",
        "|INFO: Signing data, container: HDIMAGE\\\\first",
        "|INFO: Sign data result: 0",
        "|INFO: Veifying signature",
        "|INFO: Verify signature result: 0",
        "|INFO: Veifying signature",
        "|INFO: Verify signature result: 0",
        "|INFO: Veifying signature",
        "|INFO: Verify signature result: 0",
        "|INFO: Veifying signature",
        "|INFO: Verify signature result: " + std::to_string(static_cast<int>(wrongData))};
    std::vector<std::string> log = takeLog();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(expected, std::vector<std::string>(log.begin() + 3, log.end()));
    for (const std::string& line : log) EXPECT_EQ(std::string::npos, line.find("1111")) << "no PIN in the log";
}

TEST_F(ApiTest, CoSignsABinaryMessage) {
    std::string signature = hexToBytes(signData("HDIMAGE\\\\first", "1111", kData, 0));
    ASSERT_FALSE(signature.empty());
    ASSERT_NE(std::string::npos, signature.find_first_of(std::string("\x80\xFF\x00", 3))) << "bytes above 0x7F";
    std::string result = call("AddSignature", {std::string("HDIMAGE\\\\second"), std::string("2222"),
                                               FB::scriptStringFromBytes(signature)})
                             .convert_cast<std::string>();
    std::string cosigned = FB::bytesFromScriptString(result);
    ASSERT_GT(cosigned.size(), signature.size());
    EXPECT_EQ(0, status());
    EXPECT_EQ(0u, verifyCall("verifyCosigned", "", bytesToHex(cosigned), 0));
    EXPECT_EQ(0u, verifyCall("verifySignature", "", bytesToHex(cosigned), 0));
    std::vector<std::string> log = takeLog();
    std::vector<std::string> tail = {"|INFO: Adding signature", "|INFO: Add sign result: 0", "|INFO: Veifying cosign",
                                     "|INFO: Verify cosigned result: 0"};
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(tail, std::vector<std::string>(log.end() - 6, log.end() - 2));

    // A failure leaves the result empty; status is set without a reset first.
    std::string failed = call("AddSignature", {std::string("HDIMAGE\\\\second"), std::string("0000"),
                                               FB::scriptStringFromBytes(signature)})
                             .convert_cast<std::string>();
    EXPECT_EQ("", failed);
    EXPECT_EQ(kWrongPin, status());
    // Hexadecimal text is handed over as its characters, not decoded.
    EXPECT_EQ("", call("AddSignature", {std::string("HDIMAGE\\\\second"), std::string("2222"), bytesToHex(signature)})
                      .convert_cast<std::string>());
    EXPECT_NE(0, status());
    EXPECT_THROW(call("AddSignature",
                      {std::string("HDIMAGE\\\\second"), std::string("2222"), std::string("\xC4\x80")}),  // U+0100
                 FB::script_error);
}

TEST_F(ApiTest, WrongPin) {
    EXPECT_EQ("", signData("HDIMAGE\\\\first", "0000", kData, 0));
    EXPECT_EQ(kWrongPin, status());
    // The last line carries the same signed number that getStatus gives.
    EXPECT_EQ("|INFO: Sign data result: -2146434965", takeLog().back());
}

TEST_F(ApiTest, UndecodableTextIsAScriptException) {
    // Leaves a nonzero status behind, so that the reset checked below can be seen.
    signData("HDIMAGE\\\\first", "0000", kData, 0);
    ASSERT_EQ(kWrongPin, status());
    takeLog();

    EXPECT_THROW(signData("HDIMAGE\\\\first", "1111", "zz", 0), FB::script_error);
    // signData resets the status and logs its first line before it decodes the data. The exception
    // comes after both, so the status is 0 and no result line follows.
    EXPECT_EQ(0, status()) << "its reset has run";
    std::vector<std::string> expected = {"|INFO: Signing data, container: HDIMAGE\\\\first"};
    EXPECT_EQ(expected, takeLog());

    signData("HDIMAGE\\\\first", "0000", kData, 0);
    takeLog();
    // The verify members do not reset first: a bad argument throws and leaves the code of the
    // failed signing in place. The first call has the bad text in the data, the second in the
    // signature.
    EXPECT_THROW(verifyCall("verifySignature", "xyz", "3082", 0), FB::script_error);
    EXPECT_THROW(verifyCall("verifyCosigned", "00", "G1", 0), FB::script_error);
    EXPECT_EQ(kWrongPin, status()) << "the earlier code stays";
    expected = {"|INFO: Veifying signature", "|INFO: Veifying cosign"};
    EXPECT_EQ(expected, takeLog());
}

TEST_F(ApiTest, MissingBytesAndTheDetachedFlag) {
    std::string attached = signData("HDIMAGE\\\\first", "1111", kData, 0);
    // An empty signature is refused with 202, as is missing data in a detached check further down;
    // the same number is kept as the status.
    EXPECT_EQ(202u, verifyCall("verifySignature", kData, "", 0));
    EXPECT_EQ(202, status());
    // verifySignature: -1 is detached, and detached needs data.
    EXPECT_EQ(202u, verifyCall("verifySignature", "", attached, -1));
    // verifyCosigned: only a positive flag is detached.
    EXPECT_EQ(0u, verifyCall("verifyCosigned", "", attached, -1));
    // verifySignature takes -1 as detached and asks for data, while verifyCosigned takes it as
    // attached and succeeds without. The flags -1, 0 and 2 cover both sides of that border.
    EXPECT_EQ(0u, verifyCall("verifyCosigned", "", attached, 0));
    EXPECT_EQ(202u, verifyCall("verifyCosigned", "", attached, 2));
    EXPECT_EQ(202, status());
    // An empty dataHex reaches the library as no data.
    takeLog();
    // Whether signing nothing succeeds is left open: the test checks that the library was told of
    // 0 bytes and that the logged code equals the status.
    signData("HDIMAGE\\\\first", "1111", "", 1);
    EXPECT_NE(std::string::npos, libraryLog().find("data_length=0 [bytes]"));
    EXPECT_EQ("|INFO: Sign data result: " + std::to_string(status()), takeLog().back());
}

TEST_F(ApiTest, StatusAndVersion) {
    EXPECT_EQ(0, status());
    EXPECT_EQ(0, status());
    EXPECT_EQ("1.4.2.0", m_api->GetProperty("version").convert_cast<std::string>());
    m_api->SetProperty("version", std::string("9.9"));
    EXPECT_EQ("1.4.2.0", m_api->GetProperty("version").convert_cast<std::string>());
    EXPECT_EQ(0, call("getStatus", {1, std::string("extra")}).cast<int>());
    EXPECT_TRUE(call("getStatus", {}).is_of_type<int>());
}

TEST_F(ApiTest, ContainersAndCertificates) {
    takeLog();
    FB::VariantMap containers = call("enumContainers", {1, 2}).cast<FB::VariantMap>();
    EXPECT_EQ(0, status());
    ASSERT_EQ(2u, containers.size());
    std::vector<std::string> names;
    for (const auto& entry : containers) {
        names.push_back(entry.first);
        EXPECT_TRUE(entry.second.is_of_type<std::wstring>()) << "subjects go to the page as wide text";
    }
    std::vector<std::string> subjects = {containers[names[0]].convert_cast<std::string>(),
                                         containers[names[1]].convert_cast<std::string>()};
    EXPECT_EQ("First", subjects[0]);
    EXPECT_EQ("Second", subjects[1]);
    std::vector<std::string> log = takeLog();
    ASSERT_EQ(3u, log.size());
    EXPECT_EQ("|INFO: Enumerating containers", log[0]);
    EXPECT_EQ("|INFO: " + names[0] + " First", log[1]);
    EXPECT_EQ("|INFO: " + names[1] + " Second", log[2]);

    signData("HDIMAGE\\\\first", "0000", kData, 0);
    std::string certificate = call("getCertificate", {names[0]}).convert_cast<std::string>();
    ASSERT_FALSE(certificate.empty());
    EXPECT_EQ(0, status()) << "set to the library's code";
    EXPECT_EQ(bytesToHex(hexToBytes(certificate)), certificate);
    EXPECT_EQ("", call("getCertificate", {std::string("HDIMAGE\\\\nobody")}).convert_cast<std::string>());
    int failed = status();
    EXPECT_NE(0, failed);
    EXPECT_FALSE(call("getCertificate", {names[1]}).convert_cast<std::string>().empty());
    EXPECT_EQ(0, status());
    log = takeLog();
    std::vector<std::string> tail = {"|INFO: Getting cert", "|INFO: Get cert result: 0",
                                     "|INFO: Getting cert", "|INFO: Get cert result: " + std::to_string(failed),
                                     "|INFO: Getting cert", "|INFO: Get cert result: 0"};
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(tail, std::vector<std::string>(log.end() - tail.size(), log.end()));
}

TEST_F(ApiTest, AReaderWithoutAContainer) {
    signData("HDIMAGE\\\\first", "0000", kData, 0);
    takeLog();
    // The status is nonzero from the failed signing. A reader without a container is no error: the
    // result is empty and the status becomes 0.
    EXPECT_EQ("", call("getContainerFromReader", {std::string("Empty Reader 00 00")}).convert_cast<std::string>());
    EXPECT_EQ(0, status());
    std::vector<std::string> expected = {"|INFO: Getting container from reader Empty Reader 00 00",
                                         "|INFO: Failed to get a container."};
    EXPECT_EQ(expected, takeLog());
}

TEST(Cp1251ToWide, DecodesWithTheCyrillicTable) {
    // Sets a code page other than 1251, so a conversion that followed the system setting would
    // give the wrong letters and fail.
    ScopedEnv acp("WIN32_ANSI_CODEPAGE", "1252");  // whatever the system's code page is
    EXPECT_EQ(L"\u0410\u0430\u0401\u0451", cp1251ToWide("\xC0\xE0\xA8\xB8"));
    EXPECT_EQ(L"CN=Plain ASCII", cp1251ToWide("CN=Plain ASCII"));
    // The length 3 keeps the zero inside the string; the letter after it must not appear in the
    // result.
    EXPECT_EQ(L"\u0416", cp1251ToWide(std::string("\xC6\0\xC7", 3))) << "stops at a zero byte";
    EXPECT_EQ(L"", cp1251ToWide(""));
    EXPECT_EQ(1u, cp1251ToWide("\x98").size()) << "the one unassigned byte still gives a character";
}

// ---------------------------------------------------------------- asynchronous members

// Callbacks reach the main thread through the host's queue, which the test runs.
class AsyncTest : public ApiTest {
protected:
    struct Recorder {
        std::mutex lock;
        std::vector<FB::VariantList> calls;
    };
    boost::shared_ptr<Recorder> m_recorder = boost::make_shared<Recorder>();

    FB::JSObjectPtr callback() {
        auto function = boost::make_shared<FakeObject>(m_host);
        boost::shared_ptr<Recorder> r = m_recorder;
        function->body = [r](const std::string&, const FB::VariantList& args) {
            std::lock_guard<std::mutex> guard(r->lock);
            r->calls.push_back(args);
            return FB::variant();
        };
        return function;
    }
    // Runs what the workers have posted until `count` callbacks have been made.
    bool waitForCalls(size_t count) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            m_host->runPosted();
            {
                std::lock_guard<std::mutex> guard(m_recorder->lock);
                if (m_recorder->calls.size() >= count) return true;
            }
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    FB::VariantList callArgs(size_t i) {
        std::lock_guard<std::mutex> guard(m_recorder->lock);
        return m_recorder->calls.at(i);
    }
};

TEST_F(AsyncTest, SignDataAsyncHandsSignatureAndCodeToTheCallback) {
    signData("HDIMAGE\\\\first", "0000", kData, 0);
    takeLog();
    EXPECT_TRUE(
        call("signDataAsync", {callback(), std::string("HDIMAGE\\\\first"), std::string("1111"), std::string(kData), 1})
            .cast<bool>());
    EXPECT_EQ(0, status()) << "the launcher resets the status";
    ASSERT_TRUE(waitForCalls(1));
    FB::VariantList args = callArgs(0);
    ASSERT_EQ(2u, args.size());
    std::string signature = args[0].convert_cast<std::string>();
    EXPECT_EQ(0, args[1].cast<int>());
    EXPECT_EQ(0u, verifyCall("verifySignature", kData, signature, 1));

    EXPECT_TRUE(
        call("signDataAsync", {callback(), std::string("HDIMAGE\\\\first"), std::string("0000"), std::string(kData), 0})
            .cast<bool>());
    ASSERT_TRUE(waitForCalls(2));
    args = callArgs(1);
    EXPECT_EQ("", args[0].convert_cast<std::string>());
    EXPECT_EQ(kWrongPin, args[1].cast<int>());
    EXPECT_EQ(0, status()) << "the worker writes no status";

    std::vector<std::string> log = takeLog();
    std::vector<std::string> expected = {
        "|INFO: Signing data asynchronously", "|INFO: Sign data async result: 0",
        "|INFO: Veifying signature",          "|INFO: Verify signature result: 0",
        "|INFO: Signing data asynchronously", "|INFO: Sign data async result: -2146434965"};
    EXPECT_EQ(expected, log);
}

TEST_F(AsyncTest, AWorkerThatFailsEndsQuietly) {
    takeLog();
    // On the test's own thread, to see what it leaves behind.
    auto tovuApi = boost::dynamic_pointer_cast<TovuAPI>(m_api);
    tovuApi->signDataWorker(callback(), "HDIMAGE\\\\first", "1111", "zz", 0);
    m_host->runPosted();
    EXPECT_TRUE(m_recorder->calls.empty());
    EXPECT_TRUE(takeLog().empty()) << "sign is not called, no result line";
    EXPECT_EQ(std::string::npos, libraryLog().find("sign(")) << "the library was not entered";

    // A launcher takes any converted values; a null callback gets no call.
    EXPECT_TRUE(
        call("signDataAsync", {FB::FBNull(), std::string("x"), std::string(""), std::string("zz"), 0}).cast<bool>());
    EXPECT_TRUE(call("enumContainersAsync", {FB::FBNull()}).cast<bool>());
    EXPECT_EQ("|INFO: Signing data asynchronously", takeLog().at(0));
    // Its worker still lists the containers: the folders must stay until it has.
    EXPECT_TRUE(waitForLibraryLine("<--- closing enum_containers()"));
}

TEST_F(AsyncTest, ContainersAndReaderThroughTheWorkers) {
    takeLog();
    EXPECT_TRUE(call("enumContainersAsync", {callback()}).cast<bool>());
    ASSERT_TRUE(waitForCalls(1));
    FB::VariantList args = callArgs(0);
    ASSERT_EQ(1u, args.size());
    FB::VariantMap containers = args[0].cast<FB::VariantMap>();
    EXPECT_EQ(2u, containers.size());
    std::vector<std::string> log = takeLog();
    // One line from the launcher, one from the worker as it starts and one for each of the two
    // containers.
    ASSERT_EQ(4u, log.size());
    EXPECT_EQ("|INFO: Enumerating containers asynchronously", log[0]);
    EXPECT_EQ("|INFO: Enumerating containers", log[1]);

    EXPECT_TRUE(call("getContainerFromReaderAsync", {callback(), std::string("Empty Reader")}).cast<bool>());
    ASSERT_TRUE(waitForCalls(2));
    // No container found still makes the callback, with an empty string, so the page is not left
    // waiting.
    EXPECT_EQ("", callArgs(1).at(0).convert_cast<std::string>());
    std::vector<std::string> expected = {"|INFO: Getting container from reader Empty Reader asynchronously",
                                         "|INFO: Getting container from reader Empty Reader",
                                         "|INFO: Failed to get a container."};
    EXPECT_EQ(expected, takeLog());
}

TEST_F(AsyncTest, WorkersOutliveTheInstance) {
    FB::JSObjectPtr function = callback();
    boost::weak_ptr<FB::JSObject> held = function;
    EXPECT_TRUE(
        call("signDataAsync", {function, std::string("HDIMAGE\\\\first"), std::string("1111"), std::string(kData), 0})
            .cast<bool>());
    function.reset();
    // The page goes while the worker signs: the host shuts down and the instance is destroyed.
    m_host->shutdown();
    m_api.reset();
    m_plugin.reset();
    // The callback object goes only when the worker has released its launch copy and the call it
    // handed to the kit is gone; meanwhile the host's queue keeps being run.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!held.expired() && std::chrono::steady_clock::now() < end) {
        m_host->runPosted();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(held.expired()) << "the worker or the kit still holds the callback";
    m_host->runPosted();
    EXPECT_TRUE(m_recorder->calls.empty()) << "no callback after the host has shut down";
}

}  // namespace
