// The WinSCard stand-in against the real pcscd, with readers of our own driver.
#include <winscard.h>
#include <wincrypt.h>  // declares some of the same codes: both headers must go together

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "test_readers.h"
#include "test_support.h"

namespace {

static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4, "Windows' integer sizes");
static_assert(sizeof(SCARD_READERSTATEA) == 64 && sizeof(SCARD_READERSTATEW) == 64, "Windows' x64 layout");
static_assert(SCARD_AUTOALLOCATE == 0xFFFFFFFFu, "");
static_assert(static_cast<DWORD>(SCARD_E_NO_SERVICE) == 0x8010001Du, "");
static_assert(static_cast<DWORD>(SCARD_E_NO_READERS_AVAILABLE) == 0x8010002Eu, "");

const std::string kAtr = "3B 02 14 50";
const std::vector<BYTE> kAtrBytes = {0x3B, 0x02, 0x14, 0x50};
const std::string kOtherAtr = "3B:8F:80:01:80:4F:0C:A0:00:00:03:06:03:00:01:00:00:00:00:6A";
const std::vector<BYTE> kOtherAtrBytes = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
                                          0x03, 0x06, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x6A};

// Names split out of a multi-string of n units (the last one the closing zero).
template <class C>
std::vector<std::basic_string<C>> split(const C* multi, DWORD n) {
    std::vector<std::basic_string<C>> names;
    EXPECT_GE(n, 1u);
    EXPECT_EQ(multi[n - 1], 0);
    for (DWORD at = 0; at < n && multi[at] != 0;) {
        std::basic_string<C> name(multi + at);
        at += static_cast<DWORD>(name.size()) + 1;
        names.push_back(name);
    }
    return names;
}

std::vector<std::string> listA(SCARDCONTEXT ctx, LONG* rv = nullptr) {
    LPSTR multi = nullptr;
    DWORD n = SCARD_AUTOALLOCATE;
    LONG r = SCardListReadersA(ctx, nullptr, reinterpret_cast<LPSTR>(&multi), &n);
    if (rv) *rv = r;
    if (r != SCARD_S_SUCCESS) return {};
    auto names = split(multi, n);
    EXPECT_EQ(SCardFreeMemory(ctx, multi), SCARD_S_SUCCESS);
    return names;
}

std::vector<std::u16string> listW(SCARDCONTEXT ctx, LONG* rv = nullptr) {
    LPWSTR multi = nullptr;
    DWORD n = SCARD_AUTOALLOCATE;
    LONG r = SCardListReadersW(ctx, nullptr, reinterpret_cast<LPWSTR>(&multi), &n);
    if (rv) *rv = r;
    if (r != SCARD_S_SUCCESS) return {};
    auto names = split(multi, n);
    EXPECT_EQ(SCardFreeMemory(ctx, multi), SCARD_S_SUCCESS);
    return names;
}

std::string hex(LONG code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(code));
    return buf;
}

class Context {
public:
    Context() { m_rv = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &m_ctx); }
    ~Context() {
        if (m_rv == SCARD_S_SUCCESS) SCardReleaseContext(m_ctx);
    }
    LONG rv() const { return m_rv; }
    operator SCARDCONTEXT() const { return m_ctx; }

private:
    SCARDCONTEXT m_ctx = 0;
    LONG m_rv;
};

class WinSCard : public ::testing::Test {
protected:
    testing_support::ScopedEnv m_codepage{"WIN32_ANSI_CODEPAGE", "1251"};
    pcsctest::TestReaders m_readers;
};

#define ASSERT_CONTEXT(ctx) ASSERT_EQ((ctx).rv(), SCARD_S_SUCCESS) << hex((ctx).rv())

