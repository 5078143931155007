// Key containers on cards in test readers served by a real pcscd: both name forms, the card
// leaving and moving between readers, the enumeration, PINs. Run under tests/pcsc/with-pcscd.sh.
#include "fixture.h"

#include "test_readers.h"

#include <sys/stat.h>

namespace provider_test {
namespace {

const std::string kData = "data signed on a card";

class CardTest : public StoreTest {
protected:
    std::string atr(const std::string& serial) {
        ToolRun r = cspadmin({"card-atr", serial});
        EXPECT_EQ(r.status, 0) << r.output;
        while (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
        return r.output;
    }
    void make_card(const std::string& serial) {
        ToolRun r = cspadmin({"card-make", serial});
        ASSERT_EQ(r.status, 0) << r.output;
    }
    static std::string reader_name(const std::string& listed, const std::string& container = "") {
        return "\\\\.\\" + listed + (container.empty() ? "" : "\\" + container);
    }

    pcsctest::TestReaders m_readers;
};

DWORD open_error(const std::string& name) {
    HCRYPTPROV prov = 0;
    if (!CryptAcquireContextA(&prov, name.c_str(), nullptr, PROV_GOST_2001_DH, CRYPT_SILENT)) return GetLastError();
    CryptReleaseContext(prov, 0);
    return 0;
}

// The name the provider reports for an opened container (PP_UNIQUE_CONTAINER or PP_CONTAINER).
std::string name_of(const std::string& opened, DWORD param) {
    HCRYPTPROV prov = 0;
    if (!CryptAcquireContextA(&prov, opened.c_str(), nullptr, PROV_GOST_2001_DH, CRYPT_SILENT)) return "error";
    DWORD len = 0;
    std::string out = "error";
    if (CryptGetProvParam(prov, param, nullptr, &len, 0)) {
        std::vector<BYTE> buf(len);
        if (CryptGetProvParam(prov, param, buf.data(), &len, 0)) out = reinterpret_cast<char*>(buf.data());
    }
    CryptReleaseContext(prov, 0);
    return out;
}

TEST_F(CardTest, CardOpensByBothFormsOnlyWhileInItsReader) {
    make_card("C1");
    create("Ключ Петрова", "1234", {"--card", "C1"});
    create("zeta", "", {"--card", "C1"});
    size_t first = m_readers.addReader("Считыватель Рутокен", atr("C1"));
    size_t second = m_readers.addReader("Second Reader");
    PCSC_TEST_START(m_readers);
    const std::string one = m_readers.listedName(first), two = m_readers.listedName(second);

    // The reader's name in UTF-8 (as pcsc-lite and the plug-in give it) and in the ANSI code page.
    const std::string key = reader_name(one, "Ключ Петрова");
    ASSERT_TRUE(pcsctest::waitFor([&] { return open_error(key) == 0; })) << open_error(key);
    EXPECT_EQ(open_error(cp1251(key)), 0u);
    Signed s = sign_with(key, CRYPT_SILENT, "1234", kData);
    ASSERT_EQ(s.error, 0u);
    EXPECT_TRUE(verify_signature(s.cert, s.signature, kData));
    EXPECT_EQ(name_of(key, PP_UNIQUE_CONTAINER), key);
    EXPECT_EQ(name_of(key, PP_CONTAINER), "Ключ Петрова");

    // The bare reader name opens the card's first container in name order.
    EXPECT_EQ(name_of(reader_name(one), PP_UNIQUE_CONTAINER), reader_name(one, "zeta"));
    EXPECT_EQ(sign_with(reader_name(one), CRYPT_SILENT, nullptr, kData).error, 0u);
    EXPECT_EQ(open_error(reader_name(one, "missing")), DWORD(NTE_BAD_KEYSET));
    EXPECT_EQ(open_error(reader_name(two)), DWORD(NTE_BAD_KEYSET));
    EXPECT_EQ(open_error(reader_name("No Such Reader 00 00")), DWORD(NTE_BAD_KEYSET));

    // A context opened while the card was in, its key used then: not once the card has gone.
    HCRYPTPROV held = 0;
    ASSERT_TRUE(CryptAcquireContextA(&held, key.c_str(), nullptr, PROV_GOST_2001_DH, CRYPT_SILENT));
    ASSERT_TRUE(CryptSetProvParam(held, PP_KEYEXCHANGE_PIN, reinterpret_cast<const BYTE*>("1234"), 0));
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(held, CALG_GR3411, 0, 0, &hash));
    DWORD len = 0;
    EXPECT_TRUE(CryptSignHashA(hash, AT_KEYEXCHANGE, nullptr, 0, nullptr, &len));
    m_readers.removeCard(first);
    EXPECT_TRUE(pcsctest::waitFor([&] { return open_error(key) == DWORD(NTE_BAD_KEYSET); }));
    EXPECT_FALSE(CryptSignHashA(hash, AT_KEYEXCHANGE, nullptr, 0, nullptr, &len));
    EXPECT_EQ(GetLastError(), DWORD(SCARD_W_REMOVED_CARD));
    CryptDestroyHash(hash);
    CryptReleaseContext(held, 0);

