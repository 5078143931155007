// npTovu.dll as a Windows NPAPI browser loads it: its three entry points, an instance made and
// destroyed with a browser function table of the test's own, the script object's "version",
// "getStatus" and "enumReaders" (over Wine's WinSCard), the plug-in log, and the version block
// from which the browser learns the MIME type.
#include <windows.h>

#include <gtest/gtest.h>

#include "FB/npapi/npapi_abi.h"
#include "wine_sandbox.h"

#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <memory>
#include <regex>
#include <string>
#include <vector>

using namespace wine_testing;

namespace {

typedef NPError(NP_ENTRY* GetEntryPoints)(NPPluginFuncs*);
typedef NPError(NP_ENTRY* Initialize)(NPNetscapeFuncs*);
typedef NPError(NP_ENTRY* Shutdown)(void);

// ------------------------------------------------------------------ a browser of the test's own

std::map<std::string, std::unique_ptr<std::string>> g_names;

NPIdentifier stringId(const NPUTF8* name) {
    std::unique_ptr<std::string>& id = g_names[name];
    if (!id) id.reset(new std::string(name));
    return id.get();
}
bool isString(NPIdentifier) { return true; }
NPUTF8* utf8Of(NPIdentifier id) { return _strdup(static_cast<std::string*>(id)->c_str()); }
void* memAlloc(uint32_t size) { return malloc(size); }
void memFree(void* p) { free(p); }
const char* userAgent(NPP) { return "WineTest/1.0"; }
NPError setValue(NPP, NPPVariable, void*) { return NPERR_NO_ERROR; }

NPObject* createObject(NPP npp, NPClass* aClass) {
    NPObject* object =
        aClass->allocate ? aClass->allocate(npp, aClass) : static_cast<NPObject*>(malloc(sizeof(NPObject)));
    object->_class = aClass;
    object->referenceCount = 1;
    return object;
}
NPObject* retainObject(NPObject* object) {
    ++object->referenceCount;
    return object;
}
void releaseObject(NPObject* object) {
    if (--object->referenceCount) return;
    if (object->_class->deallocate) object->_class->deallocate(object);
    else free(object);
}
void releaseVariant(NPVariant* v) {
    if (v->type == NPVariantType_String) free(const_cast<NPUTF8*>(v->value.stringValue.UTF8Characters));
    if (v->type == NPVariantType_Object) releaseObject(v->value.objectValue);
    v->type = NPVariantType_Void;
}
void setException(NPObject*, const NPUTF8* message) { ADD_FAILURE() << "script exception: " << message; }

// The page's window, which makes arrays for the plug-in's results, and the arrays, which count
// what is pushed into them.
struct PageObject : NPObject {
    bool window = false;
    bool location = false;  // the window's location, whose href is the page's address
    int length = 0;
    std::vector<std::string> calls;  // what a function was called with
};
NPObject* pageAllocate(NPP, NPClass*) { return new PageObject(); }
void pageDeallocate(NPObject* object) { delete static_cast<PageObject*>(object); }
NPClass* pageClass();
bool pageInvoke(NPObject* object, NPIdentifier name, const NPVariant*, uint32_t count, NPVariant* result) {
    PageObject* page = static_cast<PageObject*>(object);
    std::string method = *static_cast<std::string*>(name);
    result->type = NPVariantType_Void;
    if (page->window && method == "Array") {
        result->type = NPVariantType_Object;
        result->value.objectValue = createObject(nullptr, pageClass());
        return true;
    }
    if (!page->window && method == "push" && count == 1) {
        ++page->length;
        return true;
    }
    return false;
}
NPClass* pageClass() {
    static NPClass page = [] {
        NPClass c;
        memset(&c, 0, sizeof c);
        c.structVersion = NP_CLASS_STRUCT_VERSION;
        c.allocate = pageAllocate;
        c.deallocate = pageDeallocate;
        c.invoke = pageInvoke;
        return c;
    }();
    return &page;
}
// The page's address, of the site that the list beside the module allows.
const char kPageUrl[] = "https://signing.example/sign.html";
bool getProperty(NPP, NPObject* object, NPIdentifier name, NPVariant* result) {
    result->type = NPVariantType_Void;
    if (object->_class != pageClass()) return false;
    PageObject* page = static_cast<PageObject*>(object);
    std::string property = *static_cast<std::string*>(name);
    if (page->window && property == "location") {
        NPObject* location = createObject(nullptr, pageClass());
        static_cast<PageObject*>(location)->location = true;
        result->type = NPVariantType_Object;
        result->value.objectValue = location;
        return true;
    }
    if (page->location && property == "href") {
        size_t length = strlen(kPageUrl);
        char* text = static_cast<char*>(malloc(length));
        memcpy(text, kPageUrl, length);
        result->type = NPVariantType_String;
        result->value.stringValue = {text, static_cast<uint32_t>(length)};
        return true;
    }
    return false;
}

NPError getValue(NPP, NPNVariable variable, void* value) {
    if (variable != NPNVWindowNPObject) return NPERR_GENERIC_ERROR;
    NPObject* window = createObject(nullptr, pageClass());
    static_cast<PageObject*>(window)->window = true;
    *static_cast<NPObject**>(value) = window;
    return NPERR_NO_ERROR;
}
bool invoke(NPP, NPObject* object, NPIdentifier name, const NPVariant* args, uint32_t count, NPVariant* result) {
    return object->_class->invoke && object->_class->invoke(object, name, args, count, result);
}
// A page function: records its one string argument.
bool invokeDefault(NPP, NPObject* object, const NPVariant* args, uint32_t count, NPVariant* result) {
    result->type = NPVariantType_Void;
    if (object->_class != pageClass() || count != 1 || args[0].type != NPVariantType_String) return false;
    static_cast<PageObject*>(object)->calls.emplace_back(args[0].value.stringValue.UTF8Characters,
                                                         args[0].value.stringValue.UTF8Length);
    return true;
}

// Calls that worker threads post to the browser's main thread, run when the test says so.
std::mutex g_postedLock;
std::vector<std::pair<void (*)(void*), void*>> g_posted;
void asyncCall(NPP, void (*func)(void*), void* data) {
    std::lock_guard<std::mutex> guard(g_postedLock);
    g_posted.emplace_back(func, data);
}
// Runs the posted calls once one has come (within a minute, against a hang).
bool runPosted() {
    std::vector<std::pair<void (*)(void*), void*>> calls;
    for (int i = 0; i < 6000 && calls.empty(); ++i) {
        {
            std::lock_guard<std::mutex> guard(g_postedLock);
            calls.swap(g_posted);
        }
        if (calls.empty()) Sleep(10);
    }
    for (const auto& call : calls) call.first(call.second);
    return !calls.empty();
}

NPNetscapeFuncs browserTable() {
    NPNetscapeFuncs b;
    memset(&b, 0, sizeof b);
    b.size = sizeof b;
    b.version = NP_VERSION_MINOR;
    b.uagent = userAgent;
    b.memalloc = memAlloc;
    b.memfree = memFree;
    b.getvalue = getValue;
    b.setvalue = setValue;
    b.getstringidentifier = stringId;
    b.identifierisstring = isString;
    b.utf8fromidentifier = utf8Of;
    b.createobject = createObject;
    b.retainobject = retainObject;
    b.releaseobject = releaseObject;
    b.releasevariantvalue = releaseVariant;
    b.invoke = invoke;
    b.getproperty = getProperty;
    b.invokeDefault = invokeDefault;
    b.pluginthreadasynccall = asyncCall;
    b.setexception = setException;
    return b;
}

class Plugin : public ::testing::Test, protected Sandbox {
protected:
    HMODULE m_module = LoadLibraryW(L"npTovu.dll");