// The connection to a card, with its outcome.
struct Card {
    LONG rv;
    SCARDHANDLE handle = 0;
    DWORD protocol = 0;
    Card(SCARDCONTEXT ctx, const std::string& reader) {
        rv = SCardConnectA(ctx, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &handle,
                           &protocol);
    }
    ~Card() {
        if (rv == SCARD_S_SUCCESS) SCardDisconnect(handle, SCARD_LEAVE_CARD);
    }
    std::vector<BYTE> atr() const {
        BYTE buf[SCARD_ATR_LENGTH];
        DWORD n = sizeof buf;
        if (SCardStatusA(handle, nullptr, nullptr, nullptr, nullptr, buf, &n) != SCARD_S_SUCCESS) return {};
        return std::vector<BYTE>(buf, buf + n);
    }
};

LONG connectStatus(SCARDCONTEXT ctx, const std::string& reader) { return Card(ctx, reader).rv; }

TEST(WinSCardNoService, EstablishContextWithoutDaemon) {
    // pcsc-lite reads the socket's place once per process: ask in a fresh one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string dir = pcsctest::makeTempFolder("pcsc-none");
            std::string socketPath = dir + "/pcscd.comm";
            setenv("PCSCLITE_CSOCK_NAME", socketPath.c_str(), 1);
            SCARDCONTEXT ctx = 0;
            LONG rv = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &ctx);
            DWORD n = 0;
            LONG list = SCardListReadersW(0, nullptr, nullptr, &n);
            rmdir(dir.c_str());
            std::fprintf(stderr, "establish %s list %s\n", hex(rv).c_str(), hex(list).c_str());
            _exit(rv == SCARD_E_NO_SERVICE && ctx == 0 && list == SCARD_E_NO_SERVICE ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "establish 0x8010001D list 0x8010001D");
}

TEST_F(WinSCard, DaemonWithoutReaders) {
    PCSC_TEST_START(m_readers);
    Context ctx;
    ASSERT_CONTEXT(ctx);
    LONG rv = 0;
    EXPECT_TRUE(listA(ctx, &rv).empty());
    EXPECT_EQ(rv, SCARD_E_NO_READERS_AVAILABLE) << hex(rv);
    EXPECT_TRUE(listW(ctx, &rv).empty());
    EXPECT_EQ(rv, SCARD_E_NO_READERS_AVAILABLE) << hex(rv);
    DWORD n = 0;
    EXPECT_EQ(SCardListReadersW(ctx, nullptr, nullptr, &n), SCARD_E_NO_READERS_AVAILABLE);
    EXPECT_EQ(connectStatus(ctx, "Nothing 00 00"), SCARD_E_UNKNOWN_READER);
}

TEST_F(WinSCard, ContextLifetime) {
    PCSC_TEST_START(m_readers);
    SCARDCONTEXT ctx = 0;
    EXPECT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, nullptr), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(SCardEstablishContext(7, nullptr, nullptr, &ctx), SCARD_E_INVALID_VALUE);
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx), SCARD_S_SUCCESS);
    EXPECT_EQ(SCardIsValidContext(ctx), SCARD_S_SUCCESS);
    EXPECT_EQ(SCardReleaseContext(ctx), SCARD_S_SUCCESS);
    EXPECT_EQ(SCardIsValidContext(ctx), static_cast<LONG>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(SCardReleaseContext(ctx), SCARD_E_INVALID_HANDLE);
}

