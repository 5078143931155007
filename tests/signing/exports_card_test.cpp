// The exports with cards in test readers served by a real pcscd: the container of the card in a
// reader, an empty reader, and card containers in the container list. Run under
// tests/pcsc/with-pcscd.sh.
#include "orvex.h"

#include <gtest/gtest.h>

#include "test_readers.h"
#include "library_sandbox.h"
#include "test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

class CardExports : public ::testing::Test, protected LibrarySandbox {
protected:
    pcsctest::TestReaders m_readers;

    std::string atr(const std::string& serial) {
        std::string out = cspadmin({"card-atr", serial});
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    // Until the daemon shows the card in the reader (it polls presence on its own time).
    bool card_seen(const std::string& reader) {
        return pcsctest::waitFor([&] {
            std::string name;
            get_container_from_reader(reader, name);
            return !name.empty();
        });
    }
};

TEST_F(CardExports, ContainerFromReader) {
    cspadmin({"card-make", "R1"});
    cspadmin({"create", "--card", "R1", "Ключ карты", "--subject", "CN=Card", "--pin", "12"});
    size_t with_card = m_readers.addReader("Считыватель карт", atr("R1"));
    size_t empty = m_readers.addReader("Empty Reader");
    PCSC_TEST_START(m_readers);
    const std::string reader = m_readers.listedName(with_card);
    ASSERT_TRUE(card_seen(reader));
    take_log();

    std::string container = "left over";
    get_container_from_reader(reader, container);
    const std::string expected = "\\\\.\\" + reader + "\\Ключ карты";
    EXPECT_EQ(expected, container);
    std::vector<std::string> log = {
        D("[API CALL]: get_container_from_reader(reader=" + reader + ")"),
        I("module version: 1.0.0.23"),
        D("---> calling get_container_from_reader(reader=" + reader + ")"),
        D("---> closing get_container_from_reader()"),
        D("container found: " + expected),
    };
    EXPECT_EQ(log, take_log());

    // The name found signs as it is.
    std::string signature;
    EXPECT_EQ(RC_OK, sign(container, "12", "data", 4, 1, signature));
    EXPECT_EQ(RC_OK, verify("data", 4, signature.data(), static_cast<int>(signature.size()), 1));
    take_log();

    // An empty reader: no name, the error line of the context, no "container found" line.
    const std::string none = m_readers.listedName(empty);
    container = "left over";
    get_container_from_reader(none, container);
    EXPECT_EQ("", container);
    char text[200];
    snprintf(text, sizeof text,
             "CryptAcquireContext() error, code: 0x%08X, line: 1086, func: crypt_utils::get_container_from_reader",
             0x80090016u);
    log = {
        D("[API CALL]: get_container_from_reader(reader=" + none + ")"),
        I("module version: 1.0.0.23"),
        D("---> calling get_container_from_reader(reader=" + none + ")"),
        E(text),
        D("---> closing get_container_from_reader()"),
    };
    EXPECT_EQ(log, take_log());
}

TEST_F(CardExports, ContainerListHoldsCardContainers) {
    cspadmin({"create", "\\\\.\\HDIMAGE\\disk", "--subject", "CN=Disk"});
    cspadmin({"card-make", "L1"});
    cspadmin({"create", "--card", "L1", "card key", "--subject", "CN=\xD0\x9A\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0"});
    size_t at = m_readers.addReader("Кардридер", atr("L1"));
    PCSC_TEST_START(m_readers);
    const std::string reader = m_readers.listedName(at);
    ASSERT_TRUE(card_seen(reader));

    container_list list = {{"earlier", "one"}};
    get_containers(list);
    const container_list expected = {
        {"earlier", "one"},
        {"HDIMAGE\\\\disk", "Disk"},
        {"\\\\.\\" + reader + "\\card key", "\xCA\xE0\xF0\xF2\xE0"},  // the subject in code page 1251
    };
    EXPECT_EQ(expected, list);
    // The card's name came out in UTF-8 unchanged and opens as it is.
    std::string certificate_hex;
    EXPECT_EQ(RC_OK, get_certificate(list[2].first, certificate_hex));
    EXPECT_FALSE(certificate_hex.empty());
}

}  // namespace