    void SetUp() override { ASSERT_NE(nullptr, m_module) << "LoadLibrary: " << GetLastError(); }
    void TearDown() override {
        if (m_module) FreeLibrary(m_module);
    }
    NPPluginFuncs m_funcs = {};
    NPP_t m_npp = {nullptr, nullptr};

    // As a page that embeds the plug-in: the module's table, the browser's, one instance.
    void embed() {
        m_funcs.size = sizeof m_funcs;
        ASSERT_EQ(NPERR_NO_ERROR, entry<GetEntryPoints>("NP_GetEntryPoints")(&m_funcs));
        static NPNetscapeFuncs browser = browserTable();
        ASSERT_EQ(NPERR_NO_ERROR, entry<Initialize>("NP_Initialize")(&browser));
        char mime[] = "application/x-tovu";
        ASSERT_EQ(NPERR_NO_ERROR, m_funcs.newp(mime, &m_npp, NP_EMBED, 0, nullptr, nullptr, nullptr));
    }
    void unembed() {
        EXPECT_EQ(NPERR_NO_ERROR, m_funcs.destroy(&m_npp, nullptr));
        EXPECT_EQ(NPERR_NO_ERROR, entry<Shutdown>("NP_Shutdown")());
    }

    template <typename T>
    T entry(const char* name) {
        return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(m_module, name)));
    }

    // The plug-in log's lines, message lines without their time stamp.
    std::vector<std::string> pluginLog() {
        std::vector<std::string> files = files_in(m_vesk, "tovu_");
        EXPECT_EQ(1u, files.size());
        std::vector<std::string> lines;
        static const std::regex stamp("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}");
        for (const std::string& file : files) {
            EXPECT_TRUE(std::regex_match(file, std::regex("tovu_\\d{4}_\\d{2}_\\d{2}\\.log"))) << file;
            for (const std::string& line : split_crlf(read_file(m_vesk / file))) {
                std::smatch m;
                lines.push_back(std::regex_search(line, m, stamp) ? line.substr(19) : line);
            }
        }
        return lines;
    }
};

