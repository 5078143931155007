// The version block embedded in npTovu: what NPAPI browsers on Windows read the plug-in's name,
// description and MIME type from; and the module's own answers to the browser's queries.
#include <dlfcn.h>
#include <windows.h>
#include <winver.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class VersionBlock : public ::testing::Test {
protected:
    std::vector<char> m_block;

    void SetUp() override {
        DWORD handle = 0;
        DWORD size = GetFileVersionInfoSizeA(NPTOVU_MODULE, &handle);
        ASSERT_NE(0u, size);
        m_block.resize(size);
        ASSERT_TRUE(GetFileVersionInfoA(NPTOVU_MODULE, 0, size, m_block.data()));
    }
    std::string text(const std::string& name) {
        void* value = nullptr;
        UINT length = 0;
        std::string path = "\\StringFileInfo\\040904e4\\" + name;
        if (!VerQueryValueA(m_block.data(), path.c_str(), &value, &length)) return "(missing)";
        return std::string(static_cast<const char*>(value));
    }
};

TEST_F(VersionBlock, FixedPart) {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(m_block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(0x00010004u, fixed->dwFileVersionMS);
    EXPECT_EQ(0x00020000u, fixed->dwFileVersionLS);
    EXPECT_EQ(0x00010004u, fixed->dwProductVersionMS);
    EXPECT_EQ(0x00020000u, fixed->dwProductVersionLS);
    EXPECT_EQ(0x3Fu, fixed->dwFileFlagsMask);
    EXPECT_EQ(0u, fixed->dwFileFlags);
    EXPECT_EQ(4u, fixed->dwFileOS);  // VOS__WINDOWS32
    EXPECT_EQ(2u, fixed->dwFileType);  // VFT_DLL
    EXPECT_EQ(0u, fixed->dwFileSubtype);
    EXPECT_EQ(0u, fixed->dwFileDateMS);
    EXPECT_EQ(0u, fixed->dwFileDateLS);
}

TEST_F(VersionBlock, Strings) {
    const struct {
        const char* name;
        const char* value;
    } fields[] = {
        {"CompanyName", "vesk"},        {"FileDescription", "VESK signature plugin"},
        {"FileVersion", "1.4.2.0"},     {"InternalName", "npTovu"},
        {"OriginalFilename", "npTovu"}, {"ProductName", "Quilmark"},
        {"ProductVersion", "1.4.2.0"},  {"FileExtents", ""},
        {"FileOpenName", "Quilmark"},   {"MIMEType", "application/x-tovu"},
    };
    for (const auto& f : fields) EXPECT_EQ(f.value, text(f.name)) << f.name;
    EXPECT_NE("(missing)", text("LegalCopyright"));

    WORD* translation = nullptr;
    UINT length = 0;
    ASSERT_TRUE(
        VerQueryValueA(m_block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    ASSERT_EQ(4u, length);
    EXPECT_EQ(0x0409, translation[0]);
    EXPECT_EQ(0x04E4, translation[1]);
}

// The plug-in-name and description queries of the loaded module, before any instance exists.
TEST(ModuleQueries, AnswerTheProductNameAndTheMimeTypesDescription) {
    void* module = dlopen(NPTOVU_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, module) << dlerror();
    typedef int16_t (*GetValue)(void*, int, void*);
    typedef const char* (*GetMimeDescription)();
    auto getValue = reinterpret_cast<GetValue>(dlsym(module, "NP_GetValue"));
    auto mimeDescription = reinterpret_cast<GetMimeDescription>(dlsym(module, "NP_GetMIMEDescription"));
    ASSERT_TRUE(getValue && mimeDescription);
    const int nameString = 1, descriptionString = 2;  // NPPVpluginNameString, NPPVpluginDescriptionString
    const char* name = nullptr;
    ASSERT_EQ(0, getValue(nullptr, nameString, &name));
    EXPECT_STREQ("Quilmark", name);
    const char* description = nullptr;
    ASSERT_EQ(0, getValue(nullptr, descriptionString, &description));
    EXPECT_STREQ("VESK signature plugin", description);
    EXPECT_STREQ("application/x-tovu::VESK signature plugin;", mimeDescription());
    dlclose(module);
}

}  // namespace
