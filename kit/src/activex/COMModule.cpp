// The module's COM entry points: class objects, the unload query, and the module's handle and
// path, recorded when the loader attaches the DLL.
#include "FB/ActiveX/COMModule.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <list>

#include "FB/ActiveX/ActiveXBrowserHost.h"
#include "FB/ActiveX/ComObject.h"
#include "FB/FactoryBase.h"

namespace FB {
namespace ActiveX {

const wchar_t kitAppId[] = L"{B415CD14-B45D-4BCA-B552-B06175C38606}";

namespace {

std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};
HINSTANCE g_module = nullptr;
std::wstring g_path;

// Window classes of the module: a DLL's classes outlive it unless it unregisters them.
std::mutex g_classLock;
std::list<std::wstring> g_classes;

// The kit's set-up of the module is in force from a successful class-object request to the
// unload query that finds the module unused.
std::mutex g_setupLock;
bool g_setUp = false;

class ClassFactory : public ComObjectBase, public IClassFactory {
public:
    explicit ClassFactory(const ClassEntry& entry) : m_entry(entry) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid != IID_IUnknown && iid != IID_IClassFactory) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return addRef(); }
    STDMETHODIMP_(ULONG) Release() override { return release(); }

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return m_entry.create(iid, out);
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        if (lock) lockModule();
        else unlockModule();
        return S_OK;
    }

private:
    const ClassEntry& m_entry;
};

std::wstring pathOf(HINSTANCE module) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0) return std::wstring();
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        if (path.size() >= 32768) return std::wstring();  // does not fit the longest path
        path.resize(path.size() * 2);
    }
}

}  // namespace

void objectCreated() { ++g_objects; }
void objectDestroyed() { --g_objects; }
void lockModule() { ++g_locks; }
void unlockModule() { --g_locks; }

HINSTANCE moduleHandle() { return g_module; }
std::wstring modulePath() { return g_path; }
std::string modulePathUtf8() { return utf8FromWide(g_path); }

const wchar_t* moduleWindowClass(const wchar_t* name, WNDPROC proc) {
    std::lock_guard<std::mutex> lock(g_classLock);
    for (const std::wstring& known : g_classes)
        if (known == name) return known.c_str();
    WNDCLASSEXW info;
    std::memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    info.lpfnWndProc = proc;
    info.hInstance = g_module;
    info.lpszClassName = name;
    if (!RegisterClassExW(&info)) return nullptr;
    g_classes.push_back(name);
    return g_classes.back().c_str();
}

HRESULT updateClassRegistry(bool install) {
    HRESULT result = S_OK;
    for (const ClassEntry* entry = activeXClassTable(); entry && entry->clsid; ++entry) {
        if (!entry->updateRegistry) continue;
        HRESULT hr = entry->updateRegistry(install);
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
}

std::wstring wideFromUtf8(const std::string& text) {
    if (text.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

std::string utf8FromWide(const std::wstring& text) {
    if (text.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

BSTR newBstr(const std::string& text) {
    std::wstring wide = wideFromUtf8(text);
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

}  // namespace ActiveX
}  // namespace FB

using namespace FB::ActiveX;

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = module;
        g_path = pathOf(module);
        DisableThreadLibraryCalls(module);
    } else if (reason == DLL_PROCESS_DETACH) {
        std::lock_guard<std::mutex> lock(g_classLock);
        for (const std::wstring& name : g_classes) UnregisterClassW(name.c_str(), module);
        g_classes.clear();
    }
    return TRUE;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    for (const ClassEntry* entry = activeXClassTable(); entry && entry->clsid; ++entry) {
        if (*entry->clsid != clsid) continue;
        try {
            ClassFactory* factory = new ClassFactory(*entry);
            factory->AddRef();
            HRESULT hr = factory->QueryInterface(iid, out);
            factory->Release();
            if (SUCCEEDED(hr)) {
                std::lock_guard<std::mutex> lock(g_setupLock);
                if (!g_setUp) {
                    sharedPluginFactory()->processSetup();
                    g_setUp = true;
                }
            }
            return hr;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_FAIL;
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    if (g_locks > 0 || g_objects > 0) return S_FALSE;
    try {
        std::lock_guard<std::mutex> lock(g_setupLock);
        if (g_setUp) {
            g_setUp = false;
            sharedPluginFactory()->processTeardown();
        }
    } catch (...) {}
    return S_OK;
}