std::string stringOf(const NPVariant& v) {
    EXPECT_EQ(NPVariantType_String, v.type);
    if (v.type != NPVariantType_String) return std::string();
    return std::string(v.value.stringValue.UTF8Characters, v.value.stringValue.UTF8Length);
}

TEST_F(Plugin, EntryPointsFillTheTable) {
    auto getEntryPoints = entry<GetEntryPoints>("NP_GetEntryPoints");
    ASSERT_NE(nullptr, getEntryPoints);
    ASSERT_NE(nullptr, entry<Initialize>("NP_Initialize"));
    ASSERT_NE(nullptr, entry<Shutdown>("NP_Shutdown"));
    EXPECT_EQ(NPERR_INVALID_FUNCTABLE_ERROR, getEntryPoints(nullptr));
    NPPluginFuncs funcs;
    memset(&funcs, 0, sizeof funcs);
    funcs.size = sizeof funcs;
    ASSERT_EQ(NPERR_NO_ERROR, getEntryPoints(&funcs));
    EXPECT_EQ(NP_VERSION_MINOR, funcs.version & 0xFF);
    for (void* call : {reinterpret_cast<void*>(funcs.newp), reinterpret_cast<void*>(funcs.destroy),
                       reinterpret_cast<void*>(funcs.setwindow), reinterpret_cast<void*>(funcs.event),
                       reinterpret_cast<void*>(funcs.getvalue), reinterpret_cast<void*>(funcs.setvalue)})
        EXPECT_NE(nullptr, call);
}

// One instance, as a page that embeds the plug-in makes it, its script object used, then gone.
TEST_F(Plugin, InstanceScriptObjectAndLog) {
    ASSERT_NO_FATAL_FAILURE(embed());
    const char* name = nullptr;
    ASSERT_EQ(NPERR_NO_ERROR, m_funcs.getvalue(&m_npp, NPPVpluginNameString, &name));
    EXPECT_STREQ("Quilmark", name);
    const char* description = nullptr;
    ASSERT_EQ(NPERR_NO_ERROR, m_funcs.getvalue(&m_npp, NPPVpluginDescriptionString, &description));
    EXPECT_STREQ("VESK signature plugin", description);

    NPObject* api = nullptr;
    ASSERT_EQ(NPERR_NO_ERROR, m_funcs.getvalue(&m_npp, NPPVpluginScriptableNPObject, &api));
    ASSERT_NE(nullptr, api);
    NPVariant result;
    ASSERT_TRUE(api->_class->getProperty(api, stringId("version"), &result));
    EXPECT_EQ("1.4.2.0", stringOf(result));
    releaseVariant(&result);

    auto call = [&](const char* method) {
        NPVariant out;
        out.type = NPVariantType_Void;
        EXPECT_TRUE(api->_class->invoke(api, stringId(method), nullptr, 0, &out)) << method;
        return out;
    };
    NPVariant status = call("getStatus");
    EXPECT_EQ(NPVariantType_Int32, status.type);
    EXPECT_EQ(0, status.value.intValue);
    NPVariant readers = call("enumReaders");  // Wine's smart-card service is a stub: no readers
    ASSERT_EQ(NPVariantType_Object, readers.type);
    EXPECT_EQ(0, static_cast<PageObject*>(readers.value.objectValue)->length);
    releaseVariant(&readers);
    status = call("getStatus");
    EXPECT_EQ(NPVariantType_Int32, status.type);
    const int kInternalError = static_cast<int>(0x80100001);  // SCARD_F_INTERNAL_ERROR
    EXPECT_EQ(kInternalError, status.value.intValue);
    releaseObject(api);

    unembed();

    const std::vector<std::string> expected = {
        "<<<<< Tovu v1.4.2.0>>>>>",
        "|INFO: Creating Tovu",
        "|INFO: Creating JSAPI",
        "|INFO: Enumerating readers",
        "|INFO: Failed to establish scard context: " + std::to_string(kInternalError),
        "|INFO: Shutting down",
        "|INFO: Destroying Tovu",
        "<<<<< Tovu end >>>>>",
    };
    EXPECT_EQ(expected, pluginLog());
}