TEST_F(WinSCard, ListsReadersInBothForms) {
    const std::string cyrillic = "Считыватель Ёж";
    std::string longName;  // 122 bytes: pcscd cuts it inside its last character
    for (int i = 0; i < 61; ++i) longName += "Ж";
    size_t plain = m_readers.addReader("Test Reader");
    size_t ru = m_readers.addReader(cyrillic, kAtr);
    size_t twin = m_readers.addReader("Test Reader");
    size_t cut = m_readers.addReader(longName);
    PCSC_TEST_START(m_readers);
    EXPECT_EQ(m_readers.listedName(twin), "Test Reader 02 00");

    Context ctx;
    ASSERT_CONTEXT(ctx);
    std::u16string longWide(60, u'Ж');
    longWide += u"\uFFFD 03 00";
    EXPECT_EQ(listW(ctx), (std::vector<std::u16string>{u"Test Reader 00 00", u"Считыватель Ёж 01 00",
                                                       u"Test Reader 02 00", longWide}));
    // Narrow names are in the ANSI code page, 1251 here.
    const std::string ruAnsi = "\xD1\xF7\xE8\xF2\xFB\xE2\xE0\xF2\xE5\xEB\xFC \xA8\xE6 01 00";
    const std::string longAnsi = std::string(60, '\xC6') + "? 03 00";
    EXPECT_EQ(listA(ctx), (std::vector<std::string>{"Test Reader 00 00", ruAnsi, "Test Reader 02 00", longAnsi}));

    // A name as listed opens its reader, in either form, and so does pcsc-lite's own UTF-8 name.
    EXPECT_EQ(connectStatus(ctx, ruAnsi), SCARD_S_SUCCESS);
    EXPECT_EQ(connectStatus(ctx, m_readers.listedName(ru)), SCARD_S_SUCCESS);
    SCARDHANDLE h = 0;
    DWORD proto = 0;
    ASSERT_EQ(SCardConnectW(ctx, u"Считыватель Ёж 01 00", SCARD_SHARE_SHARED, SCARD_PROTOCOL_Tx, &h, &proto),
              SCARD_S_SUCCESS);
    EXPECT_EQ(proto, static_cast<DWORD>(SCARD_PROTOCOL_T0));
    SCardDisconnect(h, SCARD_LEAVE_CARD);
    // Empty readers are found (no card, rather than no reader), also under the cut name.
    EXPECT_EQ(connectStatus(ctx, m_readers.listedName(plain)), SCARD_E_NO_SMARTCARD);
    EXPECT_EQ(connectStatus(ctx, longAnsi), SCARD_E_NO_SMARTCARD);
    EXPECT_EQ(connectStatus(ctx, m_readers.listedName(cut)), SCARD_E_NO_SMARTCARD);
    EXPECT_EQ(SCardConnectW(ctx, longWide.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_Tx, &h, &proto),
              SCARD_E_NO_SMARTCARD);
    EXPECT_EQ(connectStatus(ctx, "Test Reader"), SCARD_E_UNKNOWN_READER);
}

