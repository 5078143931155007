// "enumReaders" against a private pcscd serving the tests' own readers.
#include "TovuAPI.h"

#include <gtest/gtest.h>

#include "plugin_fixture.h"
#include "test_readers.h"

using namespace plugin_testing;

namespace {

const int kNoReaders = -2146435026;  // SCARD_E_NO_READERS_AVAILABLE, 0x8010002E

class ReaderTest : public PluginTest {
protected:
    pcsctest::TestReaders m_readers;
    boost::shared_ptr<Tovu> m_plugin;
    FB::JSAPIPtr m_api;

    void open() {
        m_plugin = make();
        m_plugin->setHost(boost::make_shared<FakeHost>());
        m_api = m_plugin->rootScriptObject();
    }
    void TearDown() override {
        m_api.reset();
        m_plugin.reset();
    }
    FB::VariantList enumReaders() { return m_api->Invoke("enumReaders", {}).cast<FB::VariantList>(); }
    int status() { return m_api->Invoke("getStatus", {}).cast<int>(); }
    std::vector<std::string> messages() {
        std::vector<std::string> lines = logLines();
        // Without the banner, "Creating Tovu" and "Creating JSAPI".
        return std::vector<std::string>(lines.begin() + 3, lines.end());
    }
};

TEST_F(ReaderTest, TwoReadersInTheServicesOrder) {
    size_t first = m_readers.addReader("Reader One", "3B 02 14 50");
    size_t second = m_readers.addReader("Считыватель два");
    PCSC_TEST_START(m_readers);
    open();
    FB::VariantList list = enumReaders();
    ASSERT_EQ(2u, list.size());
    EXPECT_TRUE(list[0].is_of_type<std::wstring>());
    EXPECT_EQ(m_readers.listedName(first), list[0].convert_cast<std::string>());
    EXPECT_EQ(m_readers.listedName(second), list[1].convert_cast<std::string>());
    EXPECT_EQ(0, status());
    std::vector<std::string> expected = {"|INFO: Enumerating readers", "|INFO: Establised scard context",
                                         "|INFO: Got reader list", "|INFO: Enum readers result: 0"};
    EXPECT_EQ(expected, messages());
}

TEST_F(ReaderTest, NoReaderAttached) {
    PCSC_TEST_START(m_readers);
    open();
    EXPECT_TRUE(enumReaders().empty());
    EXPECT_EQ(kNoReaders, status());
    std::vector<std::string> expected = {
        "|INFO: Enumerating readers", "|INFO: Establised scard context", "|INFO: No readers available",
        "|ERROR: Failed to get readers list: -2146435026", "|INFO: Enum readers result: -2146435026"};
    EXPECT_EQ(expected, messages());
}

TEST_F(ReaderTest, NoSmartCardService) {
    std::string why;
    if (!pcsctest::inPrivateNamespace(&why)) GTEST_SKIP() << why;
    // The private /run/pcscd has no daemon.
    open();
    EXPECT_TRUE(enumReaders().empty());
    int code = status();
    EXPECT_NE(0, code);
    std::vector<std::string> expected = {"|INFO: Enumerating readers",
                                         "|INFO: Failed to establish scard context: " + std::to_string(code)};
    EXPECT_EQ(expected, messages());
}

}  // namespace