// An asynchronous member: its worker (a boost::thread of the Windows build of Boost.Thread)
// calls the library and hands the result to the page's callback on the main thread.
TEST_F(Plugin, AsynchronousMemberCallsBackOnTheMainThread) {
    ASSERT_NO_FATAL_FAILURE(embed());
    NPObject* api = nullptr;
    ASSERT_EQ(NPERR_NO_ERROR, m_funcs.getvalue(&m_npp, NPPVpluginScriptableNPObject, &api));
    NPObject* callback = createObject(nullptr, pageClass());
    NPVariant args[2];
    args[0].type = NPVariantType_Object;
    args[0].value.objectValue = callback;
    args[1].type = NPVariantType_String;
    args[1].value.stringValue = {"Reader 0", 8};
    NPVariant result;
    ASSERT_TRUE(api->_class->invoke(api, stringId("getContainerFromReaderAsync"), args, 2, &result));
    EXPECT_EQ(NPVariantType_Bool, result.type);
    EXPECT_TRUE(result.value.boolValue);
    ASSERT_TRUE(runPosted());
    EXPECT_EQ(std::vector<std::string>{""}, static_cast<PageObject*>(callback)->calls);  // no container found
    releaseObject(api);
    unembed();
    releaseObject(callback);
    std::vector<std::string> log = take_log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(D("[API CALL]: get_container_from_reader(reader=Reader 0)"), log.front());
}

// No AppData folder to be found: the plug-in logs to C:\vesk.
TEST_F(Plugin, LogFallsBackToTheFolderOnDriveC) {
    ScopedAppData missing(m_root / "not-there");
    fs::path fallback = "C:\\vesk";
    bool existed = fs::exists(fallback);
    size_t before = files_in(fallback, "tovu_").size();
    ASSERT_NO_FATAL_FAILURE(embed());
    unembed();
    std::vector<std::string> files = files_in(fallback, "tovu_");
    ASSERT_EQ(before == 0 ? 1u : before, files.size());
    std::string text = read_file(fallback / files.back());
    EXPECT_NE(std::string::npos, text.find("|INFO: Creating Tovu\r\n"));
    EXPECT_EQ("<<<<< Tovu end >>>>>\r\n", text.substr(text.size() - 22));
    if (!existed) fs::remove_all(fallback);
}

// The version block through which NPAPI browsers on Windows learn what the DLL handles.
TEST(PluginFile, VersionBlock) {
    wchar_t path[MAX_PATH];
    HMODULE module = LoadLibraryW(L"npTovu.dll");
    ASSERT_NE(nullptr, module);
    ASSERT_GT(GetModuleFileNameW(module, path, MAX_PATH), 0u);
    FreeLibrary(module);
    DWORD size = GetFileVersionInfoSizeW(path, nullptr);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(0x00010004u, fixed->dwFileVersionMS);
    EXPECT_EQ(0x00020000u, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS);
    EXPECT_EQ(fixed->dwFileVersionLS, fixed->dwProductVersionLS);
    EXPECT_EQ(0x3Fu, fixed->dwFileFlagsMask);
    EXPECT_EQ(0u, fixed->dwFileFlags);
    EXPECT_EQ(static_cast<DWORD>(VOS__WINDOWS32), fixed->dwFileOS);
    EXPECT_EQ(static_cast<DWORD>(VFT_DLL), fixed->dwFileType);

    WORD* translation = nullptr;
    ASSERT_TRUE(
        VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    ASSERT_EQ(4u, length);
    EXPECT_EQ(0x0409, translation[0]);
    EXPECT_EQ(0x04E4, translation[1]);

    const struct {
        const wchar_t* name;
        std::wstring value;
    } strings[] = {
        {L"MIMEType", L"application/x-tovu"},
        {L"FileExtents", L""},
        {L"FileOpenName", L"Quilmark"},
        {L"ProductName", L"Quilmark"},
        {L"FileDescription", L"VESK signature plugin"},
        {L"FileVersion", L"1.4.2.0"},
        {L"OriginalFilename", L"npTovu"},
    };
    for (const auto& s : strings) {
        wchar_t* text = nullptr;
        std::wstring query = std::wstring(L"\\StringFileInfo\\040904e4\\") + s.name;
        ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&text), &length))
            << query.size();
        EXPECT_EQ(s.value, text);
    }
}

}  // namespace