TEST_F(WinSCard, ListLengthRules) {
    m_readers.addReader("Reader Ё");
    PCSC_TEST_START(m_readers);
    Context ctx;
    ASSERT_CONTEXT(ctx);

    // Narrow: units are bytes of the ANSI text; the multi-string ends in two zeros.
    const std::string multiA("Reader \xA8 00 00\0\0", 16);
    DWORD n = 0;
    ASSERT_EQ(SCardListReadersA(ctx, nullptr, nullptr, &n), SCARD_S_SUCCESS);
    EXPECT_EQ(n, multiA.size());
    std::vector<char> bufA(n + 4, 'x');
    DWORD small = n - 1;
    EXPECT_EQ(SCardListReadersA(ctx, nullptr, bufA.data(), &small), SCARD_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small, n);
    EXPECT_EQ(bufA[0], 'x');
    DWORD room = static_cast<DWORD>(bufA.size());
    ASSERT_EQ(SCardListReadersA(ctx, nullptr, bufA.data(), &room), SCARD_S_SUCCESS);
    EXPECT_EQ(room, n);
    EXPECT_EQ(std::string(bufA.data(), n), multiA);
    EXPECT_EQ(SCardListReadersA(ctx, nullptr, bufA.data(), nullptr), SCARD_E_INVALID_PARAMETER);

    // Wide: units are UTF-16 code units, not bytes.
    const std::u16string multiW(u"Reader Ё 00 00\0\0", 16);
    ASSERT_EQ(SCardListReadersW(ctx, nullptr, nullptr, &n), SCARD_S_SUCCESS);
    EXPECT_EQ(n, multiW.size());
    std::vector<WCHAR> bufW(n);
    small = n - 1;
    EXPECT_EQ(SCardListReadersW(ctx, nullptr, bufW.data(), &small), SCARD_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small, n);
    room = n;
    ASSERT_EQ(SCardListReadersW(ctx, nullptr, bufW.data(), &room), SCARD_S_SUCCESS);
    EXPECT_EQ(std::u16string(bufW.data(), n), multiW);

    // Memory the service allocated goes back once; what it never gave is refused.
    LPWSTR multi = nullptr;
    n = SCARD_AUTOALLOCATE;
    ASSERT_EQ(SCardListReadersW(ctx, nullptr, reinterpret_cast<LPWSTR>(&multi), &n), SCARD_S_SUCCESS);
    EXPECT_EQ(std::u16string(multi, n), multiW);
    EXPECT_EQ(SCardFreeMemory(ctx, multi), SCARD_S_SUCCESS);
    EXPECT_EQ(SCardFreeMemory(ctx, multi), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(SCardFreeMemory(ctx, bufW.data()), SCARD_E_INVALID_PARAMETER);

    // Windows lists readers without a context too.
    EXPECT_EQ(listW(0), std::vector<std::u16string>{u"Reader Ё 00 00"});
}

TEST_F(WinSCard, WideNamesCountCodeUnits) {
    m_readers.addReader("Key \xF0\x9F\x94\x91");  // U+1F511: a surrogate pair in UTF-16
    PCSC_TEST_START(m_readers);
    Context ctx;
    ASSERT_CONTEXT(ctx);
    const std::u16string name = u"Key \U0001F511 00 00";
    ASSERT_EQ(name.size(), 12u);
    DWORD n = 0;
    ASSERT_EQ(SCardListReadersW(ctx, nullptr, nullptr, &n), SCARD_S_SUCCESS);
    EXPECT_EQ(n, 14u);
    EXPECT_EQ(listW(ctx), std::vector<std::u16string>{name});
    SCARDHANDLE h = 0;
    DWORD proto = 0;
    EXPECT_EQ(SCardConnectW(ctx, name.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_Tx, &h, &proto),
              SCARD_E_NO_SMARTCARD);
}

// The plug-in lists readers on its main thread while workers reach cards through the provider.
TEST_F(WinSCard, ThreadsWithTheirOwnContexts) {
    size_t r = m_readers.addReader("Shared Reader", kAtr);
    PCSC_TEST_START(m_readers);
    const std::string name = m_readers.listedName(r);
    {
        Context ctx;
        ASSERT_CONTEXT(ctx);
        ASSERT_TRUE(pcsctest::waitFor([&] { return Card(ctx, name).atr() == kAtrBytes; }));
    }
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (size_t t = 0; t < failures.size(); ++t) {
        threads.emplace_back([&, t] {
            Context ctx;
            if (ctx.rv() != SCARD_S_SUCCESS) {
                ++failures[t];
                return;
            }
            for (int i = 0; i < 25; ++i) {
                if (listW(ctx) != std::vector<std::u16string>{u"Shared Reader 00 00"}) ++failures[t];
                if (Card(ctx, name).atr() != kAtrBytes) ++failures[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, std::vector<int>(failures.size(), 0));
}

TEST_F(WinSCard, CardInsertedAndRemoved) {
    size_t r = m_readers.addReader("Card Reader");
    PCSC_TEST_START(m_readers);
    Context ctx;
    ASSERT_CONTEXT(ctx);
    const std::string name = m_readers.listedName(r);
    EXPECT_EQ(connectStatus(ctx, name), SCARD_E_NO_SMARTCARD);

    m_readers.insertCard(r, kAtr);
    ASSERT_TRUE(pcsctest::waitFor([&] { return connectStatus(ctx, name) == SCARD_S_SUCCESS; }));
    {
        Card card(ctx, name);
        ASSERT_EQ(card.rv, SCARD_S_SUCCESS);
        EXPECT_EQ(card.protocol, static_cast<DWORD>(SCARD_PROTOCOL_T0));

        char names[64];
        DWORD namesLen = sizeof names, state = 0, protocol = 0;
        BYTE atr[SCARD_ATR_LENGTH];
        DWORD atrLen = sizeof atr;
        ASSERT_EQ(SCardStatusA(card.handle, names, &namesLen, &state, &protocol, atr, &atrLen), SCARD_S_SUCCESS);
        EXPECT_EQ(std::string(names, namesLen), std::string("Card Reader 00 00\0\0", 19));
        EXPECT_EQ(std::vector<BYTE>(atr, atr + atrLen), kAtrBytes);
        EXPECT_GE(state, static_cast<DWORD>(SCARD_PRESENT));
        EXPECT_LE(state, static_cast<DWORD>(SCARD_SPECIFIC));
        EXPECT_EQ(protocol, static_cast<DWORD>(SCARD_PROTOCOL_T0));

        // Length rules: queries, a buffer too small for either part, allocation by the service.
        namesLen = 0;
        atrLen = 0;
        ASSERT_EQ(SCardStatusA(card.handle, nullptr, &namesLen, nullptr, nullptr, nullptr, &atrLen), SCARD_S_SUCCESS);
        EXPECT_EQ(namesLen, 19u);
        EXPECT_EQ(atrLen, kAtrBytes.size());
        namesLen = sizeof names;
        atrLen = 3;
        EXPECT_EQ(SCardStatusA(card.handle, names, &namesLen, nullptr, nullptr, atr, &atrLen),
                  SCARD_E_INSUFFICIENT_BUFFER);
        EXPECT_EQ(atrLen, kAtrBytes.size());
        LPWSTR wide = nullptr;
        LPBYTE given = nullptr;
        namesLen = SCARD_AUTOALLOCATE;
        atrLen = SCARD_AUTOALLOCATE;
        ASSERT_EQ(SCardStatusW(card.handle, reinterpret_cast<LPWSTR>(&wide), &namesLen, nullptr, nullptr,
                               reinterpret_cast<LPBYTE>(&given), &atrLen),
                  SCARD_S_SUCCESS);
        EXPECT_EQ(std::u16string(wide, namesLen), std::u16string(u"Card Reader 00 00\0\0", 19));
        EXPECT_EQ(std::vector<BYTE>(given, given + atrLen), kAtrBytes);
        EXPECT_EQ(SCardFreeMemory(ctx, wide), SCARD_S_SUCCESS);
        EXPECT_EQ(SCardFreeMemory(ctx, given), SCARD_S_SUCCESS);

        m_readers.removeCard(r);
        EXPECT_TRUE(pcsctest::waitFor([&] {
            return SCardStatusA(card.handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) ==
                   SCARD_W_REMOVED_CARD;
        }));
    }
    EXPECT_EQ(connectStatus(ctx, name), SCARD_E_NO_SMARTCARD);

    // One card put in place of another, with no empty poll between: the new ATR shows.
    m_readers.insertCard(r, kAtr);
    ASSERT_TRUE(pcsctest::waitFor([&] { return Card(ctx, name).atr() == kAtrBytes; }));
    Card first(ctx, name);
    ASSERT_EQ(first.rv, SCARD_S_SUCCESS);
    m_readers.insertCard(r, kOtherAtr);
    EXPECT_TRUE(pcsctest::waitFor([&] { return Card(ctx, name).atr() == kOtherAtrBytes; }));
    EXPECT_EQ(SCardStatusA(first.handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), SCARD_W_REMOVED_CARD);
}

TEST_F(WinSCard, StatusChangeSeesCard) {
    size_t r = m_readers.addReader("Считыватель");
    PCSC_TEST_START(m_readers);
    Context ctx;
    ASSERT_CONTEXT(ctx);

    SCARD_READERSTATEW state{};
    state.szReader = u"Считыватель 00 00";
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    ASSERT_EQ(SCardGetStatusChangeW(ctx, 0, &state, 1), SCARD_S_SUCCESS);
    EXPECT_TRUE(state.dwEventState & SCARD_STATE_EMPTY) << std::hex << state.dwEventState;

    m_readers.insertCard(r, kOtherAtr);
    // Waits for the change itself; the timeout is only a deadline.
    state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
    LONG rv = SCardGetStatusChangeW(ctx, static_cast<DWORD>(pcsctest::kPresenceDeadline.count()), &state, 1);
    ASSERT_EQ(rv, SCARD_S_SUCCESS) << hex(rv);
    EXPECT_TRUE(state.dwEventState & SCARD_STATE_PRESENT) << std::hex << state.dwEventState;
    EXPECT_EQ(std::vector<BYTE>(state.rgbAtr, state.rgbAtr + state.cbAtr), kOtherAtrBytes);

    // The narrow form, under the ANSI name.
    SCARD_READERSTATEA narrow{};
    narrow.szReader = "\xD1\xF7\xE8\xF2\xFB\xE2\xE0\xF2\xE5\xEB\xFC 00 00";
    ASSERT_EQ(SCardGetStatusChangeA(ctx, 0, &narrow, 1), SCARD_S_SUCCESS);
    EXPECT_TRUE(narrow.dwEventState & SCARD_STATE_PRESENT) << std::hex << narrow.dwEventState;
    EXPECT_EQ(narrow.cbAtr, kOtherAtrBytes.size());
}

}  // namespace

namespace {

// Run by with-pcscd.sh --config (see CMakeLists.txt): the daemon the harness started serves
// the reader of a prepared config folder.
TEST(WinSCardHarness, ServesConfigFolder) {
    const char* expected = getenv("PCSC_TEST_EXPECT_READER");
    if (!expected) GTEST_SKIP() << "run by the harness test with a config folder";
    Context ctx;
    ASSERT_CONTEXT(ctx);
    EXPECT_EQ(listA(ctx), std::vector<std::string>{expected});
    EXPECT_TRUE(pcsctest::waitFor([&] { return Card(ctx, expected).atr() == kAtrBytes; }));
}

}  // namespace

namespace {

// Run with a libpcsclite.so.1 that lacks pcsc-lite's calls (see CMakeLists.txt).
TEST(WinSCardNoLibrary, EveryCallReportsNoService) {
    if (!getenv("PCSC_TEST_NO_LIBRARY")) GTEST_SKIP() << "run by the test with a stand-in library";
    // No service is needed to find that there is no library: no harness, no namespace.
    EXPECT_EQ(getenv("VESK_PCSC_RUN_DIR"), nullptr);
    SCARDCONTEXT ctx = 1;
    EXPECT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &ctx), SCARD_E_NO_SERVICE);
    EXPECT_EQ(ctx, 0u);
    DWORD n = 0;
    EXPECT_EQ(SCardListReadersA(0, nullptr, nullptr, &n), SCARD_E_NO_SERVICE);
    EXPECT_EQ(SCardListReadersW(0, nullptr, nullptr, &n), SCARD_E_NO_SERVICE);
    SCARDHANDLE h = 0;
    DWORD proto = 0;
    EXPECT_EQ(SCardConnectA(1, "Reader 00 00", SCARD_SHARE_SHARED, SCARD_PROTOCOL_Tx, &h, &proto),
              SCARD_E_INVALID_HANDLE);
    EXPECT_EQ(SCardReleaseContext(1), SCARD_E_INVALID_HANDLE);
}

}  // namespace
