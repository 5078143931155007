// Container names: enumeration, the unique and the fully qualified forms, ANSI names.
#include "fixture.h"

#include <dirent.h>

#include <filesystem>
#include <functional>

namespace provider_test {
namespace {

using NamesTest = StoreTest;

DWORD open_error(const std::string& name) {
    HCRYPTPROV prov = 0;
    if (!CryptAcquireContextA(&prov, name.c_str(), nullptr, PROV_GOST_2001_DH, CRYPT_SILENT)) return GetLastError();
    CryptReleaseContext(prov, 0);
    return 0;
}

// As the library normalises a registry or disk name: pairs of backslashes collapsed, "\\.\"
// in front.
std::string normalised(std::string name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        out += name[i];
        if (name[i] == '\\' && i + 1 < name.size() && name[i + 1] == '\\') ++i;
    }
    return "\\\\.\\" + out;
}

TEST_F(NamesTest, EmptyStoreEnumeratesNothing) {
    DWORD size = 0;
    EXPECT_TRUE(enumerate(CRYPT_UNIQUE, &size).empty());
    EXPECT_GE(size, 1u);
}

TEST_F(NamesTest, EnumeratedUniqueNamesOpenInBothForms) {
    create("\\\\.\\HDIMAGE\\short", "");
    create("\\\\.\\HDIMAGE\\Контейнер Иванова", "");
    create("\\\\.\\REGISTRY\\a much longer registry container name", "", {"--key", "signature"});
    create("\\\\.\\REGISTRY\\ключ/../с точками", "");
    DWORD size = 0;
    std::vector<std::string> names = enumerate(CRYPT_UNIQUE, &size);
    std::vector<std::string> expected = {cp1251("HDIMAGE\\\\Контейнер Иванова"), "HDIMAGE\\\\short",
                                         "REGISTRY\\\\a much longer registry container name",
                                         cp1251("REGISTRY\\\\ключ/../с точками")};
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    size_t longest = 0;
    for (const std::string& n : names) longest = std::max(longest, n.size());
    EXPECT_EQ(size, longest + 1);
    for (const std::string& n : names) {
        EXPECT_EQ(open_error(n), 0u) << n;
        EXPECT_EQ(open_error(normalised(n)), 0u) << normalised(n);
    }
    // A name with "/" and ".." stays one folder inside its store.
    size_t entries = 0;
    for (auto& e : std::filesystem::directory_iterator(m_root + "/REGISTRY")) {
        EXPECT_EQ(e.path().filename().string().find('/'), std::string::npos);
        ++entries;
    }
    EXPECT_EQ(entries, 2u);
}

TEST_F(NamesTest, UniqueContainerAndLengthRules) {
    create("\\\\.\\HDIMAGE\\Имя", "");
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(
        CryptAcquireContextA(&prov, cp1251("\\\\.\\HDIMAGE\\Имя").c_str(), nullptr, PROV_GOST_2001_DH, CRYPT_SILENT));
    std::string expected = cp1251("HDIMAGE\\\\Имя");
    DWORD len = 0;
    ASSERT_TRUE(CryptGetProvParam(prov, PP_UNIQUE_CONTAINER, nullptr, &len, 0));
    EXPECT_EQ(len, expected.size() + 1);
    std::vector<BYTE> buf(len);
    DWORD small = len - 1;
    EXPECT_FALSE(CryptGetProvParam(prov, PP_UNIQUE_CONTAINER, buf.data(), &small, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MORE_DATA));
    EXPECT_EQ(small, len);
    ASSERT_TRUE(CryptGetProvParam(prov, PP_UNIQUE_CONTAINER, buf.data(), &len, 0));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data())), expected);
    CryptReleaseContext(prov, 0);

    // A short buffer during the enumeration gives the size and keeps the name for the next call.
    ASSERT_TRUE(CryptAcquireContextA(&prov, nullptr, nullptr, PROV_GOST_2001_DH, CRYPT_VERIFYCONTEXT));
    DWORD tiny = 2;
    EXPECT_FALSE(CryptGetProvParam(prov, PP_ENUMCONTAINERS, buf.data(), &tiny, CRYPT_FIRST | CRYPT_UNIQUE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MORE_DATA));
    EXPECT_EQ(tiny, expected.size() + 1);
    ASSERT_TRUE(CryptGetProvParam(prov, PP_ENUMCONTAINERS, buf.data(), &tiny, CRYPT_UNIQUE));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data())), expected);
    CryptReleaseContext(prov, 0);
}

TEST_F(NamesTest, NamesThatOpenNothing) {
    create("\\\\.\\HDIMAGE\\real", "");
    const char* cases[] = {
        "\\\\.\\HDIMAGE\\missing",
        "\\\\.\\REGISTRY\\real",  // wrong store
        "\\\\.\\HDIMAGE\\",
        "\\\\.\\HDIMAGE\\..",
        "\\\\.\\HDIMAGE\\..\\HDIMAGE\\real",
        "\\\\.\\HDIMAGE\\a\\b",
        "OTHER\\\\real",
        "\\\\.\\",
        "",
        "\\\\.\\Some Reader 00 00\\a\\b",
    };
    for (const char* c : cases) EXPECT_EQ(open_error(c), DWORD(NTE_BAD_KEYSET)) << c;
    EXPECT_EQ(open_error("\\\\.\\hdimage\\real"), 0u);
    EXPECT_EQ(open_error("real"), 0u);  // a bare name is looked up in the stores
}

// Without a smart-card service, card names fail with the service's code, quickly, and the
// file stores work as before; the enumeration lists them alone.
TEST_F(NamesTest, NoSmartCardService) {
    create("\\\\.\\HDIMAGE\\disk", "");
    for (const std::string& name :
         {std::string("\\\\.\\Some Reader 00 00"), std::string("\\\\.\\Some Reader 00 00\\disk"),
          cp1251("\\\\.\\Считыватель 00 00\\ключ")})
        EXPECT_EQ(open_error(name), DWORD(SCARD_E_NO_SERVICE)) << name;
    EXPECT_EQ(open_error("\\\\.\\HDIMAGE\\disk"), 0u);
    EXPECT_EQ(enumerate(CRYPT_UNIQUE), std::vector<std::string>{"HDIMAGE\\\\disk"});
}

TEST_F(NamesTest, DefaultRootIsUnderTheDataHome) {
    std::string data_home = m_root + "/data";
    ScopedEnv no_store = ScopedEnv::unset("GOSTCSP_STORE");
    ScopedEnv data("XDG_DATA_HOME", data_home);
    create("\\\\.\\HDIMAGE\\home", "");
    EXPECT_TRUE(std::filesystem::exists(data_home + "/gostcsp/HDIMAGE/home/container"));
    EXPECT_EQ(open_error("\\\\.\\HDIMAGE\\home"), 0u);
    auto perms = std::filesystem::status(data_home + "/gostcsp/HDIMAGE/home/container").permissions();
    EXPECT_EQ(perms, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    perms = std::filesystem::status(data_home + "/gostcsp").permissions();
    EXPECT_EQ(perms, std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace provider_test