    // The card in the other reader: the same container under that reader's name only.
    m_readers.insertCard(second, atr("C1"));
    const std::string moved = reader_name(two, "Ключ Петрова");
    ASSERT_TRUE(pcsctest::waitFor([&] { return open_error(moved) == 0; }));
    EXPECT_EQ(open_error(key), DWORD(NTE_BAD_KEYSET));
    s = sign_with(moved, CRYPT_SILENT, "1234", kData);
    ASSERT_EQ(s.error, 0u);
    EXPECT_TRUE(verify_signature(s.cert, s.signature, kData));
    EXPECT_EQ(name_of(reader_name(two), PP_UNIQUE_CONTAINER), reader_name(two, "zeta"));
}

TEST_F(CardTest, EnumerationListsCardsAfterTheFileStores) {
    create("\\\\.\\HDIMAGE\\disk", "");
    create("\\\\.\\REGISTRY\\Реестр", "");
    make_card("C2");
    make_card("NOTIN");
    const std::string longest = "очень длинное имя контейнера на карте";
    create("a", "", {"--card", "C2"});
    create(longest, "", {"--card", "C2"});
    create("never listed", "", {"--card", "NOTIN"});
    size_t with_card = m_readers.addReader("Считыватель один", atr("C2"));
    m_readers.addReader("Foreign Card Reader", "3B 02 14 50");
    m_readers.addReader("Пустой");
    m_readers.addReader("Unknown Serial", atr("ZZZ"));
    PCSC_TEST_START(m_readers);
    const std::string r = m_readers.listedName(with_card);
    ASSERT_TRUE(pcsctest::waitFor([&] { return open_error(reader_name(r)) == 0; }));

    DWORD size = 0;
    std::vector<std::string> names = enumerate(CRYPT_UNIQUE, &size);
    std::vector<std::string> expected = {"HDIMAGE\\\\disk", cp1251("REGISTRY\\\\Реестр"), reader_name(r, "a"),
                                         reader_name(r, longest)};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(size, reader_name(r, longest).size() + 1);  // the longest name is a card's
    for (const std::string& n : names) EXPECT_EQ(open_error(n), 0u) << n;
    for (size_t i = 2; i < names.size(); ++i) {
        EXPECT_EQ(names[i].find("REGISTRY"), std::string::npos);
        EXPECT_EQ(names[i].find("HDIMAGE"), std::string::npos);
    }
    // The fully qualified form of a card container is the same; no flag gives the bare name.
    EXPECT_EQ(enumerate(CRYPT_FQCN, &size).back(), reader_name(r, longest));
    EXPECT_EQ(enumerate(0, &size).back(), longest);
    EXPECT_EQ(size, longest.size() + 1);
}

TEST_F(CardTest, PinTriesOnACard) {
    make_card("P1");
    create("pins", "1234", {"--card", "P1", "--tries", "2"});
    size_t at = m_readers.addReader("PIN Reader", atr("P1"));
    PCSC_TEST_START(m_readers);
    const std::string key = reader_name(m_readers.listedName(at), "pins");
    ASSERT_TRUE(pcsctest::waitFor([&] { return open_error(key) == 0; }));
    EXPECT_EQ(sign_with(key, CRYPT_SILENT, nullptr, kData).error, DWORD(NTE_SILENT_CONTEXT));
    EXPECT_EQ(sign_with(key, CRYPT_SILENT, "1234", kData).error, 0u);
    EXPECT_EQ(sign_with(key, CRYPT_SILENT, "0000", kData).error, DWORD(SCARD_W_WRONG_CHV));
    EXPECT_EQ(sign_with(key, CRYPT_SILENT, "0000", kData).error, DWORD(SCARD_W_WRONG_CHV));
    EXPECT_EQ(sign_with(key, CRYPT_SILENT, "1234", kData).error, DWORD(SCARD_W_CHV_BLOCKED));
    EXPECT_NE(cspadmin({"list"}).output.find("pins  tries 2/2 BLOCKED"), std::string::npos);
    ToolRun run = cspadmin({"unblock", "pins", "--card", "P1"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(sign_with(key, CRYPT_SILENT, "1234", kData).error, 0u);
}

// A folder of the cards that others may write: the card's containers open under no name.
TEST_F(CardTest, CardFoldersNotOursOpenNothing) {
    make_card("C3");
    create("key", "1", {"--card", "C3"});
    size_t r = m_readers.addReader("Reader", atr("C3"));
    PCSC_TEST_START(m_readers);
    const std::string name = reader_name(m_readers.listedName(r), "key");
    ASSERT_TRUE(pcsctest::waitFor([&] { return open_error(name) == 0; })) << open_error(name);
    for (std::string spoiled : {"CARDS", "CARDS/C3", "CARDS/C3/key"}) {
        SCOPED_TRACE(spoiled);
        chmod((m_root + "/" + spoiled).c_str(), 0777);
        EXPECT_EQ(open_error(name), DWORD(NTE_PERM));
        EXPECT_NE(open_error(reader_name(m_readers.listedName(r))), 0u);
        chmod((m_root + "/" + spoiled).c_str(), 0700);
        EXPECT_EQ(open_error(name), 0u);
    }
}

}  // namespace
}  // namespace provider_test
