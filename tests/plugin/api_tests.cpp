// The signing members of the script object through the kit's registration, against the real
// signing library and containers made with cspadmin in a private store.
#include "TovuAPI.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "FB/BinaryString.h"
#include "HexCodec.h"
#include "plugin_fixture.h"

using namespace plugin_testing;

namespace {

const int kWrongPin = -2146434965;  // SCARD_W_WRONG_CHV
const char kData[] = "48656C6C6F2C20776F726C6421";  // "Hello, world!"

class ApiTest : public PluginTest {
protected:
    boost::shared_ptr<FakeHost> host = boost::make_shared<FakeHost>();
    boost::shared_ptr<Tovu> plugin;
    FB::JSAPIPtr api;

    void SetUp() override {
        PluginTest::SetUp();
        create("\\\\.\\HDIMAGE\\first", "CN=First", "1111");
        create("\\\\.\\HDIMAGE\\second", "CN=Second", "2222");
        plugin = make();
        plugin->setHost(host);
        api = plugin->rootScriptObject();
    }
    void TearDown() override {
        api.reset();
        plugin.reset();
    }

    void create(const std::string& name, const std::string& subject, const std::string& pin) {
        std::string out;
        ASSERT_EQ(0, run_program({CSPADMIN, "create", name, "--subject", subject, "--pin", pin, "--tries", "20"}, {},
                                 &out))
            << out;
    }

    FB::variant call(const std::string& name, const FB::VariantList& args) { return api->Invoke(name, args); }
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
        std::vector<std::string> fresh(lines.begin() + std::min(lines.size(), seen), lines.end());
        seen = lines.size();
        return fresh;
    }
    // The signing library's lines, for what it was handed.
    std::string libraryLog() {
        std::string text;
        for (const std::string& name : list_dir(tmp / "appdata/vesk"))
            if (name.compare(0, 9, "liborvex_") == 0) text += read_file(tmp / "appdata/vesk/" + name);
        return text;
    }

private:
    size_t seen = 0;
};

TEST_F(ApiTest, RegistersTheTableInOrder) {
    std::vector<std::string> names;
    api->getMemberNames(names);
    std::vector<std::string> ours = {"enumReaders",     "enumContainers",      "getContainerFromReader",
                                     "getCertificate",  "signData",            "AddSignature",
                                     "verifySignature", "verifyCosigned",      "getStatus",
                                     "enumContainersAsync", "getContainerFromReaderAsync", "signDataAsync",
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
        "|INFO: Signing data, container: HDIMAGE\\\\first", "|INFO: Sign data result: 0",
        "|INFO: Veifying signature",                         "|INFO: Verify signature result: 0",
        "|INFO: Signing data, container: HDIMAGE\\\\first", "|INFO: Sign data result: 0",
        "|INFO: Veifying signature",                         "|INFO: Verify signature result: 0",
        "|INFO: Veifying signature",                         "|INFO: Verify signature result: 0",
        "|INFO: Veifying signature",                         "|INFO: Verify signature result: 0",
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
    std::string result =
        call("AddSignature", {std::string("HDIMAGE\\\\second"), std::string("2222"), FB::scriptStringFromBytes(signature)})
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
    EXPECT_THROW(call("AddSignature", {std::string("HDIMAGE\\\\second"), std::string("2222"),
                                       std::string("\xC4\x80")}),  // U+0100
                 FB::script_error);
}

TEST_F(ApiTest, WrongPin) {
    EXPECT_EQ("", signData("HDIMAGE\\\\first", "0000", kData, 0));
    EXPECT_EQ(kWrongPin, status());
    EXPECT_EQ("|INFO: Sign data result: -2146434965", takeLog().back());
}

TEST_F(ApiTest, UndecodableTextIsAScriptException) {
    signData("HDIMAGE\\\\first", "0000", kData, 0);
    ASSERT_EQ(kWrongPin, status());
    takeLog();

    EXPECT_THROW(signData("HDIMAGE\\\\first", "1111", "zz", 0), FB::script_error);
    EXPECT_EQ(0, status()) << "its reset has run";
    std::vector<std::string> expected = {"|INFO: Signing data, container: HDIMAGE\\\\first"};
    EXPECT_EQ(expected, takeLog());

    signData("HDIMAGE\\\\first", "0000", kData, 0);
    takeLog();
    EXPECT_THROW(verifyCall("verifySignature", "xyz", "3082", 0), FB::script_error);
    EXPECT_THROW(verifyCall("verifyCosigned", "00", "G1", 0), FB::script_error);
    EXPECT_EQ(kWrongPin, status()) << "the earlier code stays";
    expected = {"|INFO: Veifying signature", "|INFO: Veifying cosign"};
    EXPECT_EQ(expected, takeLog());
}

TEST_F(ApiTest, MissingBytesAndTheDetachedFlag) {
    std::string attached = signData("HDIMAGE\\\\first", "1111", kData, 0);
    EXPECT_EQ(202u, verifyCall("verifySignature", kData, "", 0));
    EXPECT_EQ(202, status());
    // verifySignature: -1 is detached, and detached needs data.
    EXPECT_EQ(202u, verifyCall("verifySignature", "", attached, -1));
    // verifyCosigned: only a positive flag is detached.
    EXPECT_EQ(0u, verifyCall("verifyCosigned", "", attached, -1));
    EXPECT_EQ(0u, verifyCall("verifyCosigned", "", attached, 0));
    EXPECT_EQ(202u, verifyCall("verifyCosigned", "", attached, 2));
    EXPECT_EQ(202, status());
    // An empty dataHex reaches the library as no data.
    takeLog();
    signData("HDIMAGE\\\\first", "1111", "", 1);
    EXPECT_NE(std::string::npos, libraryLog().find("data_length=0 [bytes]"));
    EXPECT_EQ("|INFO: Sign data result: " + std::to_string(status()), takeLog().back());
}

TEST_F(ApiTest, StatusVersionAndTheMembersStillToCome) {
    EXPECT_EQ(0, status());
    EXPECT_EQ(0, status());
    EXPECT_EQ("1.4.2.0", api->GetProperty("version").convert_cast<std::string>());
    api->SetProperty("version", std::string("9.9"));
    EXPECT_EQ("1.4.2.0", api->GetProperty("version").convert_cast<std::string>());
    EXPECT_EQ(0, call("getStatus", {1, std::string("extra")}).cast<int>());
    EXPECT_TRUE(call("getStatus", {}).is_of_type<int>());
    const struct {
        const char* name;
        FB::VariantList args;
    } later[] = {{"enumReaders", {}},
                 {"enumContainers", {}},
                 {"getContainerFromReader", {std::string("r")}},
                 {"getCertificate", {std::string("c")}},
                 {"enumContainersAsync", {FB::FBNull()}},
                 {"getContainerFromReaderAsync", {FB::FBNull(), std::string("r")}},
                 {"signDataAsync", {FB::FBNull(), std::string("c"), std::string("p"), std::string("00"), 0}}};
    for (const auto& c : later) {
        try {
            call(c.name, c.args);
            ADD_FAILURE() << c.name << " returned";
        } catch (const FB::script_error& e) {
            EXPECT_EQ(std::string(c.name) + " is not available yet", e.what());
        }
    }
}

}  // namespace
